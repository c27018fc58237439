// One change at a time per document: while an editor task runs on a tab, that tab takes
// no other change and says why; the window goes on while the task holds the PDFium mutex;
// requests kept across an event loop act only on the page the user saw; held work runs
// in arrival order. Each task is kept in flight by a writer that holds the PDFium mutex
// until the test lets it go. Saved files are read back with pdftotext and pdfinfo.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSemaphore>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

#include "AnnotationManager.h"
#include "DocumentWrite.h"
#include "ItemDrop.h"
#include "MarkupToolId.h"
#include "NoteInputDialog.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// The document writer of a task's unsaved changes, held with the PDFium mutex taken until
// the test opens the gate (or a long time has passed, so that a window that waits on the
// mutex fails the test rather than hanging it).
struct MutexHeldWriter
{
    QSemaphore started;
    QSemaphore gate;
    bool timedOut = false;
    std::atomic<bool> holding{false};
    // Run on the writer's thread once the gate opens, the mutex still held.
    std::function<void()> beforeLettingGo;

    // Lets the held write go, and every write after it through at once: a task may write
    // more than once (its markups, then a page of the other tab), and only the first one
    // is the hold the test is about.
    void open() { gate.release(1000); }

    // Whether the writer has taken the mutex, once it has; the window's events go on.
    bool waitStarted()
    {
        return QTest::qWaitFor([this] { return started.tryAcquire(); }, kWaitMs);
    }

    MainWindow::DocumentWriter writer()
    {
        return [this](const DocumentWrite& write, QString* error) {
            {
                QMutexLocker held(pdfiumMutex());
                holding = true;
                started.release();
                if (!gate.tryAcquire(1, kWaitMs))
                    timedOut = true;
                if (beforeLettingGo)
                    std::exchange(beforeLettingGo, nullptr)();
                holding = false;
            }
            return AnnotationManager::writeDocument(write, error);
        };
    }
};

// Every open tab's first page handled by the window, its overlay read included: a page
// result arriving later would read the page's annotations on the GUI thread, and wait
// there for the PDFium mutex the test holds.
bool pagesSettled(WindowFixture& f)
{
    const int tabs = f.window().documentTabs().size();
    return QTest::qWaitFor([&] { return f.log.count(QStringLiteral("[Main] pageReady idx= 0 ")) >= tabs; }, kWaitMs);
}

QString status(WindowFixture& f)
{
    return f.window().statusBar()->currentMessage();
}

QString refusal(const QString& file, const QString& what)
{
    return QStringLiteral("\"%1\" takes no changes until the %2 running on it has ended.").arg(file, what);
}

int pdfinfoPages(const QString& path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(kWaitMs))
        return -1;
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Unsaved markup on the page: the page operations write it into a copy on the pool.
void addUnsavedMarkup(DocTab* tab, int page)
{
    ASSERT_TRUE(addSquareAnnotation(tab, page));
    tab->modified = true;
}

// The file opened in a tab of its own (set into tab) with its thumbnails listed, and
// unsaved markup on the page.
void openWithUnsavedMarkup(WindowFixture& f, const QString& path, int page, DocTab*& tab)
{
    tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, kWaitMs));
    addUnsavedMarkup(tab, page);
}

// The file "other.pdf" of otherBytes opened in a tab of its own, and "busy.pdf" opened
// after it with unsaved markup (whose page operations write it on the pool first).
void openOtherAndBusy(WindowFixture& f, const QByteArray& otherBytes, QString& otherPath, DocTab*& other,
                      DocTab*& busy)
{
    otherPath = f.writePdf("other.pdf", otherBytes);
    other = f.openAndWait(otherPath);
    ASSERT_TRUE(other);
    ASSERT_NO_FATAL_FAILURE(openWithUnsavedMarkup(f, f.writePdf("busy.pdf", PdfBuilder::textDocument(3)), 0, busy));
}

QAction* entryNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The page menu of the current tab on pageIndex, choosing the entry of that name; true
// when the menu was shown.
bool pageMenu(WindowFixture& f, int pageIndex, const QString& entry)
{
    bool shown = false;
    f.dialogs().menuAnswer = [&](QMenu* menu) {
        shown = true;
        return entryNamed(menu, entry);
    };
    f.window().onPageContextMenu(pageIndex, QPoint(100, 100));
    f.dialogs().menuAnswer = nullptr;
    return shown;
}

// Pages "Page N" with a red square annotation each, of a kind the views draw over the page.
QByteArray squarePages(int count)
{
    PdfBuilder b;
    b.addPages(count, 612, 792);
    for (int page = 0; page < count; ++page) {
        b.addText(page, 72, 720, QStringLiteral("Page %1").arg(page + 1));
        b.addAnnotation(page, FPDF_ANNOT_SQUARE, QRectF(100, 450, 200, 150), {}, Qt::red);
    }
    return b.bytes();
}

int redPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
        }
    return n;
}

// The tab shows the page with its square once: read, drawn by the view over an image
// rendered without it.
bool squareShownOnce(DocTab* tab, int page)
{
    if (tab->view->currentPage() != page || !tab->overlayCapable.value(page, false) ||
        tab->renderer->annotationsInBitmap.value(page, true))
        return false;
    const QImage image = tab->renderer->cachedImage(page);
    if (image.isNull() || redPixels(image) > 0)
        return false;
    const QList<AnnotVisual> drawn = tab->view->overlayVisuals();
    return std::count_if(drawn.cbegin(), drawn.cend(),
                         [page](const AnnotVisual& v) { return v.pageIndex == page && v.drawnByView; }) == 1;
}

int squaresIn(const QString& path, int pages)
{
    int n = 0;
    for (int page = 0; page < pages; ++page)
        n += std::max(annotationCount(path, page), 0);
    return n;
}

