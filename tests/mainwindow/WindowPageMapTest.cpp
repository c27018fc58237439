// A page operation's result moves pages: what the user sees, has selected and draws
// follows them. Each case runs the window through the user's steps, saves, and reads the
// saved file back with qpdf and pdftotext.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "DocumentWrite.h"
#include "MarkupToolId.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

QAction* entryNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

void deletePageFromMenu(WindowFixture& f, int pageIndex)
{
    f.dialogs().answers = {QMessageBox::Yes};
    f.dialogs().menuAnswer = [](QMenu* menu) { return entryNamed(menu, QStringLiteral("Delete Page…")); };
    f.window().onPageContextMenu(pageIndex, QPoint(100, 100));
    f.dialogs().menuAnswer = nullptr;
}

// The square annotations of each page of a saved file, in page order, as qpdf reads them:
// each one's stroke colour as "r,g,b" (components 0 or 1).
QList<QStringList> squareColoursByPage(const QString& path)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=pages"),
                                        QStringLiteral("--json-key=qpdf"), path});
    if (!qpdf.waitForFinished(kWaitMs))
        return {};
    const QJsonObject json = QJsonDocument::fromJson(qpdf.readAllStandardOutput()).object();
    const QJsonObject objects = json.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    const auto resolve = [&objects](const QJsonValue& value) {
        if (value.isString() && value.toString().endsWith(QStringLiteral(" R")))
            return objects.value(QStringLiteral("obj:") + value.toString()).toObject().value(QStringLiteral("value"));
        return value;
    };
    QList<QStringList> pages;
    for (const QJsonValue& page : json.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject dict = resolve(page.toObject().value(QStringLiteral("object"))).toObject();
        QStringList colours;
        for (const QJsonValue& ref : resolve(dict.value(QStringLiteral("/Annots"))).toArray()) {
            const QJsonObject annot = resolve(ref).toObject();
            if (annot.value(QStringLiteral("/Subtype")).toString() != QStringLiteral("/Square"))
                continue;
            QStringList parts;
            for (const QJsonValue& c : resolve(annot.value(QStringLiteral("/C"))).toArray())
                parts << QString::number(qRound(c.toDouble()));
            colours << parts.join(QLatin1Char(','));
        }
        pages << colours;
    }
    return pages;
}

// Three Letter pages, each headed "Page N".
void addThreeLabelledPages(PdfBuilder& b)
{
    b.addPages(3, 612, 792);
    for (int page = 0; page < 3; ++page)
        b.addText(page, 72, 720, QStringLiteral("Page %1").arg(page + 1));
}

// Three pages "Page N"; a red square on page 2 and a blue one on page 3 at the same place.
QByteArray redAndBlueSquares()
{
    PdfBuilder b;
    addThreeLabelledPages(b);
    b.addAnnotation(1, FPDF_ANNOT_SQUARE, QRectF(100, 300, 200, 150), {}, Qt::red);
    b.addAnnotation(2, FPDF_ANNOT_SQUARE, QRectF(100, 300, 200, 150), {}, Qt::blue);
    return b.bytes();
}

void showPage(WindowFixture& f, DocTab* tab, int page)
{
    f.window().onPageChanged(page);
    f.now() += 1000;
    f.window().onSettleTimeout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->view->currentPage() == page; }, kWaitMs));
    ASSERT_TRUE(f.waitForPage(page));
}

}  // namespace

