#include "MainWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "DocumentWrite.h"
#include "FileChangedBar.h"
#include "FindBar.h"
#include "MergeDialog.h"
#include "PdfEditor.h"
#include "PdfGpuView.h"
#include "PdfView.h"
#include "ThumbnailPanel.h"
#include "ServiceResources.h"
#include "TextSearch.h"
#include "TranslationPopup.h"
#include "WindowDialogs.h"

namespace {

const char* const kHelpText =
    "<h3 style='margin-top:0'>Keyboard shortcuts</h3><table cellspacing='6'>"
    "<tr><td><b>Ctrl+O</b></td><td>Open PDF</td></tr>"
    "<tr><td><b>Ctrl+S</b> / <b>Ctrl+Shift+S</b></td><td>Save / Save As</td></tr>"
    "<tr><td><b>Ctrl+M</b></td><td>Merge PDFs</td></tr>"
    "<tr><td><b>Ctrl+Shift+E</b></td><td>Extract all pages</td></tr>"
    "<tr><td><b>Ctrl+P</b></td><td>Print</td></tr>"
    "<tr><td><b>C</b></td><td>Toggle Continuous scroll</td></tr>"
    "<tr><td><b>Ctrl+Shift+F</b></td><td>Fit page</td></tr>"
    "<tr><td><b>Ctrl+=</b> / <b>Ctrl+&minus;</b></td><td>Zoom in / out</td></tr>"
    "<tr><td><b>T</b></td><td>Translate mode</td></tr>"
    "<tr><td><b>F1</b></td><td>Show this help</td></tr></table>"
    "<h3>Mouse</h3><table cellspacing='6'>"
    "<tr><td><b>Ctrl+Scroll</b></td><td>Zoom in / out</td></tr>"
    "<tr><td><b>Ctrl+Drag</b></td><td>Select text to translate</td></tr>"
    "<tr><td><b>Scroll</b></td><td>Flip page</td></tr>"
    "<tr><td><b>Right-click thumbnail</b></td><td>Page options: Insert / Delete / Extract</td></tr>"
    "<tr><td><b>Right-click Translate</b></td><td>Reset translation consent</td></tr></table>";

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), documentWriter(&AnnotationManager::writeDocument),
      dialogs(std::make_unique<WindowDialogs>()), clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    editor = new PdfEditor(this);
    textSearch = new TextSearch(this);
    noticeTimer = new QTimer(this);
    noticeTimer->setObjectName(QStringLiteral("noticeTimer"));
    noticeTimer->setSingleShot(true);
    connect(noticeTimer, &QTimer::timeout, this, &MainWindow::onNoticeTimeout);
    fileWatcher = new QFileSystemWatcher(this);
    connect(fileWatcher, &QFileSystemWatcher::fileChanged, this, &MainWindow::onWatchedPathChanged);
    connect(fileWatcher, &QFileSystemWatcher::directoryChanged, this, &MainWindow::onWatchedPathChanged);

    menuBar()->hide();
    buildToolBar();
    buildShortcuts();
    buildWidgets();

    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &MainWindow::onTabClose);
    connect(sidePanel, &ThumbnailPanel::pageClicked, this, &MainWindow::onPageChanged);
    // The find bar shows the query whose hits it is about to count.
    connect(sidePanel, &ThumbnailPanel::searchRequested, findBar, &FindBar::showQuery);
    connect(sidePanel, &ThumbnailPanel::searchRequested, this, &MainWindow::onPanelSearchRequested);
    connect(textSearch, &TextSearch::found, sidePanel, &ThumbnailPanel::addSearchResult);
    connect(textSearch, &TextSearch::progress, sidePanel, &ThumbnailPanel::setSearchProgress);
    connect(textSearch, &TextSearch::searchComplete, sidePanel, &ThumbnailPanel::setSearchComplete);
    connect(sidePanel, &ThumbnailPanel::searchResultSelected, this, &MainWindow::onSearchResultSelected);
    connect(findBar, &FindBar::searchRequested, this, &MainWindow::onFindBarSearchRequested);
    connect(textSearch, &TextSearch::found, this, &MainWindow::onSearchFound);
    connect(textSearch, &TextSearch::searchComplete, this, &MainWindow::onSearchComplete);
    connect(findBar, &FindBar::navigateNext, this, &MainWindow::findNext);
    connect(findBar, &FindBar::navigatePrev, this, &MainWindow::findPrev);
    connect(findBar, &FindBar::clearSearchHighlights, this, &MainWindow::clearSearchHighlights);
    connect(sidePanel, &ThumbnailPanel::searchCleared, this, &MainWindow::onSearchCleared);
    connect(continuousView, &ContinuousView::pageChanged, this, &MainWindow::onContinuousPageChanged);
    connect(continuousView, &ContinuousView::zoomChanged, this, &MainWindow::onContinuousZoomChanged);
    connect(continuousView, &ContinuousView::textRegionSelected, this, &MainWindow::onTextRegionSelected);
    connectMarkup();
    connectComments();

    initServiceResources();
    setWindowIcon(QIcon(QStringLiteral(":/icons/Velmora.ico")));
    setAcceptDrops(true);
    applyTheme(false);
    statusHints = new QLabel(QStringLiteral("Ctrl+Scroll: Zoom  ·  Ctrl+Drag: Translate  ·  Scroll: Flip page  ·  "
                                            "Right-click thumbnail: Page options"));
    statusHints->setStyleSheet(QStringLiteral("color:#9CA3AF; font-size:10px; padding-right:8px;"));
    statusBar()->addPermanentWidget(statusHints);
    connect(statusBar(), &QStatusBar::messageChanged, this, &MainWindow::fitStatusHints);
    statusBar()->installEventFilter(this);
    statusBar()->showMessage(QStringLiteral("Velmora PDF  ·  Open a PDF to get started"));

    connectServices();
    connectPageOperations();

    settleTimer = new QTimer(this);
    settleTimer->setSingleShot(true);
    settleTimer->setInterval(kSettleMs);
    connect(settleTimer, &QTimer::timeout, this, &MainWindow::onSettleTimeout);
    diskHoldTimer = new QTimer(this);
    diskHoldTimer->setSingleShot(true);
    diskHoldTimer->setInterval(kDiskHoldMs);
    connect(diskHoldTimer, &QTimer::timeout, this, &MainWindow::onDiskHoldTimeout);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::onApplicationStateChanged);
}

