#pragma once

#include <QList>
#include <QObject>
#include <QSize>

#include <atomic>

#include "PdfiumApi.h"

class QPainter;
class QPrinter;

// How a print job ended, and how many pages it drew before.
struct PrintRun {
    enum class End {
        Finished,     // every page was drawn
        Stopped,      // the stop flag was raised: the page under way was finished first
        NotStarted,   // the printer would not begin the job (an output file it cannot write)
        PageRefused,  // the printer would not start the next page
        PageFailed,   // the printer went into its error state on a page
        Unfinished,   // the printer would not end the job: what it was given may be lost
    };
    End end = End::NotStarted;
    int pagesDone = 0;
    int total = 0;
};

// Renders PDF pages with PDFium at the printer's resolution and draws them on the printer.
// The caller's thread does both, a pool thread for the print dialog: every PDFium call runs
// under the PDFium mutex, the painting outside it. The printer belongs to the job while it
// runs; progress is a signal, queued to receivers on other threads.
class PdfPrinter : public QObject
{
    Q_OBJECT

public:
    // Pixels of one page image. 100 megapixels holds every offered paper size at 600 dpi
    // (Tabloid: 6600 x 10200) at 400 MB; a larger page is rendered at a lower resolution
    // instead of asking for an image that may not be made.
    static constexpr qint64 kDefaultPixelBudget = 100'000'000;

    explicit PdfPrinter(QObject* parent = nullptr);

    // Renders one page and draws it on the printer's current page through the print's
    // painter: from the top-left corner of the page rectangle, scaled to fit it without
    // distortion. Annotations are drawn as on screen; hidden ones stay hidden. A page
    // PDFium cannot load or render leaves the current page empty.
    void printPage(FPDF_DOCUMENT document, QPrinter* printer, QPainter& painter, int pageIndex);

    // Prints pages first..last in one job with a new page between pages and reports
    // progress after each; nothing when last is below first.
    void printRange(FPDF_DOCUMENT document, QPrinter* printer, int first, int last);
    void printAll(FPDF_DOCUMENT document, QPrinter* printer);

    // Prints the pages in the given order as one job: one painter for the whole job,
    // opened only when there is a page to print. Stops when the printer refuses to start
    // the job or a new page, when it reports an error after a page, and before a page when
    // stop (may be null) has been raised from any thread. Emits progress after each page.
    // The job is ended in every case: whatever the printer was given goes out, so a
    // caller that stops a print to a file removes the file. An end the printer refuses
    // makes the run Unfinished. A print engine may also fail to write without telling
    // (Qt's PDF writer does): a print to a file is to be read back before it is used.
    PrintRun printPages(FPDF_DOCUMENT document, QPrinter* printer, const QList<int>& pageIndices,
                        const std::atomic<bool>* stop = nullptr);

    void setPixelBudget(qint64 pixels) { m_pixelBudget = pixels; }

    // The image size of a page of widthPt x heightPt points at dpi: truncated to whole
    // pixels, at least one per side, and scaled down to hold at most budget pixels.
    // Empty for a page without area or a resolution below 1.
    static QSize pagePixels(double widthPt, double heightPt, int dpi, qint64 budget);

signals:
    void progress(int done, int total);

private:
    qint64 m_pixelBudget = kDefaultPixelBudget;
};
