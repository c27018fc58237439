/*
 * Builds the side pane and binds it to one document at a time. setDocument() cuts the old pool's
 * connections, connects the new pool, empties the rows, retires the old builds and starts new ones
 * under a fresh token; clear() undoes the binding. Two guards keep late results out: images carry
 * the binding number under which their connection was made, and background builds hold a token
 * that is closed on unbinding, next to generation counters. The setters for search results and
 * progress pass straight through to the search page, and its signals are relayed outward. The
 * functions here belong on the GUI thread.
 */
#include "ThumbnailPanel.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "BookmarkTreeWidget.h"
#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "SearchPanel.h"
#include "ThumbnailRenderPool.h"
#include "ThumbnailWorker.h"

// Creates and wires the widgets without touching a document, so the panel can be shown before the
// first setDocument().
ThumbnailPanel::ThumbnailPanel(QWidget* parent) : QWidget(parent)
{
    thumbnailList = new QListWidget(this);
    thumbnailList->setObjectName(QStringLiteral("thumbnailList"));
    thumbnailList->setViewMode(QListView::IconMode);
    thumbnailList->setIconSize(QSize(110, 150));
    thumbnailList->setResizeMode(QListView::Adjust);
    thumbnailList->setSpacing(2);
    QFont listFont = thumbnailList->font();
    listFont.setPointSize(8);
    thumbnailList->setFont(listFont);
    thumbnailList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    thumbnailList->setDragEnabled(true);
    thumbnailList->setAcceptDrops(true);
    thumbnailList->setDropIndicatorShown(true);
    thumbnailList->setDragDropMode(QAbstractItemView::InternalMove);
    thumbnailList->setDefaultDropAction(Qt::MoveAction);
    // With this policy a right click emits customContextMenuRequested, which showThumbnailMenu()
    // handles.
    thumbnailList->setContextMenuPolicy(Qt::CustomContextMenu);
    // A drop on empty space would move the dragged pages to the end of the document.
    thumbnailList->viewport()->installEventFilter(this);
    connect(thumbnailList, &QWidget::customContextMenuRequested, this, &ThumbnailPanel::showThumbnailMenu);
    connect(thumbnailList, &QListWidget::itemClicked, this, &ThumbnailPanel::onThumbnailClicked);

    bookmarkTree = new BookmarkTreeWidget(this);
    bookmarkTree->setObjectName(QStringLiteral("bookmarkTree"));
    bookmarkTree->setHeaderHidden(true);
    bookmarkTree->setRootIsDecorated(true);
    bookmarkTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    bookmarkTree->setDragEnabled(true);
    bookmarkTree->setAcceptDrops(true);
    bookmarkTree->setDropIndicatorShown(true);
    bookmarkTree->setDragDropMode(QAbstractItemView::InternalMove);
    bookmarkTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bookmarkTree, &QTreeWidget::itemClicked, this, &ThumbnailPanel::onBookmarkClicked);
    connect(bookmarkTree, &QWidget::customContextMenuRequested, this, &ThumbnailPanel::showTreeMenu);

    // The page-text tree is on no page: it stays hidden and out of the focus chain.
    contentTree = new BookmarkTreeWidget(this);
    contentTree->setObjectName(QStringLiteral("contentTree"));
    contentTree->setHeaderHidden(true);
    contentTree->setRootIsDecorated(false);
    contentTree->setDragEnabled(true);
    contentTree->setAcceptDrops(true);
    contentTree->setDropIndicatorShown(true);
    contentTree->setDragDropMode(QAbstractItemView::InternalMove);
    contentTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    contentTree->setFocusPolicy(Qt::NoFocus);
    contentTree->hide();
    connect(contentTree, &QTreeWidget::itemClicked, this, &ThumbnailPanel::onContentClicked);
    auto* copy = new QShortcut(QKeySequence::Copy, contentTree);
    // Limits the shortcut to the moments when this tree itself has the focus; the default
    // window-wide context could compete with Copy in other widgets.
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &ThumbnailPanel::copyContentSelection);
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, contentTree);
    selectAll->setContext(Qt::WidgetShortcut);
    connect(selectAll, &QShortcut::activated, contentTree, &QTreeWidget::selectAll);

    propertiesTree = new QTreeWidget(this);
    propertiesTree->setObjectName(QStringLiteral("propertiesTree"));
    propertiesTree->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    propertiesTree->setRootIsDecorated(false);
    propertiesTree->setSelectionMode(QAbstractItemView::SingleSelection);
    propertiesTree->header()->setStretchLastSection(true);
    propertiesTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    searchPanel = new SearchPanel(this);

    QPushButton* thumbnailsButton = makeTabButton(QStringLiteral("Thumbnails"));
    QPushButton* bookmarksButton = makeTabButton(QStringLiteral("Bookmarks"));
    QPushButton* commentsButton = makeTabButton(QStringLiteral("Comments"));
    QPushButton* propertiesButton = makeTabButton(QStringLiteral("Properties"));
    QPushButton* searchButton = makeTabButton(QStringLiteral("Search"));
    thumbnailsButton->setChecked(true);
    tabGroup = new QButtonGroup(this);
    tabGroup->setExclusive(true);
    // The button ids are the Tab values, and idClicked hands them unchanged to the stack as page
    // indexes.
    tabGroup->addButton(thumbnailsButton, ThumbnailsTab);
    tabGroup->addButton(bookmarksButton, BookmarksTab);
    tabGroup->addButton(commentsButton, CommentsTab);
    tabGroup->addButton(propertiesButton, PropertiesTab);
    tabGroup->addButton(searchButton, SearchTab);

    // Widgets created without a parent from here on get one when they go into a layout installed
    // on a widget, or into the stack, which then owns them.
    auto* tabBar = new QWidget;
    auto* tabLayout = new QGridLayout(tabBar);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(1);
    tabLayout->setColumnStretch(0, 1);
    tabLayout->setColumnStretch(1, 1);
    tabLayout->addWidget(thumbnailsButton, 0, 0);
    tabLayout->addWidget(bookmarksButton, 0, 1);
    tabLayout->addWidget(commentsButton, 1, 0);
    tabLayout->addWidget(propertiesButton, 1, 1);
    tabLayout->addWidget(searchButton, 2, 0, 1, 2);

    commentsPage = new QWidget;
    auto* commentsLayout = new QVBoxLayout(commentsPage);
    commentsLayout->setContentsMargins(4, 4, 4, 4);
    commentsLayout->setSpacing(4);
    QWidget* toolGrid = buildToolGrid();
    QWidget* styleRow = buildStyleRow();
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    commentList = new QListWidget;
    commentList->setObjectName(QStringLiteral("commentList"));
    connect(commentList, &QListWidget::itemClicked, this, &ThumbnailPanel::onCommentClicked);
    commentsLayout->addWidget(toolGrid, 0);
    commentsLayout->addWidget(styleRow, 0);
    commentsLayout->addWidget(separator, 0);
    commentsLayout->addWidget(commentList, 1);

    pageStack = new QStackedWidget;
    // The order of these calls must follow the Tab enum: a click on Properties sends id 3, and
    // propertiesTree is added fourth, at index 3. A page inserted in between would shift the ones
    // behind it away from their buttons.
    pageStack->addWidget(thumbnailList);
    pageStack->addWidget(bookmarkTree);
    pageStack->addWidget(commentsPage);
    pageStack->addWidget(propertiesTree);
    pageStack->addWidget(searchPanel);

    // Slots run in the order they were connected, so the page has already been switched when
    // onTabClicked() does its work for it.
    connect(tabGroup, &QButtonGroup::idClicked, pageStack, &QStackedWidget::setCurrentIndex);
    connect(tabGroup, &QButtonGroup::idClicked, this, &ThumbnailPanel::onTabClicked);

    connect(searchPanel, &SearchPanel::searchRequested, this, &ThumbnailPanel::searchRequested);
    connect(searchPanel, &SearchPanel::resultSelected, this, &ThumbnailPanel::searchResultSelected);
    connect(searchPanel, &SearchPanel::searchCleared, this, &ThumbnailPanel::searchCleared);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabBar, 0);
    layout->addWidget(pageStack, 1);

    // The order is read once the drop has finished. The list moves each selected row on
    // its own, so the rows moved by one drop start one report, not one each.
    connect(thumbnailList->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        // Dropping three rows gives three moves: the first sets the flag and the timer, the other
        // two return here. The flag must be false again before a later drop can be reported.
        if (reorderPending)
            return;
        reorderPending = true;
        QTimer::singleShot(0, this, &ThumbnailPanel::emitPagesReordered);
    });

    // These are assigned callables, not connections, so Qt does not remove them with the panel;
    // the trees are its descendants and do not outlive it.
    bookmarkTree->reordered = [this] { emitBookmarksReordered(); };
    contentTree->reordered = [this] { emitContentReordered(); };
}