MainWindow::~MainWindow()
{
    // The tab widget goes with the base class; it must not report tab changes to a window
    // that is half destroyed.
    disconnect(tabs, nullptr, this, nullptr);
    settleTimer->stop();
    diskHoldTimer->stop();
    // The popup is a top-level window with no parent; nothing else would ever free it.
    delete translationPopup;
    delete noteTip;   // a top-level tooltip without parent, likewise
    // Nothing may read the documents any more once their tabs go.
    sidePanel->clear();
    continuousView->clearDocument();
    // Tabs still open are torn down here, on the GUI thread, and their working copies
    // go with them, as they go with a tab closed: nothing opens them again.
    const QList<DocTab*> remaining = docTabs;
    // With page operations discarded still running, nothing here waits for the PDFium
    // mutex they hold (the renders of the tabs do): their documents close on the pool, or
    // with the process.
    const bool leaving = leavesDiscardedTasks();
    docTabs.clear();
    for (DocTab* tab : remaining) {
        disconnect(tab->pageReadyConnection);
        disconnect(tab->scrolledConnection);
        destroyTab(tab, workingCopyOf(tab), leaving);
    }
    // The page views are OpenGL widgets: they release their contexts while the window
    // they live in still exists, so the widget tree goes before the base class starts
    // taking the window down.
    container->removeEventFilter(this);
    tabs->tabBar()->removeEventFilter(this);
    for (FileChangedBar* bar : container->findChildren<FileChangedBar*>())
        bar->removeEventFilter(this);
    delete splitter;
    splitter = nullptr;
    tabs = nullptr;
    spareView = nullptr;   // a child of the tab widget
    findBar = nullptr;
    sidePanel = nullptr;
    continuousView = nullptr;
    // Editor tasks run on the pool with the editor's pointer. A merge dialog waits for its
    // merge when it goes, so the dialogs go first (they are children, which the base
    // class would only destroy after the editor).
    qDeleteAll(findChildren<MergeDialog*>(Qt::FindDirectChildrenOnly));
    waitForEditorTasks();
    // The wait cursor of each task whose result never came back to the window goes with it.
    for (qsizetype i = 0; i < runningTasks.size(); ++i)
        QGuiApplication::restoreOverrideCursor();
    runningTasks.clear();
    // Tasks the user discarded run on with the editor until the process ends.
    if (leaving)
        editor->setParent(QCoreApplication::instance());
    else
        delete editor;
    editor = nullptr;
}

