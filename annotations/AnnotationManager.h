#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>

#include "AnnotInfo.h"
#include "AnnotSnapshot.h"
#include "AnnotStyle.h"
#include "AnnotTool.h"
#include "AnnotVisual.h"
#include "DocumentWrite.h"
#include "NoteFont.h"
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
struct PageAnnotation;

class AnnotationManager : public QObject
{
    Q_OBJECT

public:
    explicit AnnotationManager(QObject* parent = nullptr);
    ~AnnotationManager() override;

    // Stores the document (not owned: its owner closes it) and the file save() writes.
    // With a document other than the current one, filePath is also taken as the file the
    // document was read from: a save gives its pages back the resource entries of that
    // file which PDFium's content generation dropped. Give null before closing a document,
    // so that one opened at the same address counts as new. Makes no PDFium call. The id counter is kept, and note ids are read from the new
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
    // Unique id of the note or text box created last (a moved or re-styled note keeps
    // its old one).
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
    // document still reads from. keepRevisions writes the document's own bytes unchanged
    // and the changes after them, as an incremental update, so that signatures over the
    // earlier bytes stay valid: one update that holds only the objects that differ from the
    // file read and what the save mends (SavedFileTidy::keepChangesOnly); nothing changed
    // writes the file's bytes alone. Where that update cannot be made, PDFium's own update
    // (every object it loaded) is written, with the mends after it as one more update.
    // Text boxes drawn with several font subsets are first drawn
    // with one (pagesRedrawn). May run on a pool thread while the GUI thread waits without
    // editing.
    bool save(bool keepRevisions = false);
    // The write save() makes of the document into path. GUI thread; the write may run on
    // another thread while the GUI thread waits for it without editing, and the manager
    // lives until it has ended.
    DocumentWrite documentWrite(const QString& path, bool keepRevisions = false);
    // Writes as save() does, from the request alone: any thread (PDFium's part under its
    // mutex). False with *error set when it failed; the target is then untouched.
    static bool writeDocument(const DocumentWrite& write, QString* error);

    // The page's annotations in PDFium's order; empty without a document or when the page
    // does not load.
    QList<AnnotInfo> listPageAnnots(int pageIndex);
    // As listPageAnnots, without waiting: false, with *list untouched, when the PDFium
    // mutex is held elsewhere right now.
    bool tryListPageAnnots(int pageIndex, QList<AnnotInfo>* list);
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
    // What the page views draw over a page rendered without annotations: one record per
    // annotation of a kind they can draw, in PDFium's order. *overlayCapable (when given)
    // tells whether every visible annotation of the page is of such a kind and none is
    // another program's with an appearance of its own, so that the page may be rendered
    // without its annotations; false without a document or page.
    // One hold of the PDFium mutex for the whole page.
    QList<AnnotVisual> loadPageVisuals(int pageIndex, bool* overlayCapable);
    // As loadPageVisuals, without waiting: false, with both outputs untouched, when the
    // PDFium mutex is held elsewhere right now.
    bool tryLoadPageVisuals(int pageIndex, QList<AnnotVisual>* visuals, bool* overlayCapable);
    // Subtypes the page views draw themselves: Text, FreeText, Line, Square, Circle,
    // Polygon, Highlight and Ink.
    static bool isDrawableSubtype(int subtype);