// The red square is selected; page 1 is deleted, so that the blue square now sits at the
// index the red one had. Delete removes the red square, the one the user picked, and the
// saved file keeps the blue one.
TEST(WindowPageMap, TheSelectionFollowsItsAnnotationThroughAPageDelete)
{
    struct Case {
        const char* name;
        bool drawnHere;   // drawn in the window (unique id) or made by another program
    };
    const Case cases[] = {{"another program's squares", false}, {"squares drawn in the window", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        w.resize(1000, 900);
        w.show();
        PdfBuilder plain;
        addThreeLabelledPages(plain);
        const QString path = f.writePdf("s.pdf", c.drawnHere ? plain.bytes() : redAndBlueSquares());
        DocTab* tab = f.openAndWait(path);
        ASSERT_TRUE(tab);
        if (c.drawnHere) {
            const struct { int page; QColor colour; } marks[] = {{1, Qt::red}, {2, Qt::blue}};
            for (const auto& mark : marks) {
                showPage(f, tab, mark.page);
                w.onAnnotStyleChanged(mark.colour, 2, false, 0);
                drawRectangle(f, tab, {100, 442}, {300, 642});
            }
        }
        showPage(f, tab, 1);
        const QList<AnnotInfo> onPage = annotsNow(w, tab, 1);
        ASSERT_EQ(onPage.size(), 1);
        emit f.window().sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
        emit tab->view->annotationPickRequested(1, onPage.first().rect.center());
        ASSERT_EQ(w.selectedAnnotationPage(), 1);

        deletePageFromMenu(f, 0);
        ASSERT_TRUE(waitForIdleTabs(f));
        ASSERT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 3"));
        // The reader still reads page "Page 2", now first, with its square selected.
        EXPECT_EQ(tab->currentPage, 0);
        EXPECT_EQ(tab->view->currentPage(), 0);
        EXPECT_EQ(w.selectedAnnotationPage(), 0);

        w.onDeleteShortcut();
        ASSERT_TRUE(editsWritten(w, tab));
        w.onSaveFile();
        ASSERT_FALSE(tab->modified);
        EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 2|Page 3"));
        EXPECT_EQ(squareColoursByPage(path), (QList<QStringList>{{}, {QStringLiteral("0,0,1")}}));
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    }
}

// A click that cannot be answered while a task holds the document still ends the
// selection before it: Delete afterwards removes nothing.
TEST(WindowPageMap, APickRefusedDuringATaskDisarmsTheSelection)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf("p.pdf", redAndBlueSquares());
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    showPage(f, tab, 1);
    emit f.window().sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
    emit tab->view->annotationPickRequested(1, annotsNow(w, tab, 1).first().rect.center());
    ASSERT_EQ(w.selectedAnnotationPage(), 1);

    QSemaphore gate;
    w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    tab->modified = true;   // the reorder writes the document for the editor first
    w.onPagesReordered({0, 2, 1});
    ASSERT_EQ(tab->editsInFlight, 1);
    tab->annotCache.remove(0);
    emit tab->view->annotationPickRequested(0, QPointF(10, 10));
    EXPECT_EQ(w.selectedAnnotationPage(), -1);
    gate.release(10);
    ASSERT_TRUE(waitForIdleTabs(f));
    w.setDocumentWriter({});

    w.onDeleteShortcut();
    w.onSaveFile();
    EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 1|Page 3|Page 2"));
    EXPECT_EQ(squareColoursByPage(path),
              (QList<QStringList>{{}, {QStringLiteral("0,0,1")}, {QStringLiteral("1,0,0")}}));
}

// A rectangle drawn the moment a reorder is adopted, before the view has the page's new
// image, lands on the page the user drew on: the view shows it under its new index.
TEST(WindowPageMap, ARectangleDrawnRightAfterAReorderLandsOnThePageShown)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.resize(1000, 900);
    w.show();
    const QString path = f.writePdf("d.pdf", PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    showPage(f, tab, 0);

    // At the adoption no image of the reopened file has reached the view yet (it comes
    // through the event loop): the view's own page is the one the rectangle goes to. The
    // rectangle is drawn from the event loop right after.
    bool drawn = false;
    int viewPageAtAdoption = -1;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& text) {
        if (drawn || !text.startsWith(QStringLiteral("Edited")))
            return;
        drawn = true;
        viewPageAtAdoption = tab->view->currentPage();
        QTimer::singleShot(0, &w, [&] { drawRectangle(f, tab, {100, 100}, {250, 200}); });
    });
    w.onPagesReordered({1, 2, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn && tab->modified && tab->editsInFlight == 0; }, kWaitMs));
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_EQ(viewPageAtAdoption, 2);
    EXPECT_EQ(tab->currentPage, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return annotsNow(w, tab, 2).size() == 1; }, kWaitMs));

    w.onSaveFile();
    ASSERT_FALSE(tab->modified);
    EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 2|Page 3|Page 1"));
    EXPECT_EQ(squareColoursByPage(path).value(2).size(), 1);
    EXPECT_EQ(squareColoursByPage(path).value(0).size() + squareColoursByPage(path).value(1).size(), 0);
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    // Kept to look at: the window on the saved file's page, and poppler's drawing of it.
    ASSERT_TRUE(f.waitForPage(2));
    w.repaint();
    QCoreApplication::processEvents();
    onScreen(&w).save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("pagemap_rect_after_reorder.png")));
    pdforacle::renderPage(path, 2)
        .save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("pagemap_rect_after_reorder_poppler.png")));
}