void MainWindow::buildToolBar()
{
    QToolBar* bar = addToolBar(QStringLiteral("Actions"));
    bar->setObjectName(QStringLiteral("Actions"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);

    QAction* open = bar->addAction(QStringLiteral("Open"));
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open, &QAction::triggered, this, &MainWindow::onOpenFile);
    QAction* save = bar->addAction(QStringLiteral("Save"));
    save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    connect(save, &QAction::triggered, this, &MainWindow::onSaveFile);
    QAction* saveAs = bar->addAction(QStringLiteral("Save As"));
    // Help lists each key: bound by name, since a desktop Qt does not recognise leaves the
    // platform's standard keys (Save As among them) empty.
    saveAs->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    connect(saveAs, &QAction::triggered, this, &MainWindow::onSaveAsFile);
    bar->addSeparator();

    QAction* merge = bar->addAction(QStringLiteral("Merge PDFs"));
    merge->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    connect(merge, &QAction::triggered, this, &MainWindow::onMergeFiles);
    QAction* extractAll = bar->addAction(QStringLiteral("Extract All"));
    extractAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    connect(extractAll, &QAction::triggered, this, &MainWindow::onExtractAll);
    bar->addSeparator();
    QAction* sign = bar->addAction(QStringLiteral("Sign PDF…"));
    sign->setToolTip(QStringLiteral("Digitally sign this document with a certificate (.pfx/.p12)"));
    connect(sign, &QAction::triggered, this, &MainWindow::onSignPdf);
    // Shown exactly while a signature draft is placed.
    finalizeSignAction = bar->addAction(QStringLiteral("✔ Finalize Signature"));
    finalizeSignAction->setVisible(false);
    connect(finalizeSignAction, &QAction::triggered, this, &MainWindow::finalizeSignature);
    cancelSignAction = bar->addAction(QStringLiteral("✖ Cancel Signature"));
    cancelSignAction->setVisible(false);
    connect(cancelSignAction, &QAction::triggered, this, &MainWindow::cancelSignature);
    bar->addSeparator();
    QAction* print = bar->addAction(QStringLiteral("Print"));
    print->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    connect(print, &QAction::triggered, this, &MainWindow::onPrintFile);
    bar->addSeparator();

    continuousAction = bar->addAction(QStringLiteral("Continuous"));
    continuousAction->setCheckable(true);
    continuousAction->setShortcut(QKeySequence(QStringLiteral("C")));
    continuousAction->setToolTip(QStringLiteral("Continuous scroll — all pages in one strip  (C)"));
    connect(continuousAction, &QAction::toggled, this, &MainWindow::toggleContinuous);
    bar->addSeparator();

    QAction* fit = bar->addAction(QStringLiteral("Fit Page"));
    fit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    connect(fit, &QAction::triggered, this, &MainWindow::fitPage);
    bar->addSeparator();

    auto* minus = new QToolButton(bar);
    minus->setText(QStringLiteral("−"));
    minus->setToolTip(QStringLiteral("Zoom out  (Ctrl+−)"));
    connect(minus, &QToolButton::clicked, this, &MainWindow::zoomOut);
    bar->addWidget(minus);
    zoomEdit = new QLineEdit(QStringLiteral("100%"), bar);
    zoomEdit->setFixedWidth(54);
    zoomEdit->setAlignment(Qt::AlignCenter);
    zoomEdit->setStyleSheet(QStringLiteral("QLineEdit { background:#F1F5F9; color:#0F172A; border:1px solid #CBD5E1; "
                                           "border-radius:3px; padding:1px 4px; font-size:11px; }"));
    zoomEdit->setToolTip(QStringLiteral("Zoom level — type a value and press Enter  (e.g. 150%)"));
    connect(zoomEdit, &QLineEdit::editingFinished, this, &MainWindow::onZoomEditFinished);
    bar->addWidget(zoomEdit);
    auto* plus = new QToolButton(bar);
    plus->setText(QStringLiteral("+"));
    plus->setToolTip(QStringLiteral("Zoom in  (Ctrl+=)"));
    connect(plus, &QToolButton::clicked, this, &MainWindow::zoomIn);
    bar->addWidget(plus);
    bar->addSeparator();

    darkModeAction = bar->addAction(QStringLiteral("Dark Mode"));
    darkModeAction->setCheckable(true);
    connect(darkModeAction, &QAction::toggled, this, &MainWindow::applyTheme);
    bar->addSeparator();
    QAction* about = bar->addAction(QStringLiteral("About"));
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
    bar->addSeparator();

    translateAction = bar->addAction(QStringLiteral("Translate"));
    translateAction->setShortcut(QKeySequence(QStringLiteral("T")));
    translateAction->setToolTip(
        QStringLiteral("Enable Google Translate — hold Ctrl and drag over text to select & translate\n"
                       "Works in both Single and Continuous modes\nRight-click to reset consent"));
    connect(translateAction, &QAction::triggered, this, &MainWindow::enableTranslation);
    if (QWidget* button = bar->widgetForAction(translateAction)) {
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, &MainWindow::showTranslateMenu);
    }
    bar->addSeparator();

    QAction* help = bar->addAction(QStringLiteral("Help"));
    help->setShortcut(QKeySequence(QStringLiteral("F1")));
    help->setToolTip(QStringLiteral("Show all keyboard shortcuts and usage instructions  (F1)"));
    connect(help, &QAction::triggered, this, &MainWindow::showHelp);
}

