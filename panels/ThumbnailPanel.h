#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

#include "AnnotInfo.h"
#include "PdfiumApi.h"
#include "SearchResult.h"

class AnnotationManager;
class BookmarkTreeWidget;
class PdfDocument;
class PdfRenderer;
class QButtonGroup;
class QDropEvent;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SearchPanel;
class ThumbnailRenderPool;
template <typename T>
class QFutureWatcher;

// The left pane of the main window: five tabs (Thumbnails, Bookmarks, Comments,
// Properties, Search) over a stacked widget. It shows what it is bound to and reports
// the user's actions through signals; it never changes a document itself.
//
// The document, renderer, thumbnail pool and annotation manager it is given belong to
// the caller's tab. The pool is held through a guarded pointer, so a pool destroyed
// after clear() (closing the last tab) is never touched by a timer still pending.
class ThumbnailPanel : public QWidget
{
    Q_OBJECT

public:
    // Tab ids, also the stacked widget's page indexes.
    enum Tab { ThumbnailsTab = 0, BookmarksTab = 1, CommentsTab = 2, PropertiesTab = 3, SearchTab = 4 };

    explicit ThumbnailPanel(QWidget* parent = nullptr);
    ~ThumbnailPanel() override;

    void setDocument(PdfDocument* document, PdfRenderer* renderer, ThumbnailRenderPool* pool,
                     bool force = false);
    // The user's file the bound document stands for, when it is a working copy: the
    // Properties tab shows that file's path and size. Empty: the document's own file.
    void setUserFilePath(const QString& path);
    void clear();
    // The document is about to be closed and reopened in place (a save, a page
    // operation): the background builds reading it stop, and once this returns none
    // touches it again; the rows stay until the re-bind that follows. Does nothing for
    // another document than the bound one.
    void stopBuilds(const PdfDocument* closing);
    void setCurrentPage(int pageIndex);
    QImage thumbnailImage(int pageIndex) const;
    void setAnnotationManager(AnnotationManager* manager, int pageCount);

    // Which tab the panel shows (a Tab id).
    int shownTab() const;
    void setComments(const QList<AnnotInfo>& annots);
    void setCommentsLoading(bool loading);
    void setCommentsScanProgress(int done, int total);
    void selectComment(int pageIndex, int annotIndex);

    void setActiveTool(int toolId);

    void showSearchTab();
    void clearSearchResults();

    // The Properties tab's display forms.
    static QString formatPdfDate(const QString& text);
    static QString formatFileSize(qint64 bytes);
    // The page-text tree's label for the raw start of a page's text: the text kept when
    // at most 40 % of its UTF-16 units fall outside the scripts we can show, else empty.
    static QString pageTextLabel(const QString& raw);

    // Puts the rows of the thumbnails and of the page texts back in the document's order
    // after a reorder dropped there did not take place, without reading the document.
    void restorePageOrder();

public slots:
    void addSearchResult(const SearchResult& result);
    void setSearchProgress(int pagesScanned, int totalPages);
    void setSearchComplete(int total);

signals:
    void pageClicked(int pageIndex);
    void pageContextMenu(int pageIndex, QPoint globalPos);
    void extractPagesRequested(QList<int> pageIndices);
    void searchRequested(const QString& query);
    void searchResultSelected(int pageIndex, const QRectF& boundingBox);
    void searchCleared();
    void pagesReordered(QList<int> newOrder);
    void bookmarksReordered(QList<int> newOrder);
    void annotToolSelected(int toolId);
    void commentActivated(int pageIndex, int annotIndex);
    void annotStyleChanged(QColor color, double width, bool fill, int fillOpacityPct);
    void requestComments();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The two pool calls of the thumbnail request policy, made only while a pool is bound.
    virtual void requestFromPool(int pageIndex, int priority);
    virtual void prefetchFromPool(int first, int last);

private slots:
    void onPageReady(int pageIndex, const QImage& image);
    // Nothing in the application starts it; it stays reachable by name.
    void buildContentTree();

private:
    // One outline item as read by the bookmark walk, in pre-order.
    struct BmEntry {
        int depth = 0;
        QString title;
        int pageIndex = -1;
    };
    // What the properties read takes from the document.
    struct Props {
        int fileVersion = 0;
        QString title;
        QString author;
        QString subject;
        QString creator;
        QString producer;
        QString creationDate;
        QString modDate;
    };
    using PageTexts = QList<QPair<int, QString>>;

    // The bound document as the background builds see it. `open` is read and written
    // only with inUse held, which a build takes right after the PDFium mutex for each of
    // its PDFium sections: unbinding clears it under inUse, so once unbinding returns no
    // build touches the document handle or the panel again, and a build that finds it
    // still set may rely on both being alive until it unlocks. Unbinding waits for a
    // build's section, never for the PDFium mutex, which an editor task may hold long.
    struct DocumentToken {
        FPDF_DOCUMENT handle = nullptr;
        bool open = true;
        QMutex inUse;
    };
    using Token = std::shared_ptr<DocumentToken>;