// While a reorder runs the document keeps its order: the page shown keeps its index until
// the result is adopted, and then moves with its page, in both views.
TEST(WindowPageMap, ThePageShownMovesWithItsPageOnlyWhenTheResultIsAdopted)
{
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous" : "single page");
        WindowFixture f;
        MainWindow& w = f.window();
        w.resize(1000, 900);
        w.show();
        DocTab* tab = f.openAndWait(f.writePdf("o.pdf", PdfBuilder::textDocument(4)));
        ASSERT_TRUE(tab);
        showPage(f, tab, 1);
        ContinuousView* strip = w.continuousViewWidget();
        int offset = 0;
        if (continuous) {
            w.toggleContinuous(true);
            strip->scrollToPage(1);
            offset = 37;
            strip->verticalScrollBar()->setValue(strip->pageTop(1) + offset);
        }
        QSemaphore gate;
        w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
            gate.acquire();
            return AnnotationManager::writeDocument(write, error);
        });
        tab->modified = true;
        w.onPagesReordered({1, 3, 2, 0});   // "Page 2" goes first
        ASSERT_EQ(tab->editsInFlight, 1);
        EXPECT_EQ(tab->currentPage, 1);
        if (!continuous) {
            // The panel shows the order dropped while the document keeps its own: a click
            // on the first thumbnail, now "Page 2", shows the document's page 2.
            auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("thumbnailList"));
            ASSERT_TRUE(list && list->count() == 4);
            list->insertItem(0, list->takeItem(1));
            emit list->itemClicked(list->item(0));
            EXPECT_EQ(tab->currentPage, 1);
            emit list->itemClicked(list->item(1));
            EXPECT_EQ(tab->currentPage, 0);
            w.onPageChanged(1);
        }
        gate.release(10);
        ASSERT_TRUE(waitForIdleTabs(f));
        w.setDocumentWriter({});
        EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 4|Page 3|Page 1"));
        if (continuous) {
            EXPECT_EQ(strip->verticalScrollBar()->value(), strip->pageTop(0) + offset);
        } else {
            EXPECT_EQ(tab->currentPage, 0);
            EXPECT_EQ(tab->view->currentPage(), 0);
        }
    }
}

