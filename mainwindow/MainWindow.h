#pragma once

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>
#include <memory>

#include "AnnotStyle.h"
#include "PdfiumApi.h"
#include "DocTab.h"
#include "SearchResult.h"

class FindBar;
class GoogleAuth;
class PdfDocument;
class PdfEditor;
class QAction;
class QThread;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QTimer;
class ContinuousView;
class ThumbnailPanel;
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
// MainWindow_Printing.cpp and MainWindow_Merge.cpp.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kSettleMs = 400;
    static constexpr qint64 kForceAfterMs = 600;
    static constexpr double kZoomStep = 0.15;
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 10.0;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void openFile(const QString& path);
    DocTab* currentTab() const;
    void updateTabTitle(DocTab* tab);
    void refreshSidePanel(int listIndex, bool force);

    // The saving operations of the page operations and of Save.
    QString makeTempPath(const QString& path);
    bool reloadDocument(DocTab* tab, const QString& path);
    void adoptEditedFile(DocTab* tab, const QString& editedPath);

    // Seams for tests and benchmarks: who answers the modal dialogs, and the clock of the
    // settle and forced-render logic (milliseconds since the epoch).
    void setDialogs(std::unique_ptr<WindowDialogs> dialogs);
    void setClock(std::function<qint64()> nowMs);
    // Seams for tests: the translator and the update checker the window talks to, so that
    // nothing reaches the network. The window takes the object over and destroys its own.
    void setTranslator(Translator* replacement);
    void setUpdateChecker(UpdateChecker* replacement);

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
    // The position of the find bar for a container width and a tab bar height.
    static QPoint findBarPosition(int containerWidth, int tabBarHeight, QSize barHint);
    // The zoom that fits a page of w x h points in a view of the given pixels, with a
    // 16-pixel margin, clamped to [0.05, 4]; 0 for a page without area.
    static double fittedZoom(QSize viewPx, double w, double h);
    // The zoom as a whole percentage followed by "%".
    static QString zoomText(double zoom);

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

    void onPageDownShortcut();
    void onPageUpShortcut();
    void onHomeShortcut();
    void onEndShortcut();
    void onFindShortcut();
    void onEscapeShortcut();
    void onFindNextShortcut();
    void onFindPrevShortcut();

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
    // Shows a page of the search (in both modes), marks hit hitIndex (-1 for none) and
    // tells the find bar.
    void goToSearchHit(int pageIndex, int hitIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct InitResult;

    // Construction (MainWindow.cpp).
    void buildToolBar();
    void buildShortcuts();
    void buildWidgets();
    void connectServices();
    QAction* addDisabledAction(const QString& text);
    void placeFindBar(bool resize);
    static QString lightStyleSheet();
    static QString darkStyleSheet();

    // Tabs (MainWindow_Tabs.cpp).
    // The opening stages run on pool threads with copies of what they need.
    static bool openDocumentTask(PdfDocument* document, QString path);
    static InitResult computeInitResult(QString path, QThread* guiThread);
    // The tab's document may be read: its first opening stage has ended with an open
    // handle. Until then the stage owns the document and nothing here reads it.
    static bool isOpen(const DocTab* tab);
    DocTab* tabBySerial(quint64 serial) const;
    DocTab* tabForView(QWidget* view) const;
    int listIndexOf(const DocTab* tab) const;
    void connectTab(DocTab* tab);
    void onOpenFinished(quint64 serial, bool opened, const QString& path, const QString& fileName);
    // Starts the second opening stage for the tab's document as it is open now.
    void startInitStage(DocTab* tab);
    void onInitResultReady(quint64 serial, quint64 openSerial, const InitResult& result);
    void addWelcomePage();
    void rebindContinuous(DocTab* tab);
    // Stops everything that reads the tab's document on another thread: the renderer's
    // tasks, the side panel's builds, a comments scan, a running text search and text
    // reads of selected areas. The strip and the side panel stay bound (a reload re-binds
    // them in place); destroyTab() unbinds them.
    void stopDocumentWork(DocTab* tab);
    // Destroys the record's objects on the GUI thread; its document is closed (and the
    // working copy, when named, removed) by a pool task, or here when onPool is false.
    void destroyTab(DocTab* tab, const QString& workingCopy, bool onPool);
    QString tabText(const DocTab* tab) const;

    // Render feed (MainWindow_Navigation.cpp).
    void onRendererPageReady(quint64 serial, int pageIndex, const QImage& image);
    void onRendererPagePartial(quint64 serial, int pageIndex, double scale, const QImage& image);
    void onRendererRegionReady(quint64 serial, int pageIndex, double scale, QRect regionPx, const QImage& image);
    void onViewScrolledToPage(quint64 serial, int pageIndex);
    void onViewZoomChanged(quint64 serial, double scale);
    void onContinuousPageChanged(int pageIndex);
    void onContinuousZoomChanged(double scale);
    void refreshOverlay(DocTab* tab, int pageIndex);
    void hideNoteTip();
    QImage sidePanelThumbnail(int pageIndex) const;
    void showStatus(const QString& text, int timeoutMs = 0);
    void showStatusPage(const DocTab* tab, int page, int timeoutMs, const QString& suffix = QString());

    // Saving (MainWindow_Saving.cpp).
    bool flushDocument(DocTab* tab, const QString& target);

    // Search (MainWindow_Search.cpp).
    void startSearch(const QString& query, Qt::CaseSensitivity cs);
    // A wrap-around notice of Next or Previous in the status bar, for kFindNoticeMs.
    void showFindNotice(const QString& text);

    // Comments (the comments list drives its own scan; this is its entry point).
    void onCommentsRequested();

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
    TextSearch* textSearch = nullptr;
    FindBar* findBar = nullptr;
    Translator* translator = nullptr;
    TranslationPopup* translationPopup = nullptr;   // top-level, not owned
    GoogleAuth* googleAuth = nullptr;
    UpdateChecker* updateChecker = nullptr;
    QPoint translateAnchor;
    int selectedAnnotPage = -1;
    int selectedAnnotIndex = -1;
    AnnotStyle markupStyle;
    QLabel* noteTip = nullptr;
    QTimer* settleTimer = nullptr;
    qint64 firstMissMs = 0;
    QList<SearchResult> searchResults;
    int currentHit = -1;
    static constexpr int kFindNoticeMs = 3000;
    // Until then (window clock) page reports leave the status bar to the find notice.
    qint64 findNoticeUntilMs = 0;

    quint64 lastSerial = 0;
    std::unique_ptr<WindowDialogs> dialogs;
    std::function<qint64()> clock;
};
