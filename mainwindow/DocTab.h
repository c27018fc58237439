#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <memory>

#include "AnnotInfo.h"
#include "AnnotVisual.h"
#include "FileIdentity.h"
#include "PdfDocument.h"
#include "QueuedEdit.h"

class AnnotationLayer;
class AnnotationManager;
class FileChangedBar;
class PdfDocument;
class PdfGpuView;
class PdfRenderer;
class ThumbnailRenderPool;
class TileCacheFile;

// One document tab of the main window. A plain record owned by the window's list; the
// window creates and destroys every object it points to on the GUI thread, except the
// document, which a closed tab hands to a pool task to close.
struct DocTab {
    // Distinct for every record the window ever makes: work returning from the pool finds
    // its record by this number, never by an address a later record could reuse.
    quint64 serial = 0;

    std::unique_ptr<PdfDocument> document;
    PdfRenderer* renderer = nullptr;          // QObject child of the window
    AnnotationManager* annotations = nullptr; // QObject child of the window
    AnnotationLayer* annotLayer = nullptr;    // child of annotations; made once the document is open
    // Made with the record and opened by the first opening stage, which alone touches it
    // until that stage has reported back.
    std::shared_ptr<TileCacheFile> tileCache;
    ThumbnailRenderPool* thumbnails = nullptr;
    PdfGpuView* view = nullptr;               // owned by the tab widget; identifies the record
    FileChangedBar* changedBar = nullptr;     // child of view; made when the file is first seen changed

    int currentPage = 0;
    double zoom = 1.0;
    QMetaObject::Connection pageReadyConnection;
    QMetaObject::Connection scrolledConnection;

    QList<AnnotInfo> comments;
    bool commentsValid = false;
    bool commentsScanRunning = false;
    // Numbers the tab's scans: results of a scan a reload stopped are told apart from the
    // next one's.
    quint64 commentsScanSerial = 0;
    // An edit arrived while a scan ran; the scan may have read the page before it, so its
    // list is not the document's and another scan follows.
    bool commentsEditedDuringScan = false;
    QHash<int, QList<AnnotInfo>> annotCache;
    QHash<int, bool> overlayCapable;
    // The overlay records last read of each overlay-capable page, shown while the page
    // cannot be read again; and the pages whose read waits for the PDFium mutex, held by
    // pool work, to come free.
    QHash<int, QList<AnnotVisual>> overlayVisuals;
    QSet<int> overlayDeferred;
    QSet<int> pagesToRegenerate;

    // The first open stage's result has been taken in on the GUI thread. Its task may end
    // well before that (the file loads while the tab is made): until then the tab is
    // opening, whatever the document says, since its renderer and annotation manager
    // have no document yet.
    bool openHandled = false;

    QString filePath;   // the user's file; the open document may be a working copy
    // filePath's file as this tab last opened or wrote it: another program replacing,
    // rewriting or removing it since makes a Save ask first.
    FileIdentity userFile;
    bool modified = false;
    // The open serial of the document file that was set aside for the first change made
    // on it (PdfDocument::keepOwnCopy), whether or not that could be done.
    quint64 setAsideFor = 0;

    // Editor and signing tasks started from this tab whose results are not handled yet. A
    // save waits for them: a reload that adopts a result must not land in a save, nor a
    // save write what the result is about to replace.
    int editsInFlight = 0;
    // What runs on the tab while editsInFlight > 0 ("page reorder"), for the message that
    // refuses a change of the tab meanwhile: the document takes one change at a time.
    QString editRunning;
    // Of those, the page operations whose result this tab adopts: each is a change of the
    // document not made yet, which closing the tab would drop.
    int adoptionsInFlight = 0;
    // The user chose to close the tab once they have ended (and then to be asked about
    // the changes they made).
    bool closeWhenIdle = false;
    // The results of the page operations started at a revision below this one were
    // discarded by the user (closing the tab or the window while they ran): they are
    // dropped when they arrive, whether or not the tab closed.
    quint64 discardedBelow = 0;
    // Of editsInFlight, the tasks that only read the document (extractions): its markup
    // goes on meanwhile, queued while they hold the PDFium mutex.
    int readsInFlight = 0;
    // Markup made while pool work held the PDFium mutex, in the order made; while there is
    // any, it counts as one edit in flight, so that a save waits for it to be written.
    QList<QueuedEdit> queuedEdits;
    // Counts the changes of the open document (an edit, a reload): a task's result is
    // adopted only over the document it started from.
    quint64 revision = 0;
    // The pages as the user sees them, one identity per page index: made afresh for a
    // document whose page count they do not match, carried across the window's own page
    // operations. A request kept across an event loop finds its page again by it.
    QList<quint64> pageIds;
    enum class PendingSave { None, Save, SaveAs };
    PendingSave saveWhenIdle = PendingSave::None;   // asked for while edits were in flight

    // Pool work that reads the document: the first open stage, a comments scan, text reads
    // of selected areas and a save's writing. The document is closed only after each has
    // ended.
    QFuture<bool> openTask;
    QFuture<void> commentsScan;
    QList<QFuture<QString>> regionReads;
    // A save's writing of the document on the pool.
    QFuture<void> writing;
    // The copy of the user's file that the document reads from its first edit on
    // (PdfDocument::copyForOwnUse), made on the pool.
    QFuture<PdfDocument::OwnCopy> ownCopy;
    // From the start of that copy until the document has taken it in (or it failed).
    bool settingAside = false;
    // A reload's opening of the new file on the pool, which first waits for the work above
    // and for the renderer's renders of the old file: the tab's renderer and document stay
    // until it has ended.
    QFuture<void> reopening;
    // From the start of a reload in the background to its swap: nothing starts reading the
    // old file meanwhile, which goes at the swap.
    bool reloading = false;
    // The working copy a page operation's result became, while the tab reopens from it:
    // removed should the window go before the reload ends.
    QString adoptingCopy;
};