// The subtypes of each page's annotations in the order of the page's list, as qpdf reads
// the file.
QList<QStringList> annotSubtypesByPage(const QString& path)
{
    const QJsonObject objects = pdforacle::qpdfObjects(path);
    const auto resolve = [&](const QJsonValue& value) -> QJsonValue {
        if (value.isString() && value.toString().endsWith(QStringLiteral(" R")))
            return objects.value(QStringLiteral("obj:") + value.toString()).toObject().value(QStringLiteral("value"));
        return value;
    };
    QList<QStringList> pages;
    std::function<void(const QJsonObject&, int)> walk = [&](const QJsonObject& node, int depth) {
        if (depth > 16)
            return;
        if (node.value(QStringLiteral("/Type")).toString() == QStringLiteral("/Pages")) {
            for (const QJsonValue& kid : resolve(node.value(QStringLiteral("/Kids"))).toArray())
                walk(resolve(kid).toObject(), depth + 1);
            return;
        }
        QStringList subtypes;
        for (const QJsonValue& annot : resolve(node.value(QStringLiteral("/Annots"))).toArray())
            subtypes << resolve(annot).toObject().value(QStringLiteral("/Subtype")).toString();
        pages << subtypes;
    };
    const QJsonObject trailer =
        objects.value(QStringLiteral("trailer")).toObject().value(QStringLiteral("value")).toObject();
    const QJsonObject root = resolve(trailer.value(QStringLiteral("/Root"))).toObject();
    walk(resolve(root.value(QStringLiteral("/Pages"))).toObject(), 0);
    return pages;
}

// Stands in for the desktop's file manager, which Extract All opens on its folder.
class Opener : public QObject
{
    Q_OBJECT

public:
    Opener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~Opener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

public slots:
    void open(const QUrl&) {}
};

}  // namespace

// A reorder runs on the pool while its writer holds the PDFium mutex. Every change of
// its tab is refused with the reason and how long, none waits on the mutex (a timer keeps
// firing), the other tab stays usable, and what the user sees and saves is the reorder
// with the markup made before it, nothing lost and nothing half-applied.
TEST(WindowOneChange, ChangesDuringAReorderAreRefusedAndTheWindowGoesOn)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf("r.pdf", PdfBuilder::textDocument(3));
    DocTab* other = f.openAndWait(f.writePdf("other.pdf", PdfBuilder::textDocument(2)));
    ASSERT_TRUE(other);
    DocTab* tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWithUnsavedMarkup(f, path, 0, tab));

    ASSERT_TRUE(pagesSettled(f));
    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    w.onPagesReordered({2, 0, 1});
    ASSERT_TRUE(held.waitStarted()) << "the unsaved markup was not written on the pool";
    EXPECT_EQ(tab->editsInFlight, 1);

    const QString refused = refusal(QStringLiteral("r.pdf"), QStringLiteral("page reorder"));
    struct Attempt {
        const char* name;
        std::function<void()> act;
    };
    const Attempt attempts[] = {
        {"rectangle", [&] { emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, {100, 100}, {200, 200}); }},
        {"freehand", [&] { emit tab->view->freehandCommitRequested(0, {{10, 10}, {50, 60}, {90, 20}}); }},
        {"text box", [&] { emit tab->view->textBoxRequested(0, QRectF(100, 100, 80, 18)); }},
        {"note", [&] { emit tab->view->noteRequested(0, QPointF(100, 100)); }},
        {"annotation menu", [&] { emit tab->view->annotationContextRequested(0, {150, 250}, {100, 100}); }},
        {"page menu", [&] { EXPECT_FALSE(pageMenu(f, 1, QStringLiteral("Delete Page…"))); }},
        {"second reorder", [&] { w.onPagesReordered({1, 0, 2}); }},
        {"bookmark reorder", [&] { w.onBookmarksReordered({}); }},
        {"extract selected", [&] { w.onExtractPagesRequested({0, 1}); }},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        w.statusBar()->clearMessage();
        attempt.act();
        EXPECT_EQ(status(f), refused);
    }
    // Nothing was asked: every refusal came before a dialog.
    EXPECT_TRUE(f.dialogs().executed.isEmpty()) << f.dialogs().executed.join(' ').toStdString();
    EXPECT_TRUE(f.dialogs().saveOffers.isEmpty());

    // The GUI thread is free while the task holds the mutex.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, kWaitMs));
    timer.stop();

    // The other tab takes its page menu; a page sent from it to the busy tab is refused.
    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(other->view));
    bool shown = false;
    f.dialogs().menuAnswer = [&](QMenu* menu) -> QAction* {
        shown = true;
        QAction* send = entryNamed(menu, QStringLiteral("Send to Tab →"));
        return send && send->menu() ? entryNamed(send->menu(), QStringLiteral("r.pdf")) : nullptr;
    };
    w.statusBar()->clearMessage();
    w.onPageContextMenu(0, QPoint(100, 100));
    f.dialogs().menuAnswer = nullptr;
    EXPECT_TRUE(shown);
    EXPECT_EQ(status(f), refused);
    EXPECT_EQ(other->editsInFlight, 0);

    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_FALSE(held.timedOut);
    w.setDocumentWriter({});
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 3|Page 1|Page 2"));
    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tab->view));
    w.onSaveFile();
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 3|Page 1|Page 2"));
    // The markup made before the reorder travelled with its page; none of the refused ones.
    EXPECT_EQ(annotationCount(path, 1), 1);
    EXPECT_EQ(squaresIn(path, 3), 1);
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
}

