#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <memory>

#include "AnnotInfo.h"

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
    QSet<int> pagesToRegenerate;

    // The first open stage's result has been taken in on the GUI thread. Its task may end
    // well before that (the file loads while the tab is made): until then the tab is
    // opening, whatever the document says, since its renderer and annotation manager
    // have no document yet.
    bool openHandled = false;

    QString filePath;   // the user's file; the open document may be a working copy
    QString reloadPath; // the file a reload that failed was reopening
    bool modified = false;

    // Pool work that reads the document: the first open stage, a comments scan and text
    // reads of selected areas. The document is closed only after each has ended.
    QFuture<bool> openTask;
    QFuture<void> commentsScan;
    QList<QFuture<QString>> regionReads;
};