// A page deleted before the page read leaves that page shown; the page read deleted gives
// way to the one after it, or the one before when it was the last.
TEST(WindowPageMap, ADeleteKeepsTheReaderOnThePageRead)
{
    struct Case { int current; int deleted; int currentAfter; const char* shownText; };
    const Case cases[] = {
        {1, 0, 0, "Page 2"},
        {2, 2, 1, "Page 2"},
        {1, 1, 1, "Page 3"},
        {0, 2, 0, "Page 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("current %1, deleted %2").arg(c.current).arg(c.deleted).toStdString());
        WindowFixture f;
        DocTab* tab = f.openAndWait(f.writePdf("k.pdf", PdfBuilder::textDocument(3)));
        ASSERT_TRUE(tab);
        f.window().onPageChanged(c.current);
        deletePageFromMenu(f, c.deleted);
        ASSERT_TRUE(waitForIdleTabs(f));
        EXPECT_EQ(tab->currentPage, c.currentAfter);
        EXPECT_EQ(pdforacle::extractText(tab->document->path(), tab->currentPage).trimmed(),
                  QString::fromLatin1(c.shownText));
    }
}

// A reload from disk makes every page new: a request kept from before finds none of them.
TEST(WindowPageMap, AReloadFromDiskGivesThePagesNewIdentities)
{
    WindowFixture f;
    const QString path = f.writePdf("r.pdf", PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    f.window().onPageContextMenu(0, QPoint(1, 1));   // makes the identities
    const QList<quint64> before = tab->pageIds;
    ASSERT_EQ(before.size(), 3);
    f.writePdf("r.pdf", PdfBuilder::textDocument(3, QStringLiteral("rewritten")));
    f.window().reloadChangedFile(tab);
    ASSERT_TRUE(reloadsDone(f.window()));
    f.window().onPageContextMenu(0, QPoint(1, 1));
    ASSERT_EQ(tab->pageIds.size(), 3);
    for (quint64 id : tab->pageIds)
        EXPECT_FALSE(before.contains(id));
}

// Viewing a page the overlay cannot draw (a link) changes nothing: a reorder of the
// untouched file reads it as it is, with nothing written first.
TEST(WindowPageMap, AnUntouchedFileIsReadAsItIsByAPageOperation)
{
    WindowFixture f;
    MainWindow& w = f.window();
    PdfBuilder b;
    b.addPages(2, 612, 792);
    b.addText(0, 72, 720, QStringLiteral("Page 1"));
    b.addText(1, 72, 720, QStringLiteral("Page 2"));
    b.addAnnotation(0, FPDF_ANNOT_LINK, QRectF(72, 700, 100, 30));
    DocTab* tab = f.openAndWait(f.writePdf("l.pdf", b.bytes()));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(f.waitForPage(0));
    w.refreshOverlay(tab, 0);
    ASSERT_FALSE(w.isOverlayCapable(tab, 0));
    EXPECT_TRUE(tab->pagesToRegenerate.isEmpty());

    bool flushed = false;
    w.setDocumentWriter([&flushed](const DocumentWrite& write, QString* error) {
        flushed = true;
        return AnnotationManager::writeDocument(write, error);
    });
    QStringList messages;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) { messages << text; });
    w.onPagesReordered({1, 0});
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(messages.join('\n').contains(QStringLiteral("Writing the unsaved changes")));
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 1"));
}

// A right click on a thumbnail while a save writes goes nowhere, and the status bar says
// so at once.
TEST(WindowPageMap, InputDuringASaveIsToldWhereItWent)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.show();
    const QString path = f.writePdf("v.pdf", PdfBuilder::textDocument(2));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    tab->modified = true;
    QStringList messages;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) { messages << text; });
    QSemaphore gate;
    w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    QTimer::singleShot(0, &w, [&] {
        QWidget* list = w.sidePanelWidget()->findChild<QWidget*>(QStringLiteral("thumbnailList"));
        QWidget* target = list ? list : w.sidePanelWidget();
        sendMouse(target, QEvent::MouseButtonPress, {20, 20}, Qt::RightButton, Qt::RightButton);
        gate.release();
    });
    w.onSaveFile();
    w.setDocumentWriter({});
    EXPECT_FALSE(tab->modified);
    EXPECT_TRUE(messages.join('\n').contains(QStringLiteral("the window takes no input until the save has ended")))
        << messages.join('\n').toStdString();
}

// Closing a tab while its page operation runs asks: Wait closes it once the result is in
// (asking then about the change it made), Discard closes it now and leaves no file.
TEST(WindowPageMap, ClosingATabDuringItsPageOperationAsks)
{
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "wait" : "discard");
        WindowFixture f;
        MainWindow& w = f.window();
        DocTab* tab = f.openAndWait(f.writePdf("c.pdf", PdfBuilder::textDocument(3)));
        ASSERT_TRUE(tab);
        // The task's result is handled from the event loop only: it is in flight until then.
        w.onPagesReordered({2, 1, 0});
        ASSERT_EQ(tab->editsInFlight, 1);
        f.dialogs().choiceAnswers = {wait ? 0 : 1};
        f.dialogs().answers = {QMessageBox::No};
        w.onTabClose(w.tabWidget()->indexOf(reinterpret_cast<QWidget*>(tab->view)));
        ASSERT_EQ(f.dialogs().choices.size(), 1);
        EXPECT_TRUE(f.dialogs().choices.first().startsWith(
            QStringLiteral("Operation Running|The page reorder of \"c.pdf\" has not ended yet")))
            << f.dialogs().choices.first().toStdString();
        if (wait) {
            ASSERT_EQ(w.documentTabs().size(), 1);
            EXPECT_TRUE(f.dialogs().questions.isEmpty());
        } else {
            EXPECT_TRUE(w.documentTabs().isEmpty());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.documentTabs().isEmpty(); }, kWaitMs));
        ASSERT_TRUE(waitForIdleTabs(f));
        // Waiting, the reorder made the document modified, and the close asked about it.
        EXPECT_EQ(f.dialogs().questions.size(), wait ? 1 : 0) << f.dialogs().questions.join('\n').toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.workingCopies().isEmpty(); }, kWaitMs));
    }
}