// A delete and a reorder asked while the other runs: the second is refused, and the
// saved file holds exactly the first, read back by outside readers.
TEST(WindowOneChange, ADeleteAndAReorderNeverUndoEachOther)
{
    struct Case {
        const char* name;
        bool deleteFirst;
        int pages;
        QString texts;
        QString what;
    };
    const Case cases[] = {
        {"delete asked during a reorder", false, 5, QStringLiteral("Page 2|Page 3|Page 1|Page 4|Page 5"),
         QStringLiteral("page reorder")},
        {"reorder dropped during a delete", true, 4, QStringLiteral("Page 1|Page 2|Page 3|Page 5"),
         QStringLiteral("page deletion")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        const QString path = f.writePdf("d.pdf", PdfBuilder::textDocument(5));
        DocTab* tab = nullptr;
        ASSERT_NO_FATAL_FAILURE(openWithUnsavedMarkup(f, path, 4, tab));
        ASSERT_TRUE(pagesSettled(f));
        MutexHeldWriter held;
        w.setDocumentWriter(held.writer());
        const auto deletePage4 = [&] {
            f.dialogs().answers = {QMessageBox::Yes};
            return pageMenu(f, 3, QStringLiteral("Delete Page…"));
        };
        if (c.deleteFirst)
            ASSERT_TRUE(deletePage4());
        else
            w.onPagesReordered({1, 2, 0, 3, 4});
        ASSERT_TRUE(held.waitStarted());

        if (c.deleteFirst) {
            w.onPagesReordered({1, 2, 0, 3, 4});
        } else {
            EXPECT_FALSE(deletePage4());
            EXPECT_TRUE(f.dialogs().questions.isEmpty());
        }
        EXPECT_EQ(status(f), refusal(QStringLiteral("d.pdf"), c.what));

        held.open();
        ASSERT_TRUE(waitForIdleTabs(f));
        EXPECT_FALSE(held.timedOut);
        w.setDocumentWriter({});
        w.onSaveFile();
        EXPECT_FALSE(tab->modified);
        EXPECT_EQ(pdfinfoPages(path), c.pages);
        EXPECT_EQ(pdforacle::pageTexts(path), c.texts);
        EXPECT_EQ(squaresIn(path, c.pages), 1);
        EXPECT_TRUE(pdforacle::qpdfCheck(path));
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
        // The panel shows the saved order, each thumbnail captioned by its place.
        auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("thumbnailList"));
        ASSERT_TRUE(list);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == c.pages; }, kWaitMs));
        for (int row = 0; row < list->count(); ++row)
            EXPECT_EQ(list->item(row)->text(), QString::number(row + 1));
    }
}

// The page menu is open when a reorder lands (a held reorder released under it): the
// delete chosen there names the page the user right-clicked, which now sits elsewhere; it
// says so and deletes nothing.
TEST(WindowOneChange, ARequestKeptAcrossAReorderActsOnlyOnThePageTheUserSaw)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = f.openAndWait(f.writePdf("p.pdf", PdfBuilder::textDocument(5)));
    ASSERT_TRUE(tab);
    f.dialogs().answers = {QMessageBox::Yes};
    f.dialogs().menuAnswer = [&](QMenu* menu) -> QAction* {
        // Page 4 goes first while the menu is up.
        w.onPagesReordered({3, 0, 1, 2, 4});
        EXPECT_TRUE(waitForIdleTabs(f));
        return entryNamed(menu, QStringLiteral("Delete Page…"));
    };
    w.onPageContextMenu(3, QPoint(100, 100));
    f.dialogs().menuAnswer = nullptr;
    EXPECT_TRUE(waitForIdleTabs(f));
    EXPECT_EQ(status(f), QStringLiteral("Page 4 of \"p.pdf\" moved to page 1 meanwhile: nothing was done."));
    EXPECT_TRUE(f.dialogs().questions.isEmpty());
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 4|Page 1|Page 2|Page 3|Page 5"));

    // Asked again at its new place, it goes.
    ASSERT_TRUE(pageMenu(f, 0, QStringLiteral("Delete Page…")));
    EXPECT_TRUE(waitForIdleTabs(f));
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 1|Page 2|Page 3|Page 5"));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
}

// Work held during a save is released before anything arriving after the save: a drop
// made right after the save, before the held one has run, comes second and is refused
// while the held reorder runs.
TEST(WindowOneChange, HeldWorkRunsBeforeWhatArrivesAfterIt)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf("h.pdf", PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    addUnsavedMarkup(tab, 0);
    QSemaphore gate;
    w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    QTimer::singleShot(0, &w, [&] {
        emit w.sidePanelWidget()->pagesReordered({2, 0, 1});
        gate.release();
    });
    w.onSaveFile();
    ASSERT_FALSE(w.saveInProgress());
    // The held reorder waits for its release from the event loop; this one arrives first.
    w.setDocumentWriter({});
    QStringList messages;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) { messages << text; });
    w.onPagesReordered({1, 2, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->document->path() != path; }, kWaitMs));
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 3|Page 1|Page 2"));
    EXPECT_TRUE(messages.contains(refusal(QStringLiteral("h.pdf"), QStringLiteral("page reorder"))))
        << messages.join('\n').toStdString();
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
}