    // Notes. A note is a hidden annotation holding its data (text, author, note id, unique
    // id) plus page objects drawing it, each marked "VLNote" with the note id. Positions
    // are page points. A placement that fails leaves the page as it was and sets
    // lastError(); a placed note is announced by annotationAdded.
    //
    // A 40 x 40 note icon whose lower-left corner on the displayed page is (x, y).
    bool addStickyNote(int pageIndex, const QString& text, const QString& author, double x, double y);
    // A text box in rect drawn as a text object in the colour and font size; text outside
    // the standard fonts' character set is drawn with an embedded TrueType font.
    bool addInlineNote(int pageIndex, const QString& text, const QString& author, bool withBackground,
                       float fontSize, QRectF rect, QColor color);
    // Removes the page objects marked with the note id; their number. The page content
    // is regenerated only when something was removed.
    int removeNoteObjects(int pageIndex, int noteId);
    // A text box made again with a new colour and font size, its top-left kept, sized to
    // its text. False, with the old note kept whole, when it is not a text box or the new
    // one cannot be placed; on success the new note carries the old unique id.
    bool editInlineNote(int pageIndex, int annotIndex, QColor color, float fontSize);
    // A sticky note or text box moved dx right and dy up on the displayed page; same
    // guarantees as editInlineNote().
    bool moveNote(int pageIndex, int annotIndex, double dx, double dy);
    // The note's text changed. A sticky note keeps its icon and only its contents change;
    // a text box is placed again with the new text, its top-left, colour and font size
    // kept and its width fitted to the text. Same guarantees as editInlineNote(); false
    // for anything that is not a note (noteId() 0).
    bool editNoteText(int pageIndex, int annotIndex, const QString& text);
    // The note id of the annotation; 0 when it is not a note or not found.
    quint32 noteId(int pageIndex, int annotIndex);
    // The signature draft box: a visible FreeText at rect taken as user space, marked
    // "VLSD". Changes the document in memory only; the user's file waits for Save.
    bool addTextBox(int pageIndex, const QString& text, QRectF rect);

    // A snapshot of the annotation's essential data, and an annotation created anew from
    // one at the end of the page's list.
    AnnotSnapshot readAnnotInfo(int pageIndex, int annotIndex);
    bool createFromInfo(int pageIndex, const AnnotSnapshot& snapshot);
    // Removes the annotation and, for a note, up to six page objects marked with its id.
    bool deleteAnnotation(int pageIndex, int annotIndex);

    // Edits in place. Each changes only what it names and keeps every other entry of the
    // annotation (its author, unique id, flags, border style, popup and replies, private
    // keys) and its place in the page's list. A subtype PDFium cannot create, or one whose
    // geometry PDFium cannot move (a line's end points, a polygon's vertices, a callout
    // line), is refused with lastError() "This annotation cannot be changed", the
    // document left as it was.
    // Moves the annotation by shift in user space: its rectangle, appearance, ink strokes
    // and quadrilaterals.
    bool moveAnnotation(int pageIndex, int annotIndex, QPointF shift);
    // A new text for a note or text box of another program (this program's notes draw
    // their text as page content: editNoteText()); a text box's right edge follows the
    // text, and its appearance is drawn anew.
    bool retextAnnotation(int pageIndex, int annotIndex, const QString& text);
    // What a restyle changes: the stroke colour, the border width, the fill.
    enum RestylePart { StrokeColour = 1, BorderWidth = 2, Fill = 4, AllParts = 7 };
    // New stroke colour (its opacity kept) and width, and an interior colour of the same
    // colour (alpha fillAlpha, none at 0 or less) when fill is set; of these only the parts
    // named change, the fill following the colour when the colour changes. The appearance
    // is drawn anew.
    bool restyleAnnotation(int pageIndex, int annotIndex, QColor color, bool fill, float width, int fillAlpha,
                           int parts = AllParts);
    // What the "Markup properties" dialog shows. hasFill and fillAlpha may be null.
    bool readStyle(int pageIndex, int annotIndex, QString* typeName, QColor* color, float* width, float* fontSize,
                   bool* hasFill, int* fillAlpha);
    // Sets Contents in place and regenerates the page; changes the document in memory only.
    bool setContents(int pageIndex, int annotIndex, const QString& text);
    // Whether an annotation of the subtype can be deleted and created again: check before
    // deleting anything.
    static bool canRecreate(int subtype);

    // Something written into the document needs the saved file mended (SavedFileTidy): a
    // translucent fill's appearance, whose opacity PDFium can only give the whole
    // annotation.
    void requestTidyOnSave() { m_tidyOnSave = true; }