    QPushButton* makeTabButton(const QString& text);
    QWidget* buildToolGrid();
    QWidget* buildStyleRow();
    void onTabClicked(int id);
    void emitStyleChanged();
    void invalidateBuilds();
    void disconnectPool();
    void connectPool(ThumbnailRenderPool* pool);

    // Thumbnails
    void fillThumbnailList();
    void startPrefetch(int pageCount);
    void runInitialRequests(int pageCount, bool delayed);
    void retryPrefetch(int pageCount);
    void runPrefetchBatch(int first, int end);
    void requestVisibleThumbnails();
    int firstVisibleRow() const;
    bool rowHasThumbnail(int row) const;
    void receiveThumbnail(int pageIndex, const QImage& image, const char* senderName);
    void setRowThumbnail(int row, const QImage& image);
    void flushPendingThumbnails();
    void dropStalePendingThumbnails();
    void showThumbnailMenu(const QPoint& pos);
    void showExtractMenu(const QList<int>& pages, const QPoint& globalPos);
    void emitPagesReordered();
    // The rows a drop of this list's own rows carries, ascending; empty for anything else.
    QList<int> droppedOwnRows(const QDropEvent* drop) const;
    // One thumbnail a line: the panel is narrower than two.
    bool thumbnailsInOneColumn() const;
    // Where a drop at pos puts the dragged rows: before this row (the row count for the
    // end); -1 outside every row.
    int dropTargetRow(QPoint pos) const;
    bool moveDroppedRows(QDropEvent* drop);
    // The bar between two thumbnails that shows where a drag of rows would put them.
    void showDropMarker(int targetRow);
    void hideDropMarker();
    void onThumbnailClicked(QListWidgetItem* item);

    // Bookmarks
    void buildBookmarks();
    static QList<BmEntry> walkOutline(Token token, const ThumbnailPanel* panel, int generation);
    void fillBookmarkTree(QFutureWatcher<QList<BmEntry>>* watcher, int generation);
    void syncBookmarkToPage(int pageIndex);
    void onBookmarkClicked(QTreeWidgetItem* item, int column);
    void showTreeMenu(const QPoint& pos);
    void emitBookmarksReordered();

    // Page-text tree
    static PageTexts extractPageTexts(Token token, int pageCount, int generation,
                                      const ThumbnailPanel* panel);
    void fillContentTree(QFutureWatcher<PageTexts>* watcher, int generation);
    void onContentClicked(QTreeWidgetItem* item, int column);
    void copyContentSelection();
    void emitContentReordered();

    // Properties
    void buildProperties();
    static Props readProperties(Token token, int generation, const ThumbnailPanel* panel);
    static QString readMetaText(const Token& token, int generation, const ThumbnailPanel* panel,
                                const char* key);
    void fillProperties(QFutureWatcher<Props>* watcher, int generation, const QString& path,
                        int pageCount);
    void addPropertyRow(const QString& label, const QString& value);

    // Comments
    void onCommentClicked(QListWidgetItem* item);

    QStackedWidget* pageStack = nullptr;
    QButtonGroup* tabGroup = nullptr;
    QWidget* commentsPage = nullptr;
    QListWidget* commentList = nullptr;
    QListWidget* thumbnailList = nullptr;
    QWidget* dropMarker = nullptr;   // child of the list's viewport, shown during a drag
    BookmarkTreeWidget* bookmarkTree = nullptr;
    BookmarkTreeWidget* contentTree = nullptr;
    QTreeWidget* propertiesTree = nullptr;
    SearchPanel* searchPanel = nullptr;
    PdfDocument* document = nullptr;
    PdfRenderer* renderer = nullptr;
    QPointer<ThumbnailRenderPool> thumbnailPool;
    QMetaObject::Connection poolConnection;
    QList<QMetaObject::Connection> workerConnections;
    QMetaObject::Connection scrollConnection;
    int currentPage = -1;
    // Advanced on the GUI thread, read by the builds on pool threads.
    std::atomic<int> contentGeneration{0};
    std::atomic<int> bookmarkGeneration{0};
    std::atomic<int> propertiesGeneration{0};
    AnnotationManager* annotationManager = nullptr;
    int annotationPageCount = 0;
    QColor markupColor = Qt::red;
    double markupWidth = 2.0;
    bool markupFill = false;
    int markupFillOpacityPct = 50;
    QPushButton* colorButton = nullptr;
    QHash<int, QPushButton*> toolButtons;
    // Images whose row did not exist when they arrived, with the binding they arrived
    // under: a re-bind drops them, so that no page of another document shows them.
    struct PendingThumbnail {
        int binding = 0;
        QImage image;
    };
    QHash<int, PendingThumbnail> pendingThumbnails;
    // One drop of several rows moves them one by one: one report follows the last move.
    bool reorderPending = false;
    // Advanced by every bind and clear: thumbnails already queued from an earlier
    // binding's pool or workers carry an older value and are dropped on arrival.
    int thumbnailBinding = 0;
    Token documentToken;
    QString userFilePath;
};
