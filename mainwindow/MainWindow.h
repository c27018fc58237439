#pragma once

#include <QImage>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QMainWindow>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

#include "AnnotStyle.h"
#include "AnnotTool.h"
#include "PendingShape.h"
#include "ReopenedFile.h"
#include "PdfiumApi.h"
#include "DocTab.h"
#include "EditorTask.h"
#include "SaveOutcome.h"
#include "SearchResult.h"
#include "ZoomLimits.h"
#include "SignParams.h"

class FindBar;
class GoogleAuth;
class PdfDocument;
class PdfEditor;
class PageMapping;
class PdfiumTurn;
class QAction;
class QDialog;
class QPushButton;
template <typename T>
class QFutureWatcher;
class QThread;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QTimer;
class QFileSystemWatcher;
class QProgressBar;
class ContinuousView;
class ThumbnailPanel;
class TileCacheFile;
class TextSearch;
class TranslationPopup;
class Translator;
class UpdateChecker;
class WindowDialogs;

// The application's one main window: the document tabs with their records, the toolbar
// and shortcuts, the themes, opening in two background stages, the feed of rendered pages
// to the tabs' views, page navigation and zoom, saving through working copies and the
// unsaved-changes questions. Everything here lives on the GUI thread; work on the pool
// comes back through future watchers and finds its tab again by the tab's serial.
//
// The class spreads over several sources by concern: MainWindow.cpp (construction,
// toolbar, shortcuts, help, drops), MainWindow_Theme.cpp, MainWindow_Tabs.cpp (opening,
// switching and closing tabs), MainWindow_Navigation.cpp (render feed, pages, zoom),
// MainWindow_Saving.cpp, MainWindow_Search.cpp, MainWindow_Services.cpp,
// MainWindow_Printing.cpp, MainWindow_Merge.cpp, MainWindow_Markup.cpp (creating markup,
// the overlay), MainWindow_Comments.cpp, MainWindow_Selection.cpp and
// MainWindow_Signing.cpp.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kSettleMs = 400;
    // A page the disk cache holds arrives within a frame or two: the view keeps the page it
    // shows that long rather than painting a placeholder frame in between.
    static constexpr int kDiskHoldMs = 60;
    static constexpr qint64 kForceAfterMs = 600;
    // Page images the tabs not shown keep in memory, all together: the current pages of the
    // tabs shown last, about three letter pages. Everything else of theirs comes back from
    // the disk cache when they are shown again.
    static constexpr qint64 kHiddenTabsImageBudget = 160ll * 1024 * 1024;
    // Tabs not shown, those shown last, whose views keep their page textures (within the
    // budget above), so that flipping between a few tabs shows each page at once. The
    // views of the other tabs not shown are made anew without an OpenGL context, which
    // holds tens of megabytes under a software renderer even with no texture.
    static constexpr int kRecentHiddenTabs = 2;
    static constexpr double kZoomStep = 0.15;
    static constexpr double kMinZoom = zoomlimits::kMin;
    static constexpr double kMaxZoom = zoomlimits::kMax;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window closed with tasks the user discarded (Discard in the "Operation Running"
    // box) still running on the pool: they are not waited for, what they were writing goes
    // with the window, and the process is to end without waiting for them either (the
    // caller ends it once the window has gone).
    bool leavesDiscardedTasks() const;
    // Whether a task on the pool (an editor operation, a signing) has not ended yet.
    bool tasksRunning() const;
    // On the GUI thread, once the window has gone and before the application object goes:
    // the application's task pool is stopped and joined, and what its tasks hand back to
    // the GUI thread (closed tabs' renderers and annotation managers, documents to close,
    // thumbnail pools retiring) is run, so that nothing a pool task still uses is freed
    // with the application under it.
    static void finishBackgroundWork();

    void openFile(const QString& path);
    DocTab* currentTab() const;
    void updateTabTitle(DocTab* tab);
    void refreshSidePanel(int listIndex, bool force);

    // The saving operations of the page operations and of Save.
    QString makeTempPath(const QString& path);
    // What a page operation did to a tab's pages, asked once its result has opened with
    // newPageCount pages: for each page index before, the page's index after (-1 for a
    // page gone). Sets the tab's page identities of the result.
    using PageMapOf = std::function<QList<int>(DocTab* tab, int newPageCount)>;
    // Reopens the tab's document from path before it returns, the new file opened on the
    // pool while the window goes on painting with the user's input held (for a save, which
    // holds the results arriving meanwhile); false when path did not open (the tab goes on
    // with the file it had). With pageMap (a page operation's result), everything the
    // window keeps by page index follows the pages, once, before the page is asked for.
    bool reloadDocument(DocTab* tab, const QString& path, const PageMapOf& pageMap = {});
    // As reloadDocument(), with the new file opened on the pool while the tab still shows
    // the old one, which the GUI thread then swaps for it without waiting for anything.
    // The tab takes no change meanwhile. done runs on the GUI thread with the tab (null
    // when it closed meanwhile, the new file then dropped) and whether path opened.
    using ReloadDone = std::function<void(DocTab* tab, bool opened)>;
    void reloadInBackground(DocTab* tab, const QString& path, ReloadDone done, const PageMapOf& pageMap = {});
    // Makes editedPath the tab's working copy, reloading in the background. settled runs
    // once that has ended, with the tab (null when it closed meanwhile) and whether the
    // tab shows the edited file.
    void adoptEditedFile(DocTab* tab, const QString& editedPath, const PageMapOf& pageMap = {},
                         std::function<void(DocTab* tab, bool adopted)> settled = {});
    // The tab's file changed on disk: its bar says so and offers to reload. Reloading
    // reopens the document's file at the tab's page and zoom.
    void noticeFileChanged(DocTab* tab);
    void reloadChangedFile(DocTab* tab);
    // Why a file did not open, in the reader's words, from what the file system and
    // PDFium's error code tell.
    static QString openFailureReason(const QString& path, unsigned long pdfiumError);

    // Seams for tests and benchmarks: who answers the modal dialogs, and the clock of the
    // settle and forced-render logic (milliseconds since the epoch).
    void setDialogs(std::unique_ptr<WindowDialogs> dialogs);
    void setClock(std::function<qint64()> nowMs);
    // Seams for tests: the translator and the update checker the window talks to, so that
    // nothing reaches the network. The window takes the object over and destroys its own.
    void setTranslator(Translator* replacement);
    void setUpdateChecker(UpdateChecker* replacement);
    // Seam for tests: what writes a document into a file for Save, Save As and signing,
    // on a pool thread (AnnotationManager::writeDocument).
    using DocumentWriter = std::function<bool(const DocumentWrite& write, QString* error)>;
    void setDocumentWriter(DocumentWriter writer);

    // Read-only views of the state, for tests and benchmarks.
    const QList<DocTab*>& documentTabs() const { return docTabs; }
    QTabWidget* tabWidget() const { return tabs; }
    QLineEdit* zoomField() const { return zoomEdit; }
    FindBar* findBarWidget() const { return findBar; }
    ContinuousView* continuousViewWidget() const { return continuousView; }
    ThumbnailPanel* sidePanelWidget() const { return sidePanel; }
    QTimer* settleTimerObject() const { return settleTimer; }
    QAction* actionNamed(const QString& text) const;
    bool isDarkMode() const { return darkMode; }
    const QList<SearchResult>& searchHits() const { return searchResults; }
    int currentSearchHit() const { return currentHit; }
    // A save (or the copy signing writes first) is under way: its questions, its writing
    // and what follows it. Results that would reopen a document, start an edit or open a
    // box meanwhile wait until it has ended (holdWhileBusy).
    bool saveInProgress() const { return saveDepth > 0; }
    // Whether a certificate password of a signature being placed is still held.
    bool holdsSignPassword() const { return !signPickParams.password.isEmpty() || !pendingSign.password.isEmpty(); }
    // The position of the find bar for a container width and the top of the document area
    // (the first row below the tab bar and the notice that the file changed): at the
    // right, just below that top, so that it covers neither a tab nor its close button.
    static QPoint findBarPosition(int containerWidth, int documentTop, QSize barHint);
    // The zoom that fits a page of w x h points in a view of the given pixels, with a
    // 16-pixel margin, clamped to [kMinZoom, 4]; 0 for a page without area.
    static double fittedZoom(QSize viewPx, double w, double h);
    // The zoom as a whole percentage followed by "%".
    static QString zoomText(double zoom);
    // Extract All's file names (without ".pdf") for the pages of a document whose
    // cleaned base name is baseName, from the titles naming pages (0-based index ->
    // title, uncleaned). Each name, with a " (k)" the editor may add for k up to the page
    // count and ".pdf", fits a file name of 255 UTF-8 bytes.
    static QList<QString> extractAllFileNames(const QString& baseName, int pageCount,
                                              const QHash<int, QString>& titles);
    // Extract All's cleaning of a base name or title: characters no file name should hold
    // become spaces, white space is simplified, and the text is cut to 80 UTF-16 units
    // without splitting a surrogate pair.
    static QString cleanNamePart(const QString& text);

    // Markup (MainWindow_Markup.cpp).
    // The style of new markup, shared by all tabs.
    const AnnotStyle& currentMarkupStyle() const { return markupStyle; }
    // The page's annotations as the tab's manager lists them, read once and kept until an
    // edit of the page; the entry itself, valid until the cache changes.
    QList<AnnotInfo>& annotsForPage(DocTab* tab, int pageIndex);
    void invalidateAnnotCache(DocTab* tab, int pageIndex);
    // Whether the views draw every visible annotation of the page (and the renderer leaves
    // them out); false for a page never refreshed.
    bool isOverlayCapable(DocTab* tab, int pageIndex) const;
    // Reads the page's overlay records (and its annotation list, when not cached),
    // records its capability with the renderer's matching setting and feeds the views.
    // Neither repaints nor re-renders, except that a page whose setting changes is
    // rendered again under the new one. Never waits: the page is read in a PdfiumTurn of
    // the caller's or one taken now, and else, the PDFium mutex being held elsewhere (a
    // render's slice, a thumbnail, a document opening or closing on the pool, a page
    // operation), shown from the records last read and read again once it is free.
    void refreshOverlay(DocTab* tab, int pageIndex);
    // Pool work that may hold the PDFium mutex for long runs (an editor task, a signing, a
    // document being written, opened again or closed): markup made meanwhile is queued
    // without trying the mutex, and what reads a page says what it waits for.
    bool pdfiumWorkRunning() const;
    // Work waits for a turn of the PDFium mutex (inPdfiumTurn).
    bool waitsForPdfiumTurn() const { return !turnWaiters.isEmpty() || comeBacks > 0 || turnAsked; }
    // What holds the PDFium mutex for long now, in words ("the page reorder of
    // \"a.pdf\""), for a sentence saying what the user waits for; empty when nothing does.
    QString pdfiumWorkText() const;
    // Runs work in a turn of the PDFium mutex (PdfiumTurn): now when it is free, else once
    // it is, tried again every few milliseconds; the GUI thread never waits for it. Work
    // kept for later finds its tab again by serial and checks what it acts on.
    void inPdfiumTurn(std::function<void()> work);
    // Runs work again once the PDFium mutex has come free (a turn asked for it, not a
    // timer), outside any turn: for a step that could not have the mutex and opens a box
    // or a dialog after its read (which must not run in a turn). The caller keeps one
    // such request per purpose, however often the user asks meanwhile.
    void comeBackSoon(std::function<void()> work);
    // The yellow note tooltip at the mouse: "author:" and the contents below, as plain
    // text; hidden for empty contents.
    void showNoteTip(const QString& contents, const QString& author);
    QLabel* noteTipLabel() const { return noteTip; }
    // A new text box keeps the top-left of the requested rectangle and is one line high,
    // as wide as its text.
    static QRectF textBoxRect(const QRectF& requested, const QString& text);

    // Selection (MainWindow_Selection.cpp).
    // The index of the annotation at the point (page points): the last entry, form fields
    // left out, whose rectangle grown by 3 points holds it; -1 for none.
    static int hitTestAnnotation(const QList<AnnotInfo>& annots, QPointF point);
    int selectedAnnotationPage() const { return selectedAnnotPage; }
    int selectedAnnotationIndex() const { return selectedAnnotIndex; }
    // Deletes the annotation (re-found by its unique id); a refusal leaves everything as it
    // was and says why in the status bar.
    void deleteSelectedAnnotation(int pageIndex, int annotIndex);

    // Annotation editing (MainWindow_AnnotEdit.cpp).
    // The context menu of the annotation under a right click: "Edit text…" (notes and
    // text boxes), "Properties…", "Delete", run through the window's dialogs.
    void onAnnotationContextRequested(DocTab* tab, int pageIndex, QPointF point, QPoint globalPos);
    // A new text for a note or text box, asked in a note input dialog titled "Edit text".
    void editTextAnnotation(int pageIndex, int annotIndex);
    // The "Markup properties" dialog of the annotation and the restyle it asks for.
    void editAnnotationProperties(int pageIndex, int annotIndex);
    // The "Choose…" button of the properties dialog: the colour picker, whose valid
    // answer becomes *color and the button's colour.
    void chooseMarkupColor(QDialog* dialog, QPushButton* button, QColor* color);
    // The properties dialog's fill opacity in per cent for a fill alpha (0 - 255), and
    // back; both round half away from zero.
    static int fillOpacityPercent(int alpha);
    static int fillAlphaOfPercent(int percent);

    // Comments (MainWindow_Comments.cpp).
    // The zoom a comment activation sets: half the view's width for the annotation, at
    // most 200 %, never below the zoom before.
    static double activationZoom(int viewWidthPx, double rectWidthPt, double oldZoom);
    void onCommentActivated(int pageIndex, int annotIndex);

public slots:
    void onOpenFile();
    void onTabChanged(int index);
    void onTabClose(int index);
    void onSaveFile();
    void onSaveAsFile();
    // Prints the current tab's document through the print dialog; nothing without one.
    void onPrintFile();
    // Runs the merge dialog over the window's editor; needs no open document.
    void onMergeFiles();
    // Page operations (MainWindow_PageOps.cpp): the side panel's page menu and requests.
    void onPageContextMenu(int pageIndex, QPoint globalPos);
    void onPagesReordered(QList<int> newOrder);
    void onBookmarksReordered(QList<int> newOrder);
    void onExtractPagesRequested(QList<int> pageIndices);
    // Writes every page of the current document as a file of its own into a folder
    // beside it (MainWindow_ExtractAll.cpp).
    void onExtractAll();
    // Signing (MainWindow_Signing.cpp): the sign dialog, then either the signed copy at
    // once or, for a visible stamp, a draft box the user places and finalizes.
    void onSignPdf();
    void finalizeSignature();
    void cancelSignature();
    void onPageChanged(int pageIndex);
    void onZoomChanged(double scale);
    void onTextRegionSelected(int pageIdx, QRectF rectPts, QPoint globalPos);

    void applyTheme(bool dark);
    void showHelp();
    void showAbout();
    void fitPage();
    void toggleContinuous(bool on);
    void zoomIn();
    void zoomOut();
    void onZoomEditFinished();
    void onSettleTimeout();
    void onDiskHoldTimeout();

    void onPageDownShortcut();
    void onPageUpShortcut();
    void onHomeShortcut();
    void onEndShortcut();
    void onFindShortcut();
    void onEscapeShortcut();
    // Shows the tab step places after the current one (before it when negative), round.
    void stepTab(int step);
    void onFindNextShortcut();
    void onFindPrevShortcut();
    // Deletes the selected annotation; nothing without a selection.
    void onDeleteShortcut();

    void onPanelSearchRequested(const QString& query);
    void onFindBarSearchRequested(const QString& query, Qt::CaseSensitivity cs);
    void onSearchFound(const SearchResult& result);
    void onSearchComplete(int total);
    void findNext();
    void findPrev();
    void onSearchResultSelected(int pageIndex, const QRectF& box);
    void onSearchCleared();
    void clearSearchHighlights();
    void applySearchHighlights(const QList<SearchResult>& hits, int currentIndex);
    // Shows a page of the search (in both modes) with the hit's box brought into view,
    // marks hit hitIndex (-1 for none) and tells the find bar.
    void goToSearchHit(int pageIndex, int hitIndex, const QRectF& box);
    // Brings a hit's box on the page into view in whichever view shows the page.
    void revealSearchBox(int pageIndex, const QRectF& box);

    // The side panel's markup style and tool.
    void onAnnotStyleChanged(QColor color, double width, bool fill, int fillOpacityPct);
    void onAnnotToolSelected(int toolId);
    // The continuous strip pans where a page view would draw: with a markup tool chosen
    // there, the status bar says where the tools work.
    void tellMarkupNeedsSingleView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The page keys (Page Up, Page Down, Home, End) are left to a focused list or tree.
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct InitResult;
    // Marks a save under way (saveInProgress) for as long as it lives; the last to end
    // lets what was held meanwhile run.
    struct SaveScope {
        explicit SaveScope(MainWindow* window);
        ~SaveScope();
        SaveScope(const SaveScope&) = delete;
        SaveScope& operator=(const SaveScope&) = delete;
        MainWindow* window;
    };

    // Construction (MainWindow.cpp).
    void buildToolBar();
    void buildShortcuts();
    void buildWidgets();
    void connectServices();
    QAction* addDisabledAction(const QString& text);
    void placeFindBar(bool resize);
    // The first row of the container below the tab bar and the current tab's notice that
    // its file changed.
    int documentTop() const;
    // Lays the strip over the pages area of the tab widget, below its tab bar and below
    // the current tab's notice that its file changed.
    void placeContinuousView();
    // Places again all that floats over the document area below its top (the strip, the
    // find bar): called whenever that top moves, as when a tab's changed-on-disk bar shows,
    // hides or changes its height.
    void placeOverDocument();
    // The status bar's hints are shown only while the message leaves room for them.
    void fitStatusHints();
    static QString lightStyleSheet();
    static QString darkStyleSheet();

    // Tabs (MainWindow_Tabs.cpp).
    // The opening stages run on pool threads with copies of what they need.
    static bool openDocumentTask(PdfDocument* document, QString path, QSize viewArea, qreal pixelRatio,
                                 std::shared_ptr<QImage> firstLook, std::shared_ptr<TileCacheFile> cache);
    static InitResult computeInitResult(QString path, QThread* guiThread);
    // The tab's document may be read: its first opening stage has ended with an open
    // handle. Until then the stage owns the document and nothing here reads it.
    static bool isOpen(const DocTab* tab);
    DocTab* tabBySerial(quint64 serial) const;
    DocTab* tabForView(QWidget* view) const;
    int listIndexOf(const DocTab* tab) const;
    void connectTab(DocTab* tab);
    // The connections of the tab's present view, made again for a view made anew.
    void connectTabView(DocTab* tab);
    void onOpenFinished(quint64 serial, bool opened, const QString& path, const QString& fileName,
                        const QImage& firstLook);
    // Starts the second opening stage for the tab's document as it is open now.
    void startInitStage(DocTab* tab);
    void onInitResultReady(quint64 serial, quint64 openSerial, const InitResult& result);
    void addWelcomePage();
    void rebindContinuous(DocTab* tab);
    // Asks for the tab's page when its view does not show it in full and nothing is on its
    // way: for a tab shown again.
    void completeShownPage(DocTab* tab);
    // The tabs not shown beyond the kRecentHiddenTabs shown last let go of their views'
    // textures and OpenGL contexts, and all of them of their page images beyond
    // kHiddenTabsImageBudget, the tabs shown longest ago first.
    void trimHiddenTabs();
    // Stops everything that reads the tab's document on another thread: the renderer's
    // tasks, the side panel's builds, a comments scan, a running text search and text
    // reads of selected areas. The strip and the side panel stay bound (a reload re-binds
    // them in place); destroyTab() unbinds them.
    void stopDocumentWork(DocTab* tab);
    // As stopDocumentWork() without waiting: the work is told to stop and what is still
    // running is returned, to be waited for off the GUI thread before the document is
    // closed or reopened (the renderer's renders: PdfRenderer::waitForRenders()).
    QList<QFuture<void>> stopDocumentWorkLater(DocTab* tab);
    // The pool step of a reload: waits for readers and the renderer's renders of the old
    // file, then opens path apart from the tab's document.
    static ReopenedFile openForReload(QString path, bool withThumbnails, QList<QFuture<void>> readers,
                                      PdfRenderer* renderer, QThread* guiThread);
    // The GUI-thread step of a reload: takes the opened file in place of the old one
    // (which is closed on the pool) and binds everything of the tab to it.
    bool adoptReopened(DocTab* tab, const QString& path, ReopenedFile reopened, const PageMapOf& pageMap = {});
    // Drops what a reload opened for a tab that no longer wants it.
    void dropReopened(ReopenedFile reopened);
    // Closes a file a document gave back, on the pool.
    // Counted by pdfiumWorkRunning() until it has ended.
    void closeInBackground(std::unique_ptr<PdfDocument::OpenedFile> file);
    // Destroys the record's objects on the GUI thread; its document is closed (and the
    // working copy, when named, removed) by a pool task, or here when onPool is false.
    void destroyTab(DocTab* tab, const QString& workingCopy, bool onPool);
    // The working copy the tab's document reads (empty when it reads the user's file, or
    // is still opening), which goes with the tab.
    static QString workingCopyOf(const DocTab* tab);
    QString tabText(const DocTab* tab) const;

    // Render feed (MainWindow_Navigation.cpp).
    void onRendererPageReady(quint64 serial, int pageIndex, const QImage& image);
    void onRendererPagePartial(quint64 serial, int pageIndex, double scale, const QImage& image);
    void onRendererRegionReady(quint64 serial, int pageIndex, double scale, QRect regionPx, const QImage& image);
    void onViewScrolledToPage(quint64 serial, int pageIndex);
    void onViewZoomChanged(quint64 serial, double scale);
    void onContinuousPageChanged(int pageIndex);
    void onContinuousZoomChanged(double scale);
    void hideNoteTip();
    QImage sidePanelThumbnail(int pageIndex) const;
    void showPendingPage(DocTab* tab, int pageIndex);
    void showStatus(const QString& text, int timeoutMs = 0);
    // A message the user must get to read (a file saved, a search wrapping): page texts
    // arriving meanwhile wait until its time is over instead of replacing it.
    void showNotice(const QString& text, int timeoutMs);
    void onNoticeTimeout();
    // A message about one tab's document. About a tab other than the current one (a
    // result that landed while the user had moved on), it is dropped while a notice is
    // up: the current tab's notice keeps its time.
    void showStatusFor(const DocTab* tab, const QString& text, int timeoutMs);
    void showStatusPage(const DocTab* tab, int page, int timeoutMs, const QString& suffix = QString());

    // Page maps (MainWindow_PageMap.cpp).
    // For each index of before, the index of the same identity in after, -1 when gone.
    static QList<int> pageMapBetween(const QList<quint64>& before, const QList<quint64>& after);
    // The page to show for page oldIndex after the map: its new place, or else that of the
    // first page after it that stayed, or else of the last before it; 0 when none stayed.
    static int followPage(const QList<int>& oldToNew, int oldIndex);
    // Moves what the window keeps by page index of the tab (current page, the views' own
    // pages and the strip's place, the selection, a signature draft, search hits) through
    // the map. Runs while the tab is reopened, before its page is asked for.
    void applyPageMap(DocTab* tab, const QList<int>& oldToNew);

    // Page operations (MainWindow_PageOps.cpp).
    void connectPageOperations();
    // The page menu of the page pageId at pageIndex of the tab, as the user asked for it;
    // held during a save like the other panel requests.
    void showPageMenu(quint64 serial, quint64 pageId, int pageIndex, QPoint globalPos);
    // Each acts on the page pageId, which the user saw at pageIndex: when it has moved or
    // gone since, it says so and does nothing.
    void insertPagesFromFile(DocTab* tab, int position, quint64 pageId, int pageIndex);
    void deletePage(DocTab* tab, int pageIndex, quint64 pageId);
    void extractPageToFile(DocTab* tab, int pageIndex, quint64 pageId);
    void sendPageToTab(DocTab* source, DocTab* receiver, int pageIndex, quint64 pageId);
    // The panel's requests, with the tab and its pages as the user saw them when asking.
    void reorderPagesOf(quint64 serial, const QList<quint64>& seen, const QList<int>& newOrder);
    void reorderBookmarksOf(quint64 serial, const QList<int>& newOrder);
    void extractPagesOf(quint64 serial, const QList<quint64>& seen, const QList<int>& pageIndices);
    // The file the editor reads for the tab: the document's own file, or, for a tab with
    // changes not yet written, a fresh working copy that the task writes them into on the
    // pool first (added to *task, which removes it when it ends). False, after a box
    // titled errorTitle, when no copy can be made.
    bool editorSource(DocTab* tab, const QString& errorTitle, QString* source, EditorTask* task);
    // Whether the file the editor would read for the tab is no longer the document the tab
    // shows: another program changed the user's file, which the tab reads as it is (no
    // unsaved change), or rewrote it under a document that reads from it. The bar then
    // shows, and a box titled errorTitle says to reload first: true, and nothing is done.
    bool refuseChangedFile(DocTab* tab, const QString& errorTitle);
    // An edit that rewrites a signed document (a page operation cannot append to it) breaks
    // its signatures: the user is asked first. True to go on; also for a document without
    // a signature, which is not asked about.
    bool confirmSignatureLoss(DocTab* tab);
    // The same for a reorder dropped in the side panel, which goes back to the document's
    // order when the user declines. False also when the tab closed meanwhile.
    bool confirmReorder(DocTab* tab);
    // What one editor call of a page operation works on: the file the editor reads for the
    // tab (editorSource), the same for a second tab pages are taken from (empty without
    // one), and the new working file it writes (empty when the call writes a file of its
    // own). Copied into the pool task.
    struct PageEdit
    {
        QString source;
        QString pageSource;
        QString output;
    };
    // Pool thread: the editor call.
    using PageEditCall = std::function<bool(const PageEdit& edit, QString* error, QString* notice)>;
    using PageEditDone = std::function<void(DocTab* tab)>;
    using PageIdsAfter = std::function<QList<quint64>(const QList<quint64>& before, int pageCount)>;
    // What a page operation does with a result on the GUI thread: prepare runs before the
    // tab adopts it, newIds gives the identities of the adopted document's pages from
    // those before and its page count (unchanged without), done runs once it is adopted
    // (or, without an adoption, once the call succeeded).
    struct PageEditSteps
    {
        // Whether the request still names the page the user saw, asked again after the
        // signature question's event loop (tab, pageTab); true when not given.
        std::function<bool(DocTab* tab, DocTab* pageTab)> stillAsked;
        PageEditDone prepare;
        PageIdsAfter newIds;
        PageEditDone done;
    };
    // The frame of a page operation of the page menu. Finds the tab again by serial (a
    // dialog answered before may have let it close: then nothing happens), refuses it while
    // the tab (or pageTab) is busy, names the files the editor reads (editorSource) and
    // runs call on the pool after their unsaved changes are written, as the label's task
    // ("what" in the refusal of changes meanwhile). With adopt set, call writes
    // edit.output, which the tab adopts; without, the tab keeps its document. A failed
    // call shows a box titled errorTitle with the editor's text. Flushed copies, and an
    // output not adopted, are removed on every path.
    // ownOutput: the file of its own a call without adopt writes (an extraction's).
    void runPageEdit(quint64 serial, const QString& errorTitle, const QString& label, const QString& what,
                     bool adopt, const PageEditCall& call, const PageEditSteps& steps, DocTab* pageTab = nullptr,
                     const QString& ownOutput = {});
    // An editor task under way on the pool (MainWindow_EditorTasks.cpp): its tabs count it
    // as an edit in flight and take no change, the wait cursor and its progress show, and
    // finished gets its outcome on the GUI thread, in order with the held work; the window
    // waits for the task before it goes.
    void startEditorTask(EditorTask task, const std::function<void(const EditOutcome&)>& finished);
    void waitForEditorTasks();
    // Closing a tab (or the window) while a page operation it adopts runs: the user chooses
    // to wait for it (the close comes once it has ended), to discard it, or to cancel. True
    // to close now.
    bool confirmCloseDuringOperation(DocTab* tab);
    // The user discarded the page operations running on the tab: their results are
    // dropped when they arrive, also when the close that asked is cancelled afterwards.
    void discardRunningOperations(DocTab* tab);
    // Closing the window while tasks run (page operations, extractions, signings, and
    // results not handled yet): the box names each one; Discard ends them all, whether or
    // not a result arrived while the box was up (results wait for the answer). True to
    // close now.
    bool confirmWindowCloseDuringOperations();
    int askAboutRunningOperations(const QString& text);
    // A task on the pool whose result the window has not handled yet (an editor operation
    // or a signing): what the close question names, and what its Discard ends.
    struct RunningTask {
        quint64 id = 0;
        QString what;        // "page reorder", in a sentence
        QString label;       // its progress in the status bar ("Reordering pages…")
        QString fileName;    // of the tab it works on
        quint64 adopter = 0; // the serial of the tab that adopts its result, 0 for none
        // The files it writes and the folders it writes files of its own naming into:
        // what it leaves half-written when the process ends under it goes then.
        QStringList writes;
        QStringList folders;
        // Working copies it writes for itself and removes when it ends.
        QStringList copies;
        QFuture<void> future;
        bool discarded = false;
    };
    // Whether a task runs or waits to be handled that the user has not discarded, or a tab
    // still reopens its document from a result.
    bool anyTaskPending() const;
    // The tab reopens its document from the result of a task handled already.
    bool reopensFromResult(const DocTab* tab) const;
    // Records a task just started; its id.
    quint64 trackTask(RunningTask task);
    // The task's record, null once its result was handled.
    RunningTask* runningTask(quint64 id);
    // The task's result has been handled (or dropped): its record goes, and a close that
    // waited for it comes.
    void taskHandled(quint64 id);
    // Discards a task: its result is dropped when it comes, and its progress leaves the
    // status bar.
    void discardTask(RunningTask& task);
    // Removes what a discarded task left half-written, for a process that ends under it.
    static void removeTaskLeftovers(const RunningTask& task);
    // The status bar's text of a task's progress goes once the task is over (ended or
    // discarded); another message shown meanwhile stays.
    void clearProgressText(const QString& label, const QString& what);
    // Closes the tabs, and the window, whose close waited for their operations, once these
    // have ended.
    void closeWhatWaitedForTasks();
    // The tab takes no change while an editor task or a signing runs on it: true, after a
    // status message saying what runs and until when, when one does.
    bool refuseWhileEditing(DocTab* tab);
    // As refuseWhileEditing, and a change that reads through PDFium on the GUI thread
    // before it can be made (a text or style edit of an annotation, signing) is refused on
    // every other tab too while an editor task or a signing runs, as it would wait there
    // for the mutex that task holds. Markup, moves and deletes are queued instead
    // (refuseChange, queueEdit).
    bool refuseWhileBusy(DocTab* tab);
    // The refusal of refuseWhileBusy for a change of tab while a task runs that is not
    // its own (one of another tab, or of a tab closed meanwhile); false when none runs.
    bool refuseForTaskElsewhere(DocTab* tab);
    // The refusal of a markup on the tab (a shape, a note, a text box): only while a task
    // runs on it that replaces or rewrites its document, not an extraction, which reads
    // the document as it was before; markup meanwhile is queued (queueEdit).
    bool refuseChange(DocTab* tab);
    // The identities of the tab's pages, made afresh when they do not match its page count.
    const QList<quint64>& pageIdsOf(DocTab* tab);
    // Whether page pageId, which the user saw at pageIndex, is still there; otherwise a
    // status message says where it went. Page 0 stands for an index the document did
    // not have when asked, which stays valid while it still has none there.
    bool pageStillAt(DocTab* tab, int pageIndex, quint64 pageId);
    // Whether the tab still holds the pages the user saw, in that order; otherwise a status
    // message says that nothing was done.
    bool pagesAsSeen(DocTab* tab, const QList<quint64>& seen);
    // Adopts an editor task's output for the tab, unless the document changed since the
    // task started (revision); its pages then have the identities newIds gives. True when
    // adopted.
    // Adopts the result of a task started at revision (refused, false, when the document
    // changed since); adopted runs once the tab shows it.
    bool adoptTaskResult(DocTab* tab, const QString& output, quint64 revision, const PageIdsAfter& newIds,
                         std::function<void(DocTab*)> adopted = {});
    QList<quint64> freshPageIds(int count);
    void onPagesReorderFinished(const EditOutcome& outcome, quint64 serial, quint64 revision, const QString& output,
                                const QList<int>& newOrder);
    void onBookmarksReorderFinished(const EditOutcome& outcome, quint64 serial, quint64 revision,
                                    const QString& output);
    void onExtractPagesFinished(const EditOutcome& outcome, const QString& output);
    // Pool threads.
    static EditOutcome reorderPagesTask(PdfEditor* editor, QString source, QList<int> newOrder, QString output);
    static EditOutcome reorderBookmarksTask(PdfEditor* editor, QString source, QList<int> newOrder, QString output);
    static EditOutcome extractPagesTask(PdfEditor* editor, QString source, QList<int> pages, QString output);

    // Extract All (MainWindow_ExtractAll.cpp).
    // PDFium mutex held. Fills titles from the outline level starting at bookmark and its
    // children; seen and depth bound the walk on damaged outlines.
    static void collectOutlineNames(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark, QHash<int, QString>& titles,
                                    QSet<FPDF_BOOKMARK>& seen, int depth);
    static EditOutcome extractAllTask(PdfEditor* editor, QString source, QList<QString> names, QString folder);
    void onExtractAllFinished(const EditOutcome& outcome, const QString& folder);

    // Markup (MainWindow_Markup.cpp).
    // How an edit shows: a repaint when the overlay draws the page's annotations and a
    // re-render otherwise, or always a re-render (notes and text boxes add page content).
    enum class EditShow { FastOrSlow, Rerender };
    // Which "[perf]" line names the path taken: a shape commit (its overlay refresh done
    // already), a move, or none.
    enum class EditKind { Other, Shape, Move };
    void connectMarkup();
    void connectTabMarkup(DocTab* tab);
    // Makes the tab's annotation layer (once) and hands it the tab's open document.
    void attachAnnotLayer(DocTab* tab);
    void onShapeCommitRequested(DocTab* tab, int pageIndex, AnnotTool tool, QPointF start, QPointF end);
    void onFreehandCommitRequested(DocTab* tab, int pageIndex, const QList<QPointF>& points);
    void onNoteRequested(DocTab* tab, int pageIndex, QPointF point);
    void onTextBoxRequested(DocTab* tab, int pageIndex, QRectF rect);
    // Writes a shape in the given style, or (while pool work may hold the PDFium mutex, or
    // markup made before waits) queues it in the markup style of the moment.
    void placeShape(DocTab* tab, int pageIndex, AnnotTool tool, const QList<QPointF>& points, QPointF start,
                    QPointF end);
    void commitShape(DocTab* tab, int pageIndex, AnnotTool tool, const AnnotStyle& style,
                     const QList<QPointF>& points, QPointF start, QPointF end);
    static PendingShape pendingShapeOf(AnnotTool tool, const AnnotStyle& style, const QList<QPointF>& points,
                                       QPointF start, QPointF end);
    void writeNote(DocTab* tab, int pageIndex, const QString& text, const QString& author, QPointF point);
    void writeTextBox(DocTab* tab, int pageIndex, const QString& text, const QString& author, float fontSize,
                      const QRectF& box, const QColor& colour);
    // Markup queue (MainWindow_MarkupQueue.cpp): a change made while pool work may hold
    // the PDFium mutex for long (or behind changes of the tab still queued) is shown at
    // once, marks the tab modified and counts as an edit in flight of it (a save waits),
    // and is written in order once no such work runs: when a task ends, and on a timer
    // meanwhile. The GUI thread never waits for the mutex for it. A closed tab's queue
    // goes with it.
    bool mustQueueEdits(const DocTab* tab) const;
    void queueEdit(DocTab* tab, QueuedEdit edit);
    void queueShape(DocTab* tab, int pageIndex, AnnotTool tool, const AnnotStyle& style,
                    const QList<QPointF>& points, QPointF start, QPointF end);
    void queueNote(DocTab* tab, int pageIndex, const QString& text, const QString& author, QPointF point);
    void queueTextBox(DocTab* tab, int pageIndex, const QString& text, const QString& author, float fontSize,
                      const QRectF& box, const QColor& colour);
    void writeQueuedEdits();
    static QList<AnnotVisual> queuedVisuals(const DocTab* tab, int pageIndex);
    // The page's overlay records without those of annotations a queued change deletes or
    // moves.
    static QList<AnnotVisual> withoutQueuedChanges(const DocTab* tab, int pageIndex, QList<AnnotVisual> visuals);
    // Deleting or moving an annotation while its change must be queued: it is named by its
    // unique id, hidden or drawn at its new place at once, and found again by that id when
    // written. One without an id is named by its index, kind and rectangle (where the moves
    // queued before it put it), and refused (with a status message) behind a queued change
    // that moves the page's list. False when nothing was queued.
    std::optional<AnnotInfo> queueableAnnotation(DocTab* tab, int pageIndex, int annotIndex);
    // The index of the annotation queueableAnnotation named, when the change is written;
    // -1 when it is gone.
    int findQueuedAnnotation(DocTab* tab, int pageIndex, const AnnotInfo& entry);
    // A queued change whose annotation is not found when it is written: said, and what
    // stood in for it goes.
    void refuseQueuedEdit(DocTab* tab, int pageIndex);
    bool queueAnnotationDelete(DocTab* tab, int pageIndex, int annotIndex);
    bool queueAnnotationMove(DocTab* tab, int pageIndex, int annotIndex, double dx, double dy);
    // The move of a queued change, written: a note or text box is placed again, any other
    // annotation re-created shifted (in user space, following the page's rotation).
    void moveAnnotationAt(DocTab* tab, int pageIndex, int index, double dx, double dy);
    void showQueuedShapes(DocTab* tab);
    // Runs the note dialog through the dialog seam; false when it was not accepted.
    bool askNoteText(const QString& title, bool singleLine, QString* text, QString* author);
    // The end of every edit of a page: modified tab, cache dropped, page to regenerate,
    // overlay refreshed (a shape commit did it already), then shown; a slow shape commit
    // draws pending until the new image arrives.
    void finishEdit(DocTab* tab, int pageIndex, EditShow show, EditKind kind, const PendingShape* pending = nullptr);
    // The first change held only in memory of a document that reads the user's file: the
    // document reads its own copy from then on (PdfDocument::keepOwnCopy). The user is
    // told when the temporary folder could not take it, and, in a box, when no copy at
    // all could be made.
    void setDocumentAside(DocTab* tab);
    // The box saying that the tab's file could not be set aside, and why.
    void tellNotSetAside(quint64 serial, const QString& name, const QString& why);
    // Renders the page again for the views; when its content changed only inside
    // changedArea (page points), the renderer redraws just that area of the image it holds.
    void rerenderPage(DocTab* tab, int pageIndex, const QRectF& changedArea = QRectF());
    void renderAgainUnderNewSetting(DocTab* tab, int pageIndex);
    // Hands the page's overlay records (or none, for a page whose annotations are drawn
    // into its image) to the views that show it.
    void feedOverlay(DocTab* tab, int pageIndex, bool capable, const QList<AnnotVisual>& visuals,
                     bool settingChanged);
    void deferOverlay(DocTab* tab, int pageIndex);
    void retryDeferredOverlays();
    void runTurnWaiters();
    // Asks for a turn of the PDFium mutex (requestPdfiumTurn), once until it comes; in it
    // the deferred overlays are read, the waiting work runs and the queue is written.
    void askForTurn();
    void onTurnGranted();
    bool hasQueuedEdits() const;
    // A single-shot timer of the window (made on first use, ms long, calling slot) started
    // unless it runs already.
    void startOnce(QTimer*& timer, int ms, void (MainWindow::*slot)());
    // The queue is written in a turn asked for it, or looked at again later while pool
    // work runs that may hold the mutex for long or use a document between its holds.
    void writeQueueLater();
    bool stripShows(const DocTab* tab) const;
    // The VELMORA_DUMP copy of the document after a shape commit.
    void dumpMarkup(DocTab* tab, int pageIndex);
    static int writeDumpBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size);

    // Saving (MainWindow_Saving.cpp).
    // Save and Save As of one tab, which need not be the current one.
    void saveTab(DocTab* tab);
    void saveTabAs(DocTab* tab);
    // The first step of writing the document: the changed pages' content regenerated.
    void regeneratePages(DocTab* tab);
    // Save's and Save As's writing: the document into workingCopy, then (unless the
    // write failed or the document's file changed meanwhile) workingCopy's content over
    // target, on the pool; an empty target writes only the copy. A document holding a
    // signature is written as its own bytes followed by the changes. Returns when both are
    // done; meanwhile the window paints, shows the progress after label and takes no
    // input (MainWindow_SaveTask.cpp). The caller holds a SaveScope.
    SaveOutcome writeAndPlace(DocTab* tab, const QString& workingCopy, const QString& target,
                              const QString& label = QStringLiteral("Saving…"));
    // writeAndPlace towards target through a working copy in the temporary folder or,
    // when that cannot take it (full, not writable), beside target, so that a save needs
    // room only where its file goes. *workingCopy: the copy written (empty when none could
    // be made); *temporaryFolderError: why the temporary folder could not take it, empty
    // when it did.
    SaveOutcome writeWhereThereIsRoom(DocTab* tab, const QString& target, QString* workingCopy,
                                      QString* temporaryFolderError);
    // The end of a Save (saveAs false) or Save As whose file took its place at savedPath:
    // the tab reads that file (else, after a box, the working copy), lets go of the
    // replaced and working files, and shows itself saved. documentPath: the file the tab
    // read before; previousPath: its user file before.
    void finishSave(DocTab* tab, const SaveOutcome& outcome, const QString& savedPath, const QString& workingCopy,
                    const QString& documentPath, const QString& previousPath, bool saveAs);
    // While a save is under way or the print dialog is up (each runs an event loop of its
    // own while a pool thread reads a document), keeps work that would reopen a document,
    // start an edit or open a box, to run once neither is: true when it was kept.
    // Work arriving while held work waits for its release, or while a released piece
    // runs (a box it opens runs an event loop), is kept too, behind it.
    bool holdWhileBusy(std::function<void()> work);
    // Runs work now, or after the work held before it.
    void runInOrder(std::function<void()> work);
    // Runs, in arrival order, what was kept, then a close asked for during a save.
    void releaseHeldWork();
    // Work on the pool that reads the tab's document and may end in a reload (editor
    // tasks, signing) started or ended; a save asked for meanwhile waits for the last, and
    // what names the work in the message refusing a change of the tab meanwhile.
    void editStarted(DocTab* tab, const QString& what = QString());
    void editEnded(quint64 serial);
    void saveWhenEditsEnd(DocTab* tab, DocTab::PendingSave kind);
    // The user's file is no longer the one this tab last read or wrote: another program,
    // or another tab of this window, replaced, rewrote or removed it.
    static bool userFileChanged(const DocTab* tab);
    // Why a document whose file changed under it cannot be saved.
    static QString changedUnderText(const DocTab* tab);
    // The same for a document without unsaved changes (Save As of it).
    static QString changedUnderUntouchedText(const DocTab* tab);
    // What Save asks before it replaces a user's file that changed on disk since the tab
    // read it: it names another tab of this window when one of its saves wrote the file.
    QString changedOnDiskQuestion(const DocTab* tab) const;
    // Keeps the identity of a file a save of this window has just written.
    void rememberSavedFile(const FileIdentity& file);
    // Lets go of the replaced file of a save and removes its working copy (when named)
    // on the pool, after the document no longer reads either.
    void releaseInBackground(const SaveOutcome& outcome, const QStringList& workingCopies);

    // File watching (MainWindow_FileWatch.cpp). Every tab that reads the user's own file
    // watches it and its folder (a file replaced by a rename shows in the folder), so that
    // a change on disk shows the bar at once, also on a tab nobody is turning pages in.
    // rearm names a file whose watch is renewed: a watch follows the file it was set on,
    // not a file renamed into its place later.
    void watchOpenFiles(const QString& rearm = {});
    void onWatchedPathChanged(const QString& path);
    void checkWatchedFiles();

    // Search (MainWindow_Search.cpp).
    void startSearch(const QString& query, Qt::CaseSensitivity cs);

    // Selection (MainWindow_Selection.cpp).
    // An annotation as it is named across edits and page operations: its tab, the identity
    // of its page and its unique id; without one (a file of another program), its index,
    // subtype and rectangle, which must all still match.
    struct AnnotRef
    {
        quint64 serial = 0;
        quint64 pageId = 0;
        QString uid;
        int index = -1;
        QString type;
        QRectF rect;
    };
    AnnotRef annotRef(DocTab* tab, int pageIndex, int annotIndex, const AnnotInfo& info);
    // Where the annotation is now in the tab: false when its page or the annotation itself
    // has gone, or its page cannot be read while a task holds the document.
    // *unread (when given) tells the page could not be read just now, the PDFium mutex
    // held elsewhere: the annotation may well be there.
    bool locateAnnot(DocTab* tab, const AnnotRef& ref, int* pageIndex, int* annotIndex, bool* unread = nullptr);
    // As locateAnnot, and when it has gone a notice says that nothing was done.
    bool annotStillThere(DocTab* tab, const AnnotRef& ref, int* pageIndex, int* annotIndex);
    // The changes the "Edit text" and "Markup properties" dialogs ask for, made in a turn
    // of the PDFium mutex on the annotation found again.
    void writeAnnotationText(DocTab* tab, const AnnotRef& ref, const QString& text);
    // parts: what the dialog changed (AnnotationManager's restyle parts).
    void writeAnnotationStyle(DocTab* tab, const AnnotRef& ref, bool textBox, const QColor& color, float fontSize,
                              bool fill, int alpha, float width, int parts);
    // The selection (frame, comment row; the note tip stays the caller's) names the
    // annotation; locateSelection finds it again, and drops the selection when it is gone.
    void selectAnnot(DocTab* tab, int pageIndex, int annotIndex, const AnnotInfo& info);
    void dropAnnotSelection(DocTab* tab);
    // A page that cannot be read just now keeps the selection (*unread set).
    bool locateSelection(DocTab* tab, int* pageIndex, int* annotIndex, bool* unread = nullptr);
    void connectTabSelection(DocTab* tab);
    void onAnnotationPickRequested(DocTab* tab, int pageIndex, QPointF point);
    // A page whose annotation list could not be read: the status bar says what the user
    // waits for (nothing for a moment's hold).
    void tellPageUnread(DocTab* tab, int pageIndex);
    // dx right and dy up on the page as displayed, in points.
    void onAnnotationMoveRequested(DocTab* tab, int pageIndex, double dx, double dy);
    int resolveAnnotIndex(DocTab* tab, int pageIndex, int annotIndex, const QString& uid);
    // In the caller's turn of the PDFium mutex (the upright shift without one).
    QPointF toUserSpaceShift(DocTab* tab, int pageIndex, double dx, double dy);
    // Selects and frames the annotation at index of the page's list as it is now (the
    // last one for -1: a note placed again goes to the end of the list).
    void selectAnnotationAt(DocTab* tab, int pageIndex, int index = -1);
    // A note of this program (with page content of its own, placed again to move it) or
    // any other annotation (changed in place).
    bool isOwnNote(DocTab* tab, int pageIndex, int index, const AnnotInfo& entry);
    void refuseEdit(DocTab* tab);

    // Comments (MainWindow_Comments.cpp).
    void connectComments();
    bool commentsTabShown() const;
    // Builds the current tab's comments list by a scan, or shows it when complete.
    void onCommentsRequested();
    void startCommentsScan(DocTab* tab);
    void onPageAnnotsLoaded(quint64 serial, quint64 scan, QTimer* batch, int pageIndex,
                            const QList<AnnotInfo>& annots);
    void onCommentsScanFinished(quint64 serial, quint64 scan, qint64 startMs);
    // Splices the edited page's rows into a complete list (the edit epilogue's last step).
    void updateCommentsIncremental(DocTab* tab, int pageIndex);

    // Signing (MainWindow_Signing.cpp).
    using SignResult = QPair<bool, QString>;
    // rect: the view's pick, in points of the displayed page with y upwards.
    void onSignatureRectPicked(quint64 serial, SignParams params, int pageIndex, QRectF rect);
    // Asks for the output file and signs what the tab shows into it on the pool: its file,
    // or a copy holding the markup not yet saved.
    void performSign(DocTab* tab, SignParams params);
    // The file the signer reads for the tab: its own, or a copy holding the changes not
    // yet saved, written on the pool as a save writes (*flushedCopy, removed by the
    // signing task). False after a box saying why.
    bool signSource(DocTab* tab, QString* input, QString* flushedCopy);
    // Pool thread: the signer with its inputs, params moved in and its password wiped
    // when the signer is done; (success, error text). Removes flushedCopy (the copy with
    // unsaved changes, when there was one) afterwards.
    static SignResult signTask(QString inputPath, QString outputPath, SignParams params, QString flushedCopy);
    void onSignFinished(QFutureWatcher<SignResult>* watcher, const QString& outputPath);
    // The pick of a stamp's rectangle is over, in whatever way: its connections and its
    // parameters, password first, are dropped.
    void endSignaturePick();
    // The draft's tab, or null when it has gone.
    DocTab* signDraftTab() const;
    // No draft placed: the state reset, both actions hidden, the parameters (and with
    // them the password) dropped.
    void resetSignDraft();
    void dropSignDraftTraces(DocTab* tab, int page);
    // Whether the tab's document holds a signature, as read when it was opened.
    static bool holdsSignatures(DocTab* tab);
    // The mapping between the displayed page and its user space; false when the page
    // does not load.
    static bool pageMapping(DocTab* tab, const PdfiumTurn& turn, int pageIndex, PageMapping* mapping);

    // Online services (MainWindow_Services.cpp).
    void enableTranslation();
    void showTranslateMenu(const QPoint& pos);
    void resetTranslationConsent();
    void startUpdateCheck();
    void onUpdateAvailable(const QString& newVersion, const QString& title, const QString& body, bool blocking);
    void onUpdateCheckFailed(const QString& reason);
    void onUpToDate();
    void onTranslationFinished(const QString& original, const QString& translation);
    void onTranslationFailed(const QString& error);
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onRegionTextRead(quint64 serial, const QString& text);
    // The consent question of translation, asked through the window's dialogs.
    bool ensureTranslationConsent();
    // Pool thread, PDFium mutex held from loading the page to closing it. The caller keeps
    // the document open until the read has ended.
    static QString extractRegionText(FPDF_DOCUMENT document, int pageIndex, QRectF rect);

    QAction* finalizeSignAction = nullptr;
    QAction* cancelSignAction = nullptr;
    // The signature being placed, from the dialog until Finalize or Cancel; it holds the
    // certificate password, which Finalize moves on into the signing.
    SignParams pendingSign;
    int signDraftPage = -1;
    bool signDraftActive = false;
    // The tab the draft box is on (by serial: the current tab may change meanwhile).
    quint64 signDraftSerial = 0;
    // The current pick's connection of a view's signatureRectPicked; a new pick replaces it.
    QMetaObject::Connection signPickConnection;
    // Its connection of the view's signaturePickAbandoned, the parameters it carries from
    // the dialog and its tab; kept only while the pick lasts.
    QMetaObject::Connection signPickEndConnection;
    SignParams signPickParams;
    quint64 signPickSerial = 0;
    QTabWidget* tabs = nullptr;
    QList<DocTab*> docTabs;
    ThumbnailPanel* sidePanel = nullptr;
    ContinuousView* continuousView = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* container = nullptr;
    QAction* continuousAction = nullptr;
    QAction* translateAction = nullptr;
    QAction* darkModeAction = nullptr;
    QLineEdit* zoomEdit = nullptr;
    bool darkMode = false;
    bool continuousMode = false;
    // The one page editor of the window, for every editing call of every tab. A child of
    // the window, deleted explicitly in the destructor once no editor task runs.
    PdfEditor* editor = nullptr;
    // Editor work on the pool (reorders, extracts, Extract All) and signing, whose check
    // reads through PDFium under the editor's library reference: joined before the editor
    // goes. Finished entries are dropped when the next one starts.
    QList<QFuture<void>> editorTasks;
    // Documents and reopened files being closed on the pool, which takes the PDFium mutex
    // for as long as PDFium frees a large document. Finished entries are dropped when the
    // next one starts.
    QList<QFuture<void>> documentCloses;
    // Work waiting for a turn of the PDFium mutex (inPdfiumTurn), in arrival order, and
    // the timer that tries again; made on first use.
    QList<std::function<void()>> turnWaiters;
    QTimer* turnTimer = nullptr;
    bool turnAsked = false;   // a turn asked for has not come yet
    int comeBacks = 0;   // comeBackSoon() work not run yet
    // The properties dialog asked for on a tab (by serial) while the PDFium mutex was
    // busy: the annotation it opens for once the mutex comes free.
    QHash<quint64, AnnotRef> propertiesAsked;
    bool finalizeAsked = false;   // Finalize Signature waits for the mutex likewise
    // Tries again to write the markup queued while pool work held the PDFium mutex.
    QTimer* queuedEditsTimer = nullptr;
    // What annotsForPage answers for a page it could not read.
    QList<AnnotInfo> unreadAnnots;
    // Outputs of reorders still running, which only their handlers adopt: removed when
    // the window goes before a handler has run.
    QSet<QString> pendingEditOutputs;
    // Tabs whose side panel shows a drop that was refused while a task ran: built again
    // from the document once the task has ended.
    QSet<quint64> panelsToRefresh;
    TextSearch* textSearch = nullptr;
    FindBar* findBar = nullptr;
    Translator* translator = nullptr;
    TranslationPopup* translationPopup = nullptr;   // top-level, not owned
    GoogleAuth* googleAuth = nullptr;
    UpdateChecker* updateChecker = nullptr;
    QPoint translateAnchor;
    int selectedAnnotPage = -1;
    int selectedAnnotIndex = -1;
    // What the selection names, kept across page operations; valid while selectedAnnotPage
    // and selectedAnnotIndex are set.
    AnnotRef selectedAnnot;
    AnnotStyle markupStyle;
    QLabel* noteTip = nullptr;
    QLabel* statusHints = nullptr;   // the status bar's permanent hints
    QTimer* settleTimer = nullptr;
    bool saveRunning = false;   // a save is writing on the pool; page texts wait behind its progress
    int saveDepth = 0;          // saves under way, nested (Save turning into Save As)
    bool printDialogUp = false;   // the print dialog runs its own event loop
    bool closeQuestionUp = false; // ... and so does the "Operation Running" box
    // What arrived while a save ran, the print dialog or the "Operation Running" box was
    // up, waiting for them to end, in arrival order.
    QList<std::function<void()>> heldWork;
    int releaseDepth = 0;      // held pieces running, nested
    bool passReleased = false; // the piece being released passes its own hold check once
    quint64 lastPageId = 0;
    bool closeAfterSave = false;   // the window was asked to close during a save
    bool closeWindowWhenIdle = false;   // ... or during page operations, to close after them
    // Editor operations and signings whose results are not handled yet, in start order.
    QList<RunningTask> runningTasks;
    quint64 lastTaskId = 0;
    // The files this window's saves wrote lately, as written: a tab's file changed on disk
    // into one of them was saved from another tab of this window, not by another program.
    QList<FileIdentity> savedFiles;
    QFileSystemWatcher* fileWatcher = nullptr;
    // Shown in the status bar while a save writes: how far it is, or busy in a step
    // whose length is not known.
    QProgressBar* saveProgressBar = nullptr;
    bool fileCheckHeld = false;   // a check of the watched files waits for a save or the print dialog
    DocumentWriter documentWriter;
    QTimer* diskHoldTimer = nullptr;
    QSet<quint64> diskHeldTabs;   // serials of tabs whose view waits for a disk-cache page
    QTimer* noticeTimer = nullptr;
    QString heldPageStatus;
    int heldPageTimeoutMs = 0;
    qint64 firstMissMs = 0;
    QList<SearchResult> searchResults;
    int currentHit = -1;
    // The hit last picked in the Search tab while no hit is current, or -1: the point
    // Next and Previous step from.
    int pickedHit = -1;
    // Whether the reader has been shown the current hit: a completed search makes its
    // first hit current without showing it when it lies on another page, and the first
    // step forward then goes to it rather than past it.
    bool currentHitShown = false;
    // The search running was asked for by Return in the find bar: its first hit is shown
    // once it completes.
    bool showFirstHitWhenFound = false;

    quint64 lastSerial = 0;
    // Serials of the tabs, the one shown last first.
    QList<quint64> shownOrder;
    // A page view made ahead for the next tab, its OpenGL context, shaders and glyphs set
    // up while the window is idle rather than while the user waits for a file to show.
    PdfGpuView* spareView = nullptr;
    QTimer* spareViewTimer = nullptr;
    void prepareSpareView();
    PdfGpuView* takePageView();
    // Puts a view without an OpenGL context in the place of the view of a tab not shown,
    // showing what that one showed; the old view and its context go.
    void renewTabView(DocTab* tab);
    std::unique_ptr<WindowDialogs> dialogs;
    std::function<qint64()> clock;
};