void MainWindow::buildShortcuts()
{
    // The Delete key acts on a selected annotation; without a selection it does nothing.
    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    del->setContext(Qt::WindowShortcut);
    connect(del, &QShortcut::activated, this, &MainWindow::onDeleteShortcut);

    const auto addWindowAction = [this](const QList<QKeySequence>& keys, void (MainWindow::*slot)()) {
        auto* action = new QAction(this);
        // A key bound twice to one action reads as ambiguous and triggers nothing.
        QList<QKeySequence> distinct;
        for (const QKeySequence& key : keys)
            if (!key.isEmpty() && !distinct.contains(key))
                distinct << key;
        action->setShortcuts(distinct);
        action->setShortcutContext(Qt::ApplicationShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, slot);
    };
    addWindowAction({QKeySequence(QStringLiteral("Ctrl+F"))}, &MainWindow::onFindShortcut);
    // The zoom keys of Help and of the buttons' tooltips, with the platform's own.
    addWindowAction({QKeySequence(QStringLiteral("Ctrl+=")), QKeySequence(QStringLiteral("Ctrl++")),
                     QKeySequence(QKeySequence::ZoomIn)},
                    &MainWindow::zoomIn);
    addWindowAction({QKeySequence(QStringLiteral("Ctrl+-")), QKeySequence(QKeySequence::ZoomOut)},
                    &MainWindow::zoomOut);
    addWindowAction({QKeySequence(Qt::Key_Escape)}, &MainWindow::onEscapeShortcut);
    addWindowAction({QKeySequence(Qt::Key_F3)}, &MainWindow::onFindNextShortcut);
    addWindowAction({QKeySequence(QStringLiteral("Shift+F3")), QKeySequence(QStringLiteral("Ctrl+Shift+F3"))},
                    &MainWindow::onFindPrevShortcut);

    const auto addPageKey = [this](Qt::Key key, void (MainWindow::*slot)()) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    addPageKey(Qt::Key_PageDown, &MainWindow::onPageDownShortcut);
    addPageKey(Qt::Key_PageUp, &MainWindow::onPageUpShortcut);
    addPageKey(Qt::Key_Home, &MainWindow::onHomeShortcut);
    addPageKey(Qt::Key_End, &MainWindow::onEndShortcut);

    // The tab widget steps through its tabs on these keys only while the focus is inside
    // it; the find bar and the side panel lie outside it.
    const auto addTabStep = [this](const QList<QKeySequence>& keys, int step) {
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, step] { stepTab(step); });
        }
    };
    addTabStep({QKeySequence(Qt::CTRL | Qt::Key_Tab)}, 1);
    addTabStep({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)}, -1);
}

void MainWindow::stepTab(int step)
{
    const int count = tabs->count();
    if (count < 2)
        return;
    tabs->setCurrentIndex((tabs->currentIndex() + step % count + count) % count);
}

void MainWindow::buildWidgets()
{
    splitter = new QSplitter(Qt::Horizontal, this);
    sidePanel = new ThumbnailPanel(splitter);
    sidePanel->setMinimumWidth(220);

    container = new QWidget(splitter);
    tabs = new QTabWidget(container);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    tabs->setDocumentMode(true);
    tabs->setElideMode(Qt::ElideRight);
    tabs->tabBar()->setAutoHide(false);
    tabs->addTab(new PdfView(tabs), QStringLiteral("Welcome"));

    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs);
    // The strip lies over the pages area rather than taking its place: the page views stay
    // shown beneath it, since an OpenGL view hidden while no other one is shown comes back
    // composited from a stale texture (the window's own contents, upside down).
    continuousView = new ContinuousView(container);
    continuousView->hide();
    continuousView->viewport()->installEventFilter(this);

    splitter->addWidget(sidePanel);
    splitter->addWidget(container);
    splitter->setSizes({180, 820});
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    findBar = new FindBar(container);
    findBar->hide();
    container->installEventFilter(this);
    tabs->tabBar()->installEventFilter(this);
}