// What the user does on a tab while each kind of task runs on it: a rectangle drawn, the
// selected annotation deleted, a second page operation asked. Each is either refused with
// a sentence saying why, or kept and found in the saved file; none goes without a word.
TEST(WindowPageMap, WhatTheUserDoesOnATabDuringEachOfItsTasksIsKeptOrRefusedAloud)
{
    enum class Held { Writer, Mutex };
    struct Case {
        const char* name;
        Held held;
        bool markupKept;   // the rectangle and the delete: kept (queued) or refused
        std::function<void(WindowFixture&, DocTab*)> start;
        QString pagesAfter;
    };
    const Case cases[] = {
        {"page reorder", Held::Writer, false,
         [](WindowFixture& f, DocTab*) { f.window().onPagesReordered({2, 0, 1}); }, "Page 3|Page 1|Page 2"},
        {"page deletion", Held::Writer, false,
         [](WindowFixture& f, DocTab*) {
             f.dialogs().answers = {QMessageBox::Yes};
             f.dialogs().menuAnswer = [](QMenu* menu) { return entryNamed(menu, QStringLiteral("Delete Page…")); };
             f.window().onPageContextMenu(2, QPoint(1, 1));
             f.dialogs().menuAnswer = nullptr;
         },
         "Page 1|Page 2"},
        {"page extraction", Held::Writer, true,
         [](WindowFixture& f, DocTab*) {
             f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/extracted.pdf")};
             f.window().onExtractPagesRequested({0});
         },
         "Page 1|Page 2|Page 3"},
        {"reload from disk", Held::Mutex, false,
         [](WindowFixture& f, DocTab* tab) { f.window().reloadChangedFile(tab); }, "Page 1|Page 2|Page 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        w.resize(1000, 900);
        w.show();
        PdfBuilder b;
        addThreeLabelledPages(b);
        b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(100, 300, 200, 150), {}, Qt::red);
        const QString path = f.writePdf("t.pdf", b.bytes());
        DocTab* tab = f.openAndWait(path);
        ASSERT_TRUE(tab);
        showPage(f, tab, 0);
        emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
        emit tab->view->annotationPickRequested(0, annotsNow(w, tab, 0).first().rect.center());
        ASSERT_EQ(w.selectedAnnotationPage(), 0);

        QSemaphore gate;
        std::unique_ptr<PdfiumMutexHolder> mutex;
        if (c.held == Held::Writer) {
            tab->modified = true;   // the task writes the document for the editor first, held here
            w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
                gate.acquire();
                return AnnotationManager::writeDocument(write, error);
            });
        } else {
            mutex = std::make_unique<PdfiumMutexHolder>();
        }
        c.start(f, tab);
        ASSERT_GT(tab->editsInFlight, 0);

        QStringList said;
        const auto connection = QObject::connect(w.statusBar(), &QStatusBar::messageChanged,
                                                 [&](const QString& text) { said << text; });
        // The status bar tells a change only: each action starts from an empty one.
        const auto refusedAloud = [&] {
            const bool refused = said.join('\n').contains(QStringLiteral("takes no changes until"));
            said.clear();
            w.statusBar()->clearMessage();
            return refused;
        };
        w.statusBar()->clearMessage();
        emit tab->view->shapeCommitRequested(1, AnnotTool::Rectangle, {100, 100}, {200, 200});
        EXPECT_EQ(refusedAloud(), !c.markupKept) << "the rectangle";
        w.onDeleteShortcut();
        EXPECT_EQ(refusedAloud(), !c.markupKept) << "the delete";
        w.onPagesReordered({1, 0, 2});
        EXPECT_TRUE(refusedAloud()) << "the second page operation";
        QObject::disconnect(connection);

        gate.release(100);
        if (mutex)
            mutex->release();
        ASSERT_TRUE(waitForIdleTabs(f));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->editsInFlight == 0; }, kWaitMs));
        w.setDocumentWriter({});
        // An extraction opens its file in a tab of its own: the tab worked on is saved.
        w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tab->view));
        if (tab->modified)
            w.onSaveFile();
        ASSERT_FALSE(tab->modified);
        const QStringList pages = pdforacle::pageTexts(path).split(QLatin1Char('|'));
        EXPECT_EQ(pages.join(QLatin1Char('|')), c.pagesAfter);
        const QList<QStringList> squares = squareColoursByPage(path);
        const int first = int(pages.indexOf(QStringLiteral("Page 1")));
        const int second = int(pages.indexOf(QStringLiteral("Page 2")));
        ASSERT_TRUE(first >= 0 && second >= 0);
        EXPECT_EQ(squares.value(first).size(), c.markupKept ? 0 : 1) << "the square of page 1";
        EXPECT_EQ(squares.value(second).size(), c.markupKept ? 1 : 0) << "the rectangle on page 2";
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    }
}

