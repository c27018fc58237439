#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <atomic>

#include "AnnotInfo.h"
#include "AnnotStyle.h"
#include "AnnotTool.h"
#include "PdfiumApi.h"

class PdfiumLocker;

// The annotation model of one open document: reads, lists, creates and deletes
// annotations in the document PDFium holds in memory, marks them with Velmora's private
// keys (AnnotKeys.h), scans the document for comments and writes it back to a file.
//
// Positions exchanged with callers are page points of the displayed page (PageMapping);
// PDFium works in PDF user space. Every public operation that touches PDFium takes the
// PDFium mutex itself, for one page at a time, so callers must not hold it; the routines
// documented as "PDFium mutex held" are the exception and serve operations that already
// hold it.
//
// Threads: everything runs on the GUI thread except scanComments(), which runs on a pool
// thread and reads only the document handle and the cancel flag.
class AnnotationManager : public QObject
{
    Q_OBJECT

public:
    explicit AnnotationManager(QObject* parent = nullptr);
    ~AnnotationManager() override;

    // Stores the document (not owned: its owner closes it) and the file save() writes.
    // Makes no PDFium call. The id counter is kept, and note ids are read from the new
    // document before the next note id is taken (takeNoteId), so ids stay unique across
    // reloads. Clears a scan cancel.
    void setDocument(FPDF_DOCUMENT document, const QString& filePath);
    FPDF_DOCUMENT document() const { return m_document.load(); }
    QString filePath() const { return m_filePath; }

    // Text of the most recent failure; a success leaves it as it was.
    QString lastError() const { return m_lastError; }
    void setLastError(const char* text);

    // A new unique id "<counter>_<ms since epoch>"; advances the counter. Takes no lock,
    // so an operation holding the PDFium mutex may call it.
    QString makeUid();
    // Unique id of the note or text box created last.
    QString lastUid() const { return m_lastUid; }
    quint32 idCounter() const { return m_idCounter; }

    // The next note id: the counter's value, which then grows by one. The first id taken
    // after setDocument() lies above every note id of the document, so a new note never
    // shares its id (and with it the page objects a deletion removes) with an old one.
    // The caller holds the PDFium mutex through lock. That first call reads every page,
    // one page per hold: lock is let go between two pages, so renders waiting for PDFium
    // go on meanwhile, and it is held again on return. Take the id before loading the
    // page to change, since no page handle may be kept across the call.
    quint32 takeNoteId(PdfiumLocker& lock);

    // Index of the page's first annotation whose unique id is uid; -1 when none.
    int findAnnotByUid(int pageIndex, const QString& uid);
    // Writes the page's object list back into its content stream.
    void regeneratePage(int pageIndex);
    // Writes the whole document to filePath() through a temporary file in the same folder
    // that replaces the target only when complete: the target may be the file the open
    // document still reads from.
    bool save();

    // The page's annotations in PDFium's order; empty without a document or when the page
    // does not load.
    QList<AnnotInfo> listPageAnnots(int pageIndex);
    // Pages 0 .. pageCount - 1 in page order.
    QList<AnnotInfo> listAllAnnots(int pageCount);
    // The first signature draft box of the page: its rectangle (page points) and index;
    // -1 and an all-zero rectangle when there is none.
    QRectF findSignatureDraft(int pageIndex, int* annotIndex);

    // Runs on the calling (pool) thread: lists the pages outward from startPage (start,
    // start + 1, start - 1, ...), emitting pageAnnotsLoaded for pages with annotations and
    // scanProgress every fifth page and at the end. Stops between two pages once
    // cancelScan() has been called; the caller closing the document must still wait for
    // the scan to return.
    void scanComments(int pageCount, int startPage);
    // Any thread. Holds until setDocument() is called again.
    void cancelScan() { m_scanCancelled.store(true); }
    // The order in which scanComments() reads the pages.
    static QList<int> scanOrder(int pageCount, int startPage);

    // Routines shared by the manager's operations (PDFium mutex held where a handle is
    // passed).
    // A string value of the annotation's dictionary; empty when absent.
    static QString annotString(FPDF_ANNOTATION annotation, const char* key);
    // Display name of a PDFium annotation subtype ("Note", "FreeText", ... "Annotation").
    static QString subtypeName(int subtype);
    // Reads the font size ("<size> Tf") and the colour ("<r> <g> <b> rg") of a default
    // appearance string; the last of each wins, an output not found is left untouched.
    // True when either was found.
    static bool parseDefaultAppearance(const QString& da, QColor* color, float* fontSize);
    // The note id of the object's "VLNote" content mark; 0 when it has none.
    static quint32 noteMarkId(FPDF_PAGEOBJECT object);
    // Marks a page object as drawing the note with the given id.
    static bool addNoteMark(FPDF_DOCUMENT document, FPDF_PAGEOBJECT object, quint32 noteId);

signals:
    void annotationAdded(int pageIndex, AnnotInfo info);
    void pageAnnotsLoaded(int pageIndex, QList<AnnotInfo> annots);
    void scanProgress(int pagesScanned, int totalPages);

private:
    // PDFium mutex held by the callee itself (one hold for the page).
    static QList<AnnotInfo> listPage(FPDF_DOCUMENT document, int pageIndex);
    // The largest note id stored on any annotation of the document, read with the PDFium
    // mutex held through lock for one page at a time.
    static quint32 largestNoteId(FPDF_DOCUMENT document, PdfiumLocker& lock);
    // The block writer save() hands to PDFium; runs inside FPDF_SaveAsCopy.
    static int writeBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size);

    // Written on the GUI thread, read by the scan on its pool thread.
    std::atomic<FPDF_DOCUMENT> m_document{nullptr};
    QString m_filePath;
    QString m_lastError;
    quint32 m_idCounter = 1;      // only grows; next note id and counter part of unique ids
    QString m_lastUid;
    bool m_noteIdsRead = false;   // the document's note ids have raised m_idCounter
    std::atomic<bool> m_scanCancelled{false};   // set from any thread, read by the scan
};