QAction* MainWindow::actionNamed(const QString& text) const
{
    const QList<QToolBar*> bars = findChildren<QToolBar*>();
    for (QToolBar* bar : bars)
        for (QAction* action : bar->actions())
            if (action->text() == text)
                return action;
    return nullptr;
}

void MainWindow::setDialogs(std::unique_ptr<WindowDialogs> replacement)
{
    dialogs = std::move(replacement);
}

void MainWindow::setClock(std::function<qint64()> nowMs)
{
    clock = std::move(nowMs);
}

QPoint MainWindow::findBarPosition(int containerWidth, int documentTop, QSize barHint)
{
    const int x = std::max(0, containerWidth - barHint.width() - 8);
    return QPoint(x, std::max(0, documentTop) + 4);
}

int MainWindow::documentTop() const
{
    int top = tabs->geometry().top() + tabs->tabBar()->geometry().bottom() + 1;
    if (DocTab* tab = currentTab(); tab && tab->changedBar && !tab->changedBar->isHidden())
        top += tab->changedBar->height();
    return top;
}

void MainWindow::placeContinuousView()
{
    const int top = documentTop();
    continuousView->setGeometry(0, top, container->width(), std::max(0, container->height() - top));
}

void MainWindow::placeFindBar(bool resize)
{
    auto* parent = qobject_cast<QWidget*>(findBar->parent());
    if (!parent)
        return;
    findBar->move(findBarPosition(parent->width(), documentTop(), findBar->sizeHint()));
    if (resize)
        findBar->resize(findBar->sizeHint());
    findBar->raise();
}

void MainWindow::placeOverDocument()
{
    if (continuousMode && continuousView)
        placeContinuousView();
    if (findBar && findBar->isVisible())
        placeFindBar(false);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The tab bar and a tab's changed-on-disk bar make the document area's top.
    const bool makesTop = qobject_cast<FileChangedBar*>(watched)
                          || (qobject_cast<QTabBar*>(watched) && watched->parent() == tabs);
    if (makesTop && (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize
                     || event->type() == QEvent::Move))
        placeOverDocument();
    if (watched == statusBar() && event->type() == QEvent::Resize)
        fitStatusHints();
    if (findBar && watched == findBar->parent() && event->type() == QEvent::Resize && findBar->isVisible())
        placeFindBar(false);
    if (watched == container && event->type() == QEvent::Resize && continuousView && continuousView->isVisible())
        placeContinuousView();
    if (event->type() == QEvent::MouseButtonPress && continuousView && watched == continuousView->viewport()) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && !(press->modifiers() & Qt::ControlModifier))
            tellMarkupNeedsSingleView();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::fitStatusHints()
{
    // The hints give way to a message that needs their room, whole: a sentence cut short
    // may lose what matters most, the name of the file it is about.
    if (!statusHints)
        return;
    const QString text = statusBar()->currentMessage();
    constexpr int kMessageMargins = 24;
    const int needed = statusBar()->fontMetrics().horizontalAdvance(text) + kMessageMargins;
    statusHints->setVisible(text.isEmpty() || needed + statusHints->sizeHint().width() <= statusBar()->width());
}

bool MainWindow::event(QEvent* event)
{
    // Shortcuts are looked up before the focused widget sees its key: a list or tree
    // moves its own current item with these keys, and the page shortcuts would take them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool pageKey = key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown
                             || key->key() == Qt::Key_Home || key->key() == Qt::Key_End;
        if (pageKey && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
            && qobject_cast<QAbstractItemView*>(QApplication::focusWidget())) {
            event->accept();
            return true;
        }
    }
    return QMainWindow::event(event);
}

void MainWindow::onFindShortcut()
{
    if (!findBar)
        return;
    placeFindBar(true);
    findBar->showAndFocus();
}

void MainWindow::onEscapeShortcut()
{
    if (findBar && findBar->isVisible()) {
        findBar->closeBar();
        return;
    }
    if (DocTab* tab = currentTab(); tab && tab->view)
        tab->view->setTool(0);
    sidePanel->setActiveTool(0);
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
}

void MainWindow::showHelp()
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Help — Shortcuts & Instructions"),
                    QString::fromUtf8(kHelpText), QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    dialogs->exec(&box);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
            openFile(path);
    }
}