// While a reorder runs, the dragged thumbnails are captioned by their new places; a
// rectangle drawn meanwhile, on its tab or on another, is refused in the status bar (kept
// as screenshots).
TEST(WindowOneChange, MarkupDuringAReorderScreen)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.resize(1200, 800);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    DocTab* notes = f.openAndWait(f.writePdf("notes.pdf", PdfBuilder::textDocument(2)));
    DocTab* tab = f.openAndWait(f.writePdf("report.pdf", PdfBuilder::textDocument(4)));
    ASSERT_TRUE(tab && notes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, kWaitMs));
    ASSERT_TRUE(f.waitForPage(0));
    addUnsavedMarkup(tab, 1);
    auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("thumbnailList"));
    ASSERT_TRUE(list && list->count() == 4);

    ASSERT_TRUE(pagesSettled(f));
    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    // Thumbnail 1 dropped on the lower half of thumbnail 3: it goes below it.
    const QRect third = list->visualItemRect(list->item(2));
    ASSERT_TRUE(dropRowsOnViewport(list, {0}, third.center() + QPoint(0, third.height() / 4)));
    ASSERT_TRUE(held.waitStarted());
    QStringList captions;
    for (int row = 0; row < list->count(); ++row)
        captions << list->item(row)->text();
    EXPECT_EQ(captions, (QStringList{"1", "2", "3", "4"}));

    const QImage progressShown = onScreen(w.statusBar());
    drawRectangle(f, tab, QPointF(100, 150), QPointF(300, 300));
    const QString refused = refusal(QStringLiteral("report.pdf"), QStringLiteral("page reorder"));
    EXPECT_EQ(status(f), refused);
    // Shot once the X server shows the message.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(w.statusBar()) != progressShown; }, kWaitMs));
    const QImage shot = onScreen(&w);
    EXPECT_TRUE(shot.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("markup_refused_during_reorder.png"))));
    EXPECT_EQ(status(f), refused);

    // On another tab it shows at once and waits to be written.
    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(notes->view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes->view->isVisible() && notes->view->hasImage(); }, kWaitMs));
    const QImage pageShown = onScreen(notes->view);
    w.statusBar()->clearMessage();
    drawRectangle(f, notes, QPointF(100, 150), QPointF(300, 300));
    EXPECT_EQ(status(f), QString());
    EXPECT_EQ(notes->queuedEdits.size(), 1);
    EXPECT_EQ(notes->view->pendingShapes().size(), 1);
    EXPECT_TRUE(held.holding);
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(notes->view) != pageShown; }, kWaitMs));
    EXPECT_TRUE(onScreen(&w).save(
        QDir(testfiles::artifactsDir()).filePath(QStringLiteral("markup_queued_on_another_tab_during_reorder.png"))));

    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 3|Page 1|Page 4"));
    EXPECT_EQ(squaresIn(tab->document->path(), 4), 1);
    EXPECT_TRUE(notes->queuedEdits.isEmpty());
    EXPECT_EQ(notes->annotations->listPageAnnots(0).size(), 1);
}

// A held request released after a save asks its question (here the file of an
// extraction); a reorder dropped on another tab meanwhile waits until that request is
// through instead of starting under its dialog.
TEST(WindowOneChange, WhatArrivesUnderAReleasedRequestsDialogWaitsForIt)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* other = f.openAndWait(f.writePdf("b.pdf", PdfBuilder::textDocument(2)));
    DocTab* tab = f.openAndWait(f.writePdf("a.pdf", PdfBuilder::textDocument(3)));
    ASSERT_TRUE(tab && other);
    addUnsavedMarkup(tab, 0);
    QSemaphore gate;
    w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    QTimer::singleShot(0, &w, [&] {
        emit w.sidePanelWidget()->extractPagesRequested({0});
        gate.release();
    });
    int otherBusyUnderDialog = -1;
    f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/first.pdf")};
    f.dialogs().asked = [&](const QString& title) {
        if (title != QStringLiteral("Extract Pages to New File"))
            return;
        w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(other->view));
        w.onPagesReordered({1, 0});
        otherBusyUnderDialog = other->editsInFlight;
    };
    w.onSaveFile();
    w.setDocumentWriter({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherBusyUnderDialog >= 0; }, kWaitMs));
    EXPECT_EQ(otherBusyUnderDialog, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->modified; }, kWaitMs));
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_EQ(pdforacle::pageTexts(other->document->path()), QStringLiteral("Page 2|Page 1"));
    EXPECT_EQ(pdforacle::pageTexts(f.dir() + QStringLiteral("/first.pdf")), QStringLiteral("Page 1"));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
}

// While a reorder's writer holds the PDFium mutex, page results, page flips, zooms, tab
// switches and annotation picks, on the busy tab and on another, all return at once (the
// mutex is still held when they do, and a timer keeps firing); pages whose annotations
// could not be read are read once the hold ends, each square then shown once. A markup on
// the other tab waits to be written; Extract All there is refused, naming the task and its
// tab; a page deletion there waits on the pool, not on the GUI thread.
TEST(WindowOneChange, NothingTheUserDoesDuringATaskWaitsForItsHold)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* other = f.openAndWait(f.writePdf("other.pdf", squarePages(4)));
    ASSERT_TRUE(other);
    DocTab* tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWithUnsavedMarkup(f, f.writePdf("busy.pdf", squarePages(4)), 3, tab));
    ASSERT_TRUE(pagesSettled(f));

    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    w.onPagesReordered({1, 0, 2, 3});
    ASSERT_TRUE(held.waitStarted());

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    const auto show = [&](DocTab* t) { w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(t->view)); };
    QImage blank(306, 396, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    // The other tab's page 0 was read before the hold: back on it, its square shows at
    // once from the records last read, while the mutex is still held.
    const auto squareOverPage0 = [&] {
        const QList<AnnotVisual> drawn = other->view->overlayVisuals();
        return other->view->currentPage() == 0 && drawn.size() == 1 && drawn.first().pageIndex == 0 &&
               !other->renderer->annotationsInBitmap.value(0, true);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool()> shown;
    };
    const Step steps[] = {
        {"page flip on the busy tab", [&] { w.onPageChanged(2); }, {}},
        {"page result on the busy tab", [&] { emit tab->renderer->pageReady(2, blank); }, {}},
        {"zoom on the busy tab", [&] { w.onZoomChanged(1.25); }, {}},
        {"switch to the other tab", [&] { show(other); }, {}},
        {"page flip on the other tab", [&] { w.onPageChanged(2); }, {}},
        {"page result on the other tab", [&] { emit other->renderer->pageReady(2, blank); }, {}},
        {"page flip back on the other tab", [&] { w.onPageChanged(0); }, squareOverPage0},
        {"zoom on the other tab", [&] { w.onZoomChanged(0.75); }, {}},
        {"annotation picked on the other tab", [&] { emit other->view->annotationPickRequested(0, {150, 250}); }, {}},
        {"page flip to the unread page on the other tab", [&] { w.onPageChanged(2); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_TRUE(held.holding) << "waited for the task's hold of the PDFium mutex";
        const int before = ticks;
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 3; }, kWaitMs));
        if (step.shown) {
            EXPECT_TRUE(QTest::qWaitFor(step.shown, kWaitMs) && held.holding);
        }
    }

    // What the other tab would read or write through PDFium on the GUI thread first is
    // refused, saying why.
    const Step refused[] = {
        {"Extract All on the other tab", [&] { w.onExtractAll(); }, {}},
    };
    for (const Step& step : refused) {
        SCOPED_TRACE(step.name);
        w.statusBar()->clearMessage();
        step.act();
        EXPECT_TRUE(held.holding);
        EXPECT_EQ(status(f), QStringLiteral("\"other.pdf\" takes no changes until the page reorder running on "
                                            "\"busy.pdf\" has ended."));
    }
    EXPECT_FALSE(QDir(f.dir() + QStringLiteral("/other - pages")).exists());
    // A page operation there runs on the pool after the hold, and asks nothing that
    // waits for it first.
    f.dialogs().answers = {QMessageBox::Yes};
    EXPECT_TRUE(pageMenu(f, 3, QStringLiteral("Delete Page…")));
    EXPECT_TRUE(held.holding);
    EXPECT_EQ(other->editsInFlight, 1);
    timer.stop();

    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_FALSE(held.timedOut);
    w.setDocumentWriter({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return squareShownOnce(other, 2); }, kWaitMs));
    EXPECT_EQ(other->annotations->listPageAnnots(2).size(), 1);
    emit other->view->shapeCommitRequested(2, AnnotTool::Rectangle, {300, 100}, {400, 200});
    EXPECT_EQ(other->annotations->listPageAnnots(2).size(), 2);
    EXPECT_TRUE(other->modified);
    EXPECT_EQ(pdforacle::pageTexts(other->document->path()), QStringLiteral("Page 1|Page 2|Page 3"));

    show(tab);
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 1|Page 3|Page 4"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return squareShownOnce(tab, tab->currentPage); }, kWaitMs));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
}