// The builds are given a raw pointer to the panel, so the token has to be closed while the members
// still exist.
ThumbnailPanel::~ThumbnailPanel()
{
    invalidateBuilds();
    disconnectPool();
    // The scroll bar is deleted later, by the QWidget destructor, when the panel's own members are
    // gone; a value change at that point must not reach the lambda.
    QObject::disconnect(scrollConnection);
}

QPushButton* ThumbnailPanel::makeTabButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    button->setObjectName(QStringLiteral("sidebarTab"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(26);
    return button;
}

// Leaves the rows alone and makes no new token: background reading can resume only after
// setDocument() has bound again. Without a token only the counters move, so repeated calls do no
// harm.
void ThumbnailPanel::invalidateBuilds()
{
    // The counters advance before the lock is taken, so that a build comparing its generation can
    // give up early and shorten the wait.
    ++contentGeneration;
    ++bookmarkGeneration;
    ++propertiesGeneration;
    if (documentToken) {
        // Waits for a build inside its PDFium section; afterwards none starts another.
        const QMutexLocker section(&documentToken->inUse);
        documentToken->open = false;
    }
    // The locker's block has to end first, since this may release the last share of the token and
    // its mutex with it. A build still running holds a share of its own and finds open false.
    documentToken.reset();
}

void ThumbnailPanel::disconnectPool()
{
    // Disconnecting stops new images, while the changed number rejects those already posted.
    ++thumbnailBinding;
    QObject::disconnect(poolConnection);
    poolConnection = {};
    for (const QMetaObject::Connection& c : std::as_const(workerConnections))
        QObject::disconnect(c);
    workerConnections.clear();
}

// Expects disconnectPool() to have run before. Otherwise the old pool connection stays active with
// its handle overwritten, and images arrive twice.
void ThumbnailPanel::connectPool(ThumbnailRenderPool* pool)
{
    // Images already queued when the binding changes still arrive; the binding number
    // they carry tells them apart.
    const int binding = thumbnailBinding;
    poolConnection = connect(pool, &ThumbnailRenderPool::thumbnailReady, this,
                             [this, binding](int page, const QImage& image) {
                                 // The first bind captures 1; a re-bind raises thumbnailBinding to
                                 // 2, so an image posted under 1 fails this test and is dropped.
                                 if (binding == thumbnailBinding)
                                     receiveThumbnail(page, image, "ThumbnailRenderPool");
                             });
    if (poolConnection)
        qDebug() << "[perf] thumb pool connected ok isOpen=" << (pool->isOpen() ? "true" : "false")
                 << "pool=" << static_cast<const void*>(pool) << "panel=" << static_cast<const void*>(this);
    else
        qDebug() << "[perf] thumb pool CONNECT FAILED";
    const QList<ThumbnailWorker*> workers = pool->workers();
    // The workers are taken as they are at this moment; one added to the pool later is not
    // connected until the next bind.
    for (ThumbnailWorker* worker : workers) {
        workerConnections.append(connect(worker, &ThumbnailWorker::thumbnailReady, this,
                                         [this, binding](int page, const QImage& image) {
                                             if (binding == thumbnailBinding)
                                                 receiveThumbnail(page, image, "ThumbnailWorker");
                                         }));
    }
    qDebug() << "[perf] thumb direct worker conn n=" << workers.size();
}

// A repeated call with the same three pointers keeps the filled list. After an in-place reopen the
// pointers can be the same and the rows still there, so the caller must pass force; without it
// this returns early and no token replaces the one stopBuilds() closed.
void ThumbnailPanel::setDocument(PdfDocument* newDocument, PdfRenderer* newRenderer,
                                 ThumbnailRenderPool* pool, bool force)
{
    if (!force && newDocument == document && newRenderer == renderer && pool == thumbnailPool.data()
        && thumbnailList->count() > 0)
        return;

    document = newDocument;
    // Must come before the next step and connectPool(): pending images are told apart by their
    // stored binding, and the new connections have to capture the advanced number.
    disconnectPool();
    dropStalePendingThumbnails();
    renderer = newRenderer;
    thumbnailPool = pool;
    if (pool)
        connectPool(pool);

    thumbnailList->clear();
    currentPage = -1;
    invalidateBuilds();
    contentTree->clear();
    propertiesTree->clear();

    // A null document or renderer ends here with an empty thumbnail list and no token, so no build
    // is started.
    if (!document || !renderer)
        return;
    // Each bind gets its own token instead of reopening the last one, because an old build may
    // still hold that one and would carry on reading.
    documentToken = std::make_shared<DocumentToken>();
    documentToken->handle = document->handle();

    fillThumbnailList();

    // Without this, every re-bind would add another connection and each scroll step would request
    // the same thumbnails several times.
    QObject::disconnect(scrollConnection);
    scrollConnection = connect(thumbnailList->verticalScrollBar(), &QScrollBar::valueChanged, this,
                               [this] { requestVisibleThumbnails(); });
    QTimer::singleShot(0, this, &ThumbnailPanel::requestVisibleThumbnails);

    buildBookmarks();
    // Properties are read at once only if their tab is showing; otherwise the tree stays empty and
    // onTabClicked() starts the read.
    if (pageStack->currentIndex() == PropertiesTab)
        buildProperties();
}

void ThumbnailPanel::clear()
{
    // Cut first, because emptying the list can move the scroll bar and would request thumbnails in
    // the middle of the unbinding.
    QObject::disconnect(scrollConnection);
    scrollConnection = {};
    document = nullptr;
    renderer = nullptr;
    // The pool may die with its tab right after this: nothing may reach it any more.
    disconnectPool();
    thumbnailPool = nullptr;
    thumbnailList->clear();
    pendingThumbnails.clear();
    bookmarkTree->clear();
    invalidateBuilds();
    contentTree->clear();
    propertiesTree->clear();
    currentPage = -1;
    annotationManager = nullptr;
    annotationPageCount = 0;
}

// The document pointer, rows and pool connections stay as they are. The null test matters while
// nothing is bound: a null argument would otherwise equal the null document.
void ThumbnailPanel::stopBuilds(const PdfDocument* closing)
{
    if (closing && closing == document)
        invalidateBuilds();
}

// Moves the highlight from the old page's row to the new one. A page outside the list is still
// remembered and passed to the bookmarks, but nothing is highlighted or scrolled.
void ThumbnailPanel::setCurrentPage(int pageIndex)
{
    const int rows = thumbnailList->count();
    // The row showing the page: its own while the list is in the document's order, else
    // (a dropped reorder still running) wherever the page was dropped.
    const auto rowOf = [this, rows](int page) {
        if (page < 0 || page >= rows)
            return -1;
        // The quick case is a row that holds its own page number. If page 0 was dropped behind
        // page 2, the rows hold 1, 2, 0: row 0 fails this test and the loop below finds page 0 in
        // row 2.
        if (thumbnailList->item(page)->data(Qt::UserRole).toInt() == page)
            return page;
        for (int row = 0; row < rows; ++row)
            if (thumbnailList->item(row)->data(Qt::UserRole).toInt() == page)
                return row;
        return page;
    };
    // After a reorder the old highlight may sit on the row that now holds the page or on the row
    // of that index, so both are reset. With no current page both values are -1 and skipped.
    for (int row : {rowOf(currentPage), currentPage})
        if (row >= 0 && row < rows)
            thumbnailList->item(row)->setData(Qt::BackgroundRole, QBrush(Qt::transparent));
    currentPage = pageIndex;
    if (const int row = rowOf(pageIndex); row >= 0) {
        QListWidgetItem* item = thumbnailList->item(row);
        item->setData(Qt::BackgroundRole, QBrush(QColor(37, 99, 235, 90)));
        thumbnailList->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        // Requested explicitly because the scroll may leave the bar where it was, and then no
        // valueChanged is emitted.
        QTimer::singleShot(0, this, &ThumbnailPanel::requestVisibleThumbnails);
    }
    syncBookmarkToPage(pageIndex);
}

// The manager is borrowed and is forgotten by clear(). setDocument() does not touch it, so binding
// another document needs its own call here.
void ThumbnailPanel::setAnnotationManager(AnnotationManager* manager, int pageCount)
{
    annotationManager = manager;
    annotationPageCount = pageCount;
}

void ThumbnailPanel::addSearchResult(const SearchResult& result)
{
    searchPanel->addResult(result);
}

void ThumbnailPanel::clearSearchResults()
{
    searchPanel->clearResults();
}

void ThumbnailPanel::setSearchProgress(int pagesScanned, int totalPages)
{
    searchPanel->setSearchProgress(pagesScanned, totalPages);
}

void ThumbnailPanel::setSearchComplete(int total)
{
    searchPanel->setSearchComplete(total);
}

void ThumbnailPanel::showSearchTab()
{
    // setChecked() does not emit idClicked, so the page switch and the focus that a click would
    // bring are done by hand.
    tabGroup->button(SearchTab)->setChecked(true);
    pageStack->setCurrentIndex(SearchTab);
    searchPanel->focusQuery();
}

void ThumbnailPanel::onTabClicked(int id)
{
    switch (id) {
    case CommentsTab:
        // The comment list is filled from outside through setComments(), so each click on the tab
        // asks for it again.
        emit requestComments();
        break;
    case PropertiesTab:
        // An empty tree means nothing has been filled in since the last bind or clear, as both
        // empty it; a filled one is kept.
        if (propertiesTree->topLevelItemCount() == 0 && document && document->handle())
            buildProperties();
        break;
    case SearchTab:
        searchPanel->focusQuery();
        break;
    default:
        break;
    }
}

void ThumbnailPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A larger panel can uncover rows without moving the scroll bar, so the scroll connection
    // alone would miss them.
    QTimer::singleShot(0, this, &ThumbnailPanel::requestVisibleThumbnails);
}