// The page operation ends while the "Operation Running" box is up: its result waits for
// the answer. Wait closes the tab (or the window) once the result is adopted, asking about
// the change it made; Discard closes it without the result, asks nothing and leaves the
// user's file as it was; no working copy is left.
TEST(WindowPageMap, AnOperationEndingUnderTheCloseQuestionStillHasItsAnswerCarriedOut)
{
    const struct Case {
        const char* name;
        bool window;   // the window's close rather than the tab's
        int answer;    // 0 Wait, 1 Discard
    } cases[] = {
        {"tab, wait", false, 0},
        {"tab, discard", false, 1},
        {"window, wait", true, 0},
        {"window, discard", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        w.show();
        const QString path = f.writePdf("c.pdf", PdfBuilder::textDocument(3));
        const QByteArray bytes = testfiles::read(path);
        DocTab* tab = f.openAndWait(path);
        ASSERT_TRUE(tab);
        w.onPagesReordered({2, 1, 0});
        ASSERT_EQ(tab->adoptionsInFlight, 1);
        bool endedUnderTheBox = false;
        bool adoptedUnderTheBox = false;
        f.dialogs().asked = [&](const QString& title) {
            if (title != QStringLiteral("Operation Running"))
                return;
            endedUnderTheBox = QTest::qWaitFor([&] { return !w.tasksRunning(); }, kWaitMs);
            // What the ended task posted has landed, and found the answer not given yet.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            adoptedUnderTheBox = tab->modified;
        };
        f.dialogs().choiceAnswers = {c.answer};
        f.dialogs().answers = {QMessageBox::No};
        if (c.window)
            w.close();
        else
            w.onTabClose(w.tabWidget()->indexOf(reinterpret_cast<QWidget*>(tab->view)));
        f.dialogs().asked = nullptr;
        EXPECT_TRUE(endedUnderTheBox);
        EXPECT_FALSE(adoptedUnderTheBox);
        ASSERT_EQ(f.dialogs().choices.size(), 1);
        if (c.window) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, kWaitMs));
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.documentTabs().isEmpty(); }, kWaitMs));
        }
        QStringList asked;
        if (c.answer == 0)
            asked << (c.window ? QStringLiteral("Unsaved Changes|Do you want to save changes to 1 document(s)?")
                               : QStringLiteral("Unsaved Changes|Do you want to save changes to \"c.pdf\"?"));
        EXPECT_EQ(f.dialogs().questions, asked);
        EXPECT_EQ(testfiles::read(path), bytes);
        if (c.window)
            f.destroyWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.workingCopies().isEmpty(); }, kWaitMs))
            << f.workingCopies().join(' ').toStdString();
    }
}