// While a reorder of one tab holds the PDFium mutex, markup on another tab is neither
// refused nor waited for: a rectangle, a freehand line, a text box and a note show at
// once, survive a new image of their page, and are written in the order made once the
// hold ends; a page operation of the tab is refused meanwhile and a Save waits for it.
// The saved file, read by qpdf, holds it all on the page it was drawn on.
TEST(WindowOneChange, MarkupOnAnotherTabIsShownAtOnceAndWrittenInOrderAfterTheHold)
{
    WindowFixture f;
    MainWindow& w = f.window();
    QString otherPath;
    DocTab* other = nullptr;
    DocTab* tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(openOtherAndBusy(f, PdfBuilder::textDocument(3), otherPath, other, tab));
    const auto show = [&](DocTab* t) { w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(t->view)); };
    show(other);
    w.onPageChanged(1);
    ASSERT_TRUE(f.waitForPage(1));
    show(tab);
    ASSERT_TRUE(pagesSettled(f));

    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    w.onPagesReordered({2, 0, 1});
    ASSERT_TRUE(held.waitStarted());

    show(other);
    w.statusBar()->clearMessage();
    drawRectangle(f, other, QPointF(100, 150), QPointF(300, 300));
    emit other->view->freehandCommitRequested(1, {{320, 100}, {360, 160}, {400, 120}});
    f.dialogs().execAnswer = [](QDialog* dialog) {
        qobject_cast<NoteInputDialog*>(dialog)->setTextForTesting(QStringLiteral("queued words"));
        return int(QDialog::Accepted);
    };
    emit other->view->textBoxRequested(1, QRectF(100, 400, 80, 18));
    emit other->view->noteRequested(1, QPointF(450, 500));
    f.dialogs().execAnswer = nullptr;
    EXPECT_TRUE(held.holding) << "waited for the task's hold of the PDFium mutex";
    EXPECT_EQ(status(f), QString());
    EXPECT_EQ(other->queuedEdits.size(), 4);
    EXPECT_TRUE(other->modified);
    EXPECT_TRUE(w.tabWidget()->tabText(w.tabWidget()->indexOf(reinterpret_cast<QWidget*>(other->view)))
                    .startsWith(QStringLiteral("● ")));
    const auto shown = [&] {
        const QList<PendingShape> shapes = other->view->pendingShapes();
        const QList<AnnotVisual> records = other->view->overlayVisuals();
        const bool box = std::count_if(records.cbegin(), records.cend(), [](const AnnotVisual& v) {
                             return v.pageIndex == 1 && v.contents == QStringLiteral("queued words");
                         }) == 2;
        return shapes.size() == 2 && shapes[0].tool == int(AnnotTool::Rectangle) &&
               shapes[1].tool == int(AnnotTool::Freehand) && box;
    };
    EXPECT_TRUE(shown());
    // A new image of the page does not wipe what waits to be written.
    QImage blank(306, 396, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    emit other->renderer->pageReady(1, blank);
    EXPECT_TRUE(shown());
    EXPECT_TRUE(held.holding);

    // A page operation of the tab, which would leave the markup out, is refused until it
    // is written; a Save waits for it, reading nothing meanwhile.
    w.onPagesReordered({2, 1, 0});
    EXPECT_EQ(status(f), QStringLiteral("\"other.pdf\" takes no changes until the markup made on it meanwhile has "
                                        "been written, once the page reorder running on \"busy.pdf\" has ended."));
    EXPECT_EQ(other->editsInFlight, 1);
    w.onSaveFile();
    EXPECT_TRUE(other->modified);
    EXPECT_TRUE(held.holding);

    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    EXPECT_FALSE(held.timedOut);
    w.setDocumentWriter({});
    EXPECT_TRUE(other->queuedEdits.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other->modified; }, kWaitMs));
    EXPECT_EQ(annotSubtypesByPage(otherPath),
              (QList<QStringList>{{}, {"/Square", "/Ink", "/FreeText", "/Text"}, {}}));
    EXPECT_TRUE(pdforacle::extractText(otherPath, 1).contains(QStringLiteral("queued words")));
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 3|Page 1|Page 2"));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
}