    // Test seam: the next annotation the manager creates fails as if PDFium refused it.
    void failNextAnnotationCreationForTesting() { m_failNextCreation = true; }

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
    // A save drew the text boxes of these pages with the one font subset it keeps: images
    // made of them before are out of date. Emitted on the saving thread.
    void pagesRedrawn(QList<int> pages);
    void pageAnnotsLoaded(int pageIndex, QList<AnnotInfo> annots);
    void scanProgress(int pagesScanned, int totalPages);

private:
    // PDFium mutex held by the callee itself (one hold for the page).
    static QList<AnnotInfo> listPage(FPDF_DOCUMENT document, int pageIndex);
    // The bodies of the two reads above, with the PDFium mutex held by the caller.
    static QList<AnnotInfo> listPageLocked(FPDF_DOCUMENT document, int pageIndex);
    static QList<AnnotVisual> pageVisualsLocked(FPDF_DOCUMENT document, int pageIndex, bool* overlayCapable,
                                                bool* pageLoaded);
    // The largest note id stored on any annotation of the document, read with the PDFium
    // mutex held through lock for one page at a time; the pages holding text boxes go to
    // textBoxPages.
    static quint32 largestNoteId(FPDF_DOCUMENT document, PdfiumLocker& lock, QSet<int>* textBoxPages);
    // PDFium mutex held: FPDFPage_CreateAnnot, honouring the test seam.
    FPDF_ANNOTATION createAnnotation(FPDF_PAGE page, int subtype);
    // How a re-creation ended. NotMade: the replacement could not be made and nothing
    // changed. OriginalKept: the replacement is in the list (last) but the original could
    // not be deleted.
    // The annotation loaded for an edit in place, with its rectangle: false, lastError()
    // saying why, when it is missing or not changed in place. PDFium mutex held.
    bool loadForChange(int pageIndex, int annotIndex, PageAnnotation* loaded, FS_RECTF* rect);
    enum class Recreation { NotMade, Replaced, OriginalKept };
    // The sequence every edit by re-creation runs: placeNew appends the replacement to the
    // page's list first, so that one that cannot be made leaves the original whole; the
    // original, which the append left at annotIndex, is deleted next.
    Recreation recreate(int pageIndex, int annotIndex, const std::function<bool()>& placeNew);
    // Takes the PDFium mutex and hands use the page and the index of its last annotation,
    // where a re-creation puts the replacement; nothing happens when the page cannot be
    // loaded.
    void withLastAnnotation(int pageIndex, const std::function<void(FPDF_PAGE page, int index)>& use);
    // The data of a note that survives its replacement.
    struct NoteData {
        quint32 id = 0;
        QString uid;
    };
    // Places the replacement of an existing note first (placeNew), so that a failure
    // leaves the old one whole; then removes the old note and gives the new one its uid.
    bool replaceNote(int pageIndex, int annotIndex, const NoteData& old, const std::function<bool()>& placeNew);
    // PDFium mutex held: writes the page's objects into its content, which prunes its
    // resources, so the save must mend them (m_tidyOnSave).
    void generateContent(FPDF_PAGE page);
    // The block writer save() hands to PDFium; runs inside FPDF_SaveAsCopy.
    static int writeBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size);

    // Written on the GUI thread, read by the scan on its pool thread.
    std::atomic<FPDF_DOCUMENT> m_document{nullptr};
    QString m_filePath;
    QString m_sourcePath;   // the file the document was read from
    QString m_lastError;
    quint32 m_idCounter = 1;      // only grows; next note id and counter part of unique ids
    QString m_lastUid;
    bool m_noteIdsRead = false;   // the document's note ids have raised m_idCounter
    std::atomic<bool> m_scanCancelled{false};   // set from any thread, read by the scan
    bool m_failNextCreation = false;   // test seam, GUI thread
    NoteFont m_noteFont;                // the document's text-box font subset, GUI thread
    // Notes were placed, changed or removed: saving mends the pages' resources, keeps only
    // what is still used and gives text boxes' appearances their fonts (SavedFileTidy).
    // GUI thread.
    bool m_tidyOnSave = false;
};