// Closing a tab (or the window) while its page reorder runs, the user discards the reorder
// and then cancels the question about the tab's other changes: the tab stays, without the
// reorder, now and once the task has ended; its markup is saved on the pages in their order.
TEST(WindowPageMap, ADiscardedReorderIsNotKeptWhenTheCloseIsCancelledAfterwards)
{
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "tab");
        WindowFixture f;
        MainWindow& w = f.window();
        PdfBuilder b;
        addThreeLabelledPages(b);
        const QString path = f.writePdf("d.pdf", b.bytes());
        DocTab* tab = f.openAndWait(path);
        ASSERT_TRUE(tab);
        showPage(f, tab, 0);
        emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, {100, 100}, {200, 200});
        ASSERT_TRUE(tab->modified);
        ASSERT_TRUE(editsWritten(w, tab));

        // The reorder writes the markup for the editor first: held here until released.
        QSemaphore gate;
        w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
            gate.acquire();
            return AnnotationManager::writeDocument(write, error);
        });
        w.onPagesReordered({2, 1, 0});
        ASSERT_EQ(tab->adoptionsInFlight, 1);

        f.dialogs().choiceAnswers = {1};                  // Discard
        f.dialogs().answers = {QMessageBox::Cancel};      // ... then Cancel on the save question
        if (window)
            EXPECT_FALSE(w.close());
        else
            w.onTabClose(w.tabWidget()->indexOf(reinterpret_cast<QWidget*>(tab->view)));
        ASSERT_EQ(f.dialogs().choices.size(), 1);
        ASSERT_EQ(f.dialogs().questions.size(), 1);
        ASSERT_EQ(w.documentTabs().size(), 1);
        // The discarded reorder's progress is gone, and stays gone while the task runs on.
        const auto progressShown = [&w] {
            const QString shown = w.statusBar()->currentMessage();
            return shown == QStringLiteral("Reordering pages…") || shown.startsWith(QStringLiteral("Writing"));
        };
        EXPECT_FALSE(progressShown()) << w.statusBar()->currentMessage().toStdString();
        for (QTimer* ticker : w.findChildren<QTimer*>()) {
            if (ticker->isActive() && !ticker->isSingleShot() && ticker->interval() == 100) {
                QSignalSpy ticks(ticker, &QTimer::timeout);
                EXPECT_TRUE(ticks.wait(kWaitMs));
            }
        }
        EXPECT_FALSE(progressShown()) << w.statusBar()->currentMessage().toStdString();

        gate.release(100);
        ASSERT_TRUE(waitForIdleTabs(f)) << "edits " << tab->editsInFlight << ", adoptions "
                                         << tab->adoptionsInFlight << ", tasks " << w.tasksRunning();
        ASSERT_TRUE(reloadsDone(w));
        // What the discarded result posted has landed.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        w.setDocumentWriter({});
        EXPECT_EQ(tab->document->path(), path);
        EXPECT_TRUE(tab->modified);
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.workingCopies().isEmpty(); }, kWaitMs))
            << f.workingCopies().join(' ').toStdString();
        auto* list = w.sidePanelWidget()->findChild<QListWidget*>();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->data(Qt::UserRole).toInt(), 0);
        EXPECT_EQ(list->item(2)->data(Qt::UserRole).toInt(), 2);

        w.onSaveFile();
        ASSERT_FALSE(tab->modified);
        EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 1|Page 2|Page 3"));
        EXPECT_EQ(squareColoursByPage(path).value(0).size(), 1) << "the rectangle on page 1";

        if (!window)
            continue;
        // The discard was of the tasks running then: a later close asks about what runs
        // now, an extraction included, and Cancel keeps the window and the extraction.
        const QString extracted = QDir(f.dir()).filePath(QStringLiteral("first.pdf"));
        {
            PdfiumMutexHolder held;
            f.dialogs().saveAnswers << extracted;
            w.onExtractPagesRequested({0});
            // Asked from the event loop once what the save held back has run.
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.tasksRunning(); }, kWaitMs));
            f.dialogs().choiceAnswers = {2};   // Cancel
            EXPECT_FALSE(w.close());
            ASSERT_EQ(f.dialogs().choices.size(), 2);
            EXPECT_TRUE(f.dialogs().choices.last().contains(QStringLiteral("the page extraction of \"d.pdf\"")))
                << f.dialogs().choices.last().toStdString();
            EXPECT_FALSE(w.leavesDiscardedTasks());
            held.release();
        }
        ASSERT_TRUE(waitForIdleTabs(f));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.documentTabs().size() == 2; }, kWaitMs)) << "the extracted file opens";
        EXPECT_EQ(pdforacle::pageTexts(extracted), QStringLiteral("Page 1"));
    }
}