// While a reorder of one tab holds the PDFium mutex, an annotation of another tab moved
// with the pointer and one deleted with the Delete key (one made here, with its unique id,
// and one of the file, without, each way round) change on screen at once and in the file
// once the hold ends, each the annotation the user acted on.
TEST(WindowOneChange, AMoveAndADeleteOnAnotherTabAreShownAtOnceAndWrittenAfterTheHold)
{
    for (const bool moveDrawn : {true, false}) {
        SCOPED_TRACE(moveDrawn ? "the drawn rectangle moved" : "the file's square moved");
        WindowFixture f;
        MainWindow& w = f.window();
        QString otherPath;
        DocTab* other = nullptr;
        DocTab* tab = nullptr;
        ASSERT_NO_FATAL_FAILURE(openOtherAndBusy(f, squarePages(2), otherPath, other, tab));
        const auto show = [&](DocTab* t) { w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(t->view)); };
        show(other);
        ASSERT_TRUE(pagesSettled(f));
        emit other->view->shapeCommitRequested(0, AnnotTool::Rectangle, {300, 80}, {400, 160});
        ASSERT_TRUE(editsWritten(w, other));
        // The page's list is read before the hold, as the user's pick reads it (in a turn
        // of the PDFium mutex, which a thumbnail may hold for a moment).
        const QList<AnnotInfo> listed = annotsNow(w, other, 0);
        emit other->view->annotationPickRequested(0, {350, 120});
        ASSERT_EQ(listed.size(), 2);
        const AnnotInfo fileSquare = listed[0].uid.isEmpty() ? listed[0] : listed[1];
        const AnnotInfo drawn = listed[0].uid.isEmpty() ? listed[1] : listed[0];
        ASSERT_TRUE(fileSquare.uid.isEmpty());
        ASSERT_FALSE(drawn.uid.isEmpty());
        const AnnotInfo moved = moveDrawn ? drawn : fileSquare;
        const AnnotInfo deleted = moveDrawn ? fileSquare : drawn;
        show(tab);

        MutexHeldWriter held;
        w.setDocumentWriter(held.writer());
        w.onPagesReordered({2, 0, 1});
        ASSERT_TRUE(held.waitStarted());

        show(other);
        w.statusBar()->clearMessage();
        emit other->view->annotationPickRequested(0, moved.rect.center());
        emit other->view->annotationMoveRequested(0, 60, 0);
        emit other->view->annotationPickRequested(0, deleted.rect.center());
        w.onDeleteShortcut();
        EXPECT_TRUE(held.holding) << "waited for the task's hold of the PDFium mutex";
        EXPECT_EQ(status(f), QString());
        EXPECT_EQ(other->queuedEdits.size(), 2);
        EXPECT_TRUE(other->modified);
        const QList<AnnotVisual> records = other->view->overlayVisuals();
        EXPECT_EQ(records.size(), 1) << "the deleted annotation is no longer drawn";
        if (!records.isEmpty()) {
            EXPECT_EQ(records[0].uid, moved.uid);
            EXPECT_NEAR(records[0].rect.normalized().left(), moved.rect.left() + 60, 0.5);
        }

        held.open();
        ASSERT_TRUE(waitForIdleTabs(f));
        EXPECT_FALSE(held.timedOut);
        w.setDocumentWriter({});
        EXPECT_TRUE(other->queuedEdits.isEmpty());
        w.onSaveFile();
        EXPECT_FALSE(other->modified);
        EXPECT_EQ(annotSubtypesByPage(otherPath), (QList<QStringList>{{"/Square"}, {"/Square"}}));
        // The one left on the first page is the annotation moved, at its new place.
        PdfDocument saved;
        ASSERT_TRUE(saved.open(otherPath));
        AnnotationManager reader;
        reader.setDocument(saved.handle(), otherPath);
        const QList<AnnotInfo> after = reader.listPageAnnots(0);
        ASSERT_EQ(after.size(), 1);
        if (moveDrawn) {
            EXPECT_EQ(after[0].uid, drawn.uid);
        }
        EXPECT_NEAR(after[0].rect.left(), moved.rect.left() + 60, 0.01);
        EXPECT_NEAR(after[0].rect.top(), moved.rect.top(), 0.01);
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    }
}

// The same annotation moved twice on another tab while the hold lasts, the second move
// made from the page's list as read before the first was written: it is drawn once, where
// the second move put it, and written there. A rectangle drawn here is named by its
// unique id; the file's square, without one, by where the first move leaves it.
TEST(WindowOneChange, TwoQueuedMovesOfOneAnnotationShowItOnceAtItsLastPlace)
{
    for (const bool drawnHere : {true, false}) {
        SCOPED_TRACE(drawnHere ? "a rectangle drawn here" : "the file's square");
        WindowFixture f;
        MainWindow& w = f.window();
        QString otherPath;
        DocTab* other = nullptr;
        DocTab* tab = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            openOtherAndBusy(f, drawnHere ? PdfBuilder::textDocument(2) : squarePages(2), otherPath, other, tab));
        const auto show = [&](DocTab* t) { w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(t->view)); };
        show(other);
        ASSERT_TRUE(pagesSettled(f));
        if (drawnHere)
            emit other->view->shapeCommitRequested(0, AnnotTool::Rectangle, {300, 80}, {400, 160});
        const QList<AnnotInfo> listed = annotsNow(w, other, 0);
        ASSERT_EQ(listed.size(), 1);
        const AnnotInfo first = listed[0];
        ASSERT_EQ(first.uid.isEmpty(), !drawnHere);
        show(tab);

        MutexHeldWriter held;
        w.setDocumentWriter(held.writer());
        w.onPagesReordered({2, 0, 1});
        ASSERT_TRUE(held.waitStarted());

        show(other);
        w.statusBar()->clearMessage();
        emit other->view->annotationPickRequested(0, first.rect.center());
        emit other->view->annotationMoveRequested(0, 60, 0);
        emit other->view->annotationMoveRequested(0, 0, -40);
        EXPECT_TRUE(held.holding);
        EXPECT_EQ(other->queuedEdits.size(), 2);
        const QList<AnnotVisual> records = other->view->overlayVisuals();
        ASSERT_EQ(records.size(), 1) << "one copy, not two";
        EXPECT_NEAR(records[0].rect.normalized().left(), first.rect.left() + 60, 0.5);
        EXPECT_NEAR(records[0].rect.normalized().top(), first.rect.top() + 40, 0.5);
        EXPECT_NEAR(other->view->selectedAnnotRect().left(), first.rect.left() + 60, 0.5);

        held.open();
        ASSERT_TRUE(waitForIdleTabs(f));
        w.setDocumentWriter({});
        EXPECT_TRUE(other->queuedEdits.isEmpty());
        EXPECT_FALSE(status(f).contains(QStringLiteral("not kept"))) << status(f).toStdString();
        const QList<AnnotVisual> shown = other->view->overlayVisuals();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_NEAR(shown[0].rect.normalized().left(), first.rect.left() + 60, 0.5);
        EXPECT_NEAR(shown[0].rect.normalized().top(), first.rect.top() + 40, 0.5);
        w.onSaveFile();
        PdfDocument saved;
        ASSERT_TRUE(saved.open(otherPath));
        AnnotationManager reader;
        reader.setDocument(saved.handle(), otherPath);
        const QList<AnnotInfo> after = reader.listPageAnnots(0);
        ASSERT_EQ(after.size(), 1);
        EXPECT_NEAR(after[0].rect.left(), first.rect.left() + 60, 0.01);
        EXPECT_NEAR(after[0].rect.top(), first.rect.top() + 40, 0.01);
        EXPECT_NEAR(after[0].rect.width(), first.rect.width(), 0.01);
    }
}

// A queued move whose annotation is no longer there when it is written (another change,
// made through the manager meanwhile, took it away) is refused aloud: nothing else moves,
// and what stood in for it goes.
TEST(WindowOneChange, AQueuedMoveOfAnAnnotationGoneMeanwhileIsRefusedAloud)
{
    WindowFixture f;
    MainWindow& w = f.window();
    QString otherPath;
    DocTab* other = nullptr;
    DocTab* tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(openOtherAndBusy(f, squarePages(2), otherPath, other, tab));
    const auto show = [&](DocTab* t) { w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(t->view)); };
    show(other);
    ASSERT_TRUE(pagesSettled(f));
    const QList<AnnotInfo> listed = annotsNow(w, other, 0);
    ASSERT_EQ(listed.size(), 1);
    show(tab);

    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    w.onPagesReordered({2, 0, 1});
    ASSERT_TRUE(held.waitStarted());

    show(other);
    emit other->view->annotationPickRequested(0, listed[0].rect.center());
    emit other->view->annotationMoveRequested(0, 60, 0);
    ASSERT_EQ(other->queuedEdits.size(), 1);
    ASSERT_EQ(other->view->overlayVisuals().size(), 1);
    // The square goes elsewhere under the window, before the mutex is free: the move
    // finds no annotation at its place.
    const FPDF_DOCUMENT document = other->document->handle();
    std::atomic<bool> placed{false};
    held.beforeLettingGo = [document, &placed] {
        pdfium::ScopedPage page(FPDF_LoadPage(document, 0));
        pdfium::ScopedAnnotation square(page ? FPDFPage_GetAnnot(page.get(), 0) : nullptr);
        const FS_RECTF elsewhere{400, 100, 500, 50};
        placed = square && FPDFAnnot_SetRect(square.get(), &elsewhere);
    };
    // The page's list is read anew when the move is written, as it is after any change
    // written before it.
    w.invalidateAnnotCache(other, 0);
    QStringList said;
    const auto connection =
        QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) { said << text; });
    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    ASSERT_TRUE(placed);
    QObject::disconnect(connection);
    w.setDocumentWriter({});
    EXPECT_TRUE(other->queuedEdits.isEmpty());
    EXPECT_EQ(said.filter(QStringLiteral("could not be found again")).size(), 1) << said.join('\n').toStdString();
    const QList<AnnotVisual> shown = other->view->overlayVisuals();
    ASSERT_EQ(shown.size(), 1) << "the stand-in gone, the square where it is";
    EXPECT_NEAR(shown[0].rect.normalized().left(), 400, 0.5);
    EXPECT_FALSE(other->view->hasSelectedAnnot());
}

// Ctrl+S on a tab whose page reorder runs is carried out after it: the notice that says
// so stays up, the operation's progress waiting behind it, and the save follows the task.
TEST(WindowOneChange, SaveDuringAPageOperationSaysItWaitsAndSavesAfter)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = nullptr;
    const QString path = f.writePdf("busy.pdf", PdfBuilder::textDocument(3));
    ASSERT_NO_FATAL_FAILURE(openWithUnsavedMarkup(f, path, 0, tab));
    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    w.onPagesReordered({2, 0, 1});
    ASSERT_TRUE(held.waitStarted());

    QStringList shown;
    const auto connection =
        QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) { shown << text; });
    w.onSaveFile();
    const QString notice = QStringLiteral("\"busy.pdf\" is saved once the operation running on it has ended…");
    EXPECT_EQ(status(f), notice);
    // The operation's progress ticks meanwhile (its ticker: the window's repeating timer
    // of a tenth of a second); a few ticks on, the notice still shows.
    int ticks = 0;
    for (QTimer* timer : w.findChildren<QTimer*>())
        if (timer->isActive() && !timer->isSingleShot() && timer->interval() == 100)
            QObject::connect(timer, &QTimer::timeout, &w, [&ticks] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, kWaitMs)) << "no progress ticker found running";
    EXPECT_EQ(status(f), notice) << shown.join('\n').toStdString();
    QObject::disconnect(connection);

    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->modified; }, kWaitMs));
    w.setDocumentWriter({});
    EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 3|Page 1|Page 2"));
    EXPECT_EQ(annotationCount(path, 1), 1);
}

// A change refused on one tab while a task of another runs names both files; the status
// bar's hints give way so that the whole sentence shows, the busy file's name included.
TEST(WindowOneChange, TheRefusalOnAnotherTabShowsWholeWithTheBusyFilesName)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* busy = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        openWithUnsavedMarkup(f, f.writePdf("a-rather-long-thesis-chapter-name-final.pdf", PdfBuilder::textDocument(3)),
                              0, busy));
    DocTab* other = f.openAndWait(f.writePdf("another-fairly-long-document-name.pdf", PdfBuilder::textDocument(2)));
    ASSERT_TRUE(other);
    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(busy->view));
    MutexHeldWriter held;
    w.setDocumentWriter(held.writer());
    w.onPagesReordered({2, 0, 1});
    ASSERT_TRUE(held.waitStarted());

    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(other->view));
    w.onSignPdf();   // reads the document on the GUI thread: refused while a task runs
    const QString said = status(f);
    EXPECT_EQ(said, QStringLiteral("\"another-fairly-long-document-name.pdf\" takes no changes until the page reorder "
                                   "running on \"a-rather-long-thesis-chapter-name-final.pdf\" has ended."));
    QLabel* hints = nullptr;
    for (QLabel* label : w.statusBar()->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Ctrl+Scroll")))
            hints = label;
    ASSERT_TRUE(hints);
    QCoreApplication::processEvents();
    const int room = w.statusBar()->width() - (hints->isVisible() ? hints->width() : 0);
    EXPECT_LT(w.statusBar()->fontMetrics().horizontalAdvance(said), room - 16)
        << "hints shown: " << hints->isVisible();
    const QString shot = qEnvironmentVariable("VELMORA_TEST_ARTIFACTS");
    if (!shot.isEmpty())
        onScreen(w.statusBar()).save(shot + QStringLiteral("/refusal_on_another_tab.png"));

    held.open();
    ASSERT_TRUE(waitForIdleTabs(f));
    w.setDocumentWriter({});
    // The message gone, the hints are back.
    w.statusBar()->clearMessage();
    EXPECT_TRUE(hints->isVisible());
}

// An extraction only reads its tab's document (the file, or a copy of its unsaved changes
// written first): markup on that tab meanwhile is taken, waits for the hold, and stays out
// of the extracted file; a page operation of the tab is still refused until it ends.
TEST(WindowOneChange, AnExtractionTakesMarkupOnItsTabAndLeavesItOutOfTheCopy)
{
    struct Case {
        const char* name;
        const char* what;
        std::function<void(WindowFixture&)> start;
        // The extracted file holding page 1.
        std::function<QString(WindowFixture&)> output;
    };
    const Case cases[] = {
        {"selected pages", "page extraction",
         [](WindowFixture& f) {
             f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/part.pdf")};
             f.window().onExtractPagesRequested({0, 1});
         },
         [](WindowFixture& f) { return f.dir() + QStringLiteral("/part.pdf"); }},
        {"Extract to New File", "page extraction",
         [](WindowFixture& f) {
             f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/one.pdf")};
             EXPECT_TRUE(pageMenu(f, 0, QStringLiteral("Extract to New File…")));
         },
         [](WindowFixture& f) { return f.dir() + QStringLiteral("/one.pdf"); }},
        {"Extract All", "Extract All", [](WindowFixture& f) { f.window().onExtractAll(); },
         [](WindowFixture& f) {
             const QDir folder(f.dir() + QStringLiteral("/x - pages"));
             const QStringList files = folder.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
             return files.isEmpty() ? QString() : folder.filePath(files.first());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        Opener opener;
        const QString path = f.writePdf("x.pdf", PdfBuilder::textDocument(2));
        DocTab* tab = nullptr;
        ASSERT_NO_FATAL_FAILURE(openWithUnsavedMarkup(f, path, 0, tab));
        ASSERT_TRUE(pagesSettled(f));

        MutexHeldWriter held;
        w.setDocumentWriter(held.writer());
        c.start(f);
        ASSERT_TRUE(held.waitStarted()) << "the unsaved markup was not written on the pool";
        EXPECT_EQ(tab->editsInFlight, 1);

        w.statusBar()->clearMessage();
        drawRectangle(f, tab, QPointF(300, 100), QPointF(400, 200));
        EXPECT_TRUE(held.holding);
        EXPECT_EQ(status(f), QString());
        EXPECT_EQ(tab->queuedEdits.size(), 1);
        EXPECT_EQ(tab->view->pendingShapes().size(), 1);
        // What would replace or rewrite the document still waits for the extraction.
        w.onPagesReordered({1, 0});
        EXPECT_EQ(status(f), refusal(QStringLiteral("x.pdf"), QString::fromLatin1(c.what)));

        held.open();
        ASSERT_TRUE(waitForIdleTabs(f));
        EXPECT_FALSE(held.timedOut);
        w.setDocumentWriter({});
        EXPECT_TRUE(tab->queuedEdits.isEmpty());
        const QString output = c.output(f);
        ASSERT_FALSE(output.isEmpty());
        // The copy is the document as it was when the extraction was asked for.
        EXPECT_EQ(annotSubtypesByPage(output).value(0), QStringList{"/Square"});
        EXPECT_EQ(tab->annotations->listPageAnnots(0).size(), 2);
        w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tab->view));
        w.onSaveFile();
        EXPECT_FALSE(tab->modified);
        EXPECT_EQ(annotSubtypesByPage(path), (QList<QStringList>{{"/Square", "/Square"}, {}}));
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    }
}

#include "WindowOneChangeTest.moc"
