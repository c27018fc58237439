/*
 * Support code for tests that drive a real main window. A fixture builds the window with scripted
 * dialogs, a settable clock and its own temporary directory, and captured log lines tell the tests
 * when background work has arrived. Dialog calls are recorded and answered from queues or
 * callbacks that a test fills beforehand. The waits run the event loop until a condition holds or
 * time runs out, so windows, timers and queued results go on working meanwhile. Further helpers
 * build small PDFs, send mouse input, read annotations back and measure colours on screen.
 */
#include "TaskPool.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QMenu>

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QScreen>
#include <QSet>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "MarkupToolId.h"
#include "ThumbnailPanel.h"
#include "RawPdf.h"
#include "TestFiles.h"

// With no scripted answer left the reply is Cancel, so an unexpected question does not block the
// test. With showQuestions set the real dialog opens and the scripted answers stay untouched.
QMessageBox::StandardButton ScriptedDialogs::question(QWidget* parent, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    // Runs before an answer is taken, so the callback can still add the one this question will
    // get.
    if (asked)
        asked(title);
    questions << title + QLatin1Char('|') + text;
    if (showQuestions)
        return WindowDialogs::question(parent, title, text, buttons, defaultButton);
    return answers.isEmpty() ? QMessageBox::Cancel : answers.takeFirst();
}

int ScriptedDialogs::choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons)
{
    if (asked)
        asked(title);
    choices << title + QLatin1Char('|') + text + QLatin1Char('|') + buttons.join(QLatin1Char('/'));
    if (showChoices)
        return WindowDialogs::choose(parent, title, text, buttons);
    // Answers are indexes into buttons. Without one the last button is chosen: three buttons give
    // 2.
    return choiceAnswers.isEmpty() ? int(buttons.size()) - 1 : choiceAnswers.takeFirst();
}

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text)
{
    if (asked)
        asked(title);
    informations << title + QLatin1Char('|') + text;
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text)
{
    if (asked)
        asked(title);
    warnings << title + QLatin1Char('|') + text;
}

// The same answer serves each call and is not used up, unlike the save names below.
QString ScriptedDialogs::openFileName(QWidget*, const QString&, const QString&, const QString&)
{
    return openAnswer;
}

QString ScriptedDialogs::saveFileName(QWidget*, const QString& caption, const QString& dir, const QString&)
{
    if (asked)
        asked(caption);
    ++saveDialogs;
    saveOffers << caption + QLatin1Char('|') + dir;
    // An empty name is what Qt's file dialog returns when it is cancelled.
    return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
}

int ScriptedDialogs::exec(QDialog* dialog)
{
    executed << dialog->windowTitle();
    // Only message boxes add a text, so executedTexts can be shorter than executed and their
    // indexes need not match.
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        executedTexts << box->text();
    // 0 is QDialog::Rejected: without a callback the dialog counts as dismissed.
    return execAnswer ? execAnswer(dialog) : 0;
}

QAction* ScriptedDialogs::execMenu(QMenu* menu, const QPoint&)
{
    return menuAnswer ? menuAnswer(menu) : nullptr;
}

QColor ScriptedDialogs::color(QWidget*, const QColor& initial, const QString& title)
{
    colorTitles << title;
    // An invalid colour stands for a cancelled choice, as with QColorDialog.
    return colorAnswer ? colorAnswer(initial) : QColor();
}

// Occupies the whole pool: one blocking task per thread, so work started later stays queued until
// release().
PoolHold::PoolHold() : m_threads(TaskPool::instance()->maxThreadCount())
{
    for (int i = 0; i < m_threads; ++i) {
        TaskPool::instance()->start([this] {
            m_started.release();
            m_gate.acquire();
            m_done.release();
        });
    }
    // Returns only when each blocker is running. Tasks already in the pool must finish first, as
    // they hold the threads the blockers need.
    m_started.acquire(m_threads);
}

PoolHold::~PoolHold()
{
    release();
    // The threads still touch the semaphores on their way out.
    m_done.acquire(m_threads);
}

// The flag makes a second call do nothing, so a test may release early and the destructor can call
// this again without giving the gate extra permits.
void PoolHold::release()
{
    if (!std::exchange(m_released, true))
        m_gate.release(m_threads);
}

namespace {
QMutex logMutex;
// A Qt message handler is a plain function without an object, so the lines live here, guarded by
// logMutex. There is one list, hence one LogLines at a time; null means nobody is collecting.
QStringList* logLines = nullptr;
}  // namespace

// The list exists before the handler is installed, so the first message already has a place to go.
LogLines::LogLines()
{
    QMutexLocker lock(&logMutex);
    logLines = new QStringList;
    m_previous = qInstallMessageHandler(&LogLines::handler);
}

LogLines::~LogLines()
{
    // The handler goes first, then the list. A thread already inside the handler finds either the
    // list or null, since both sides take the mutex.
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&logMutex);
    delete logLines;
    logLines = nullptr;
}

// Can run on whichever thread logs, hence the lock. Messages are collected and not passed on to
// the previous handler; the environment variable also prints them to stderr.
void LogLines::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&logMutex);
    if (qEnvironmentVariableIsSet("VELMORA_TEST_ECHO"))
        fprintf(stderr, "%s\n", qPrintable(message));
    if (logLines)
        logLines->append(message);
}

QStringList LogLines::lines() const
{
    QMutexLocker lock(&logMutex);
    return logLines ? *logLines : QStringList();
}

// Counts lines, not occurrences: a line holding the fragment twice adds one. It works on a copy,
// so logging threads are not held up during the search.
int LogLines::count(const QString& fragment) const
{
    int n = 0;
    for (const QString& line : lines())
        if (line.contains(fragment))
            ++n;
    return n;
}

bool LogLines::waitFor(const QString& fragment, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return contains(fragment); }, timeoutMs);
}

void LogLines::clear()
{
    QMutexLocker lock(&logMutex);
    if (logLines)
        logLines->clear();
}

WindowFixture::WindowFixture()
{
    // Set before the window is made, so that temporary files it creates from the start land in
    // m_temp, where workingCopies() looks.
    m_oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    m_window = std::make_unique<MainWindow>();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // The window takes ownership of the dialogs; this pointer is only borrowed and must not be
    // used once the window is gone.
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->setClock([this] { return m_now; });
    m_window->setWindowTitle(QStringLiteral("Velmora"));
    m_window->resize(1280, 800);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        ADD_FAILURE() << "the window was not exposed";
}

namespace {

// Graphics drivers that the GL view loads at run time are unloaded again when the display
// connection closes at exit; the leak checker then cannot name the module of what they
// keep for the threads that ran meanwhile, and its suppressions of system libraries miss.
// Keeping every loaded library loaded lets those reports carry their library's name.
void pinLoadedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    // A library is mapped in several segments, each with its own line in the maps; one dlopen per
    // path is enough.
    QSet<QByteArray> seen;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.contains(".so"))
            continue;
        const QByteArray path = line.mid(slash);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        // RTLD_NOLOAD loads nothing new, it only finds what is already in memory, and
        // RTLD_NODELETE marks that as never to be unloaded. The handle is dropped on purpose, as
        // closing it is not needed.
        dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

WindowFixture::~WindowFixture()
{
    // Must come before the window goes, while the libraries its views loaded are still mapped.
    pinLoadedLibraries();
    m_window.reset();
    // Closed tabs close their documents on the pool; let that finish inside the test.
    TaskPool::instance()->waitForDone();
    qputenv("TMPDIR", m_oldTmp);
    // qgetenv gives an empty value for an unset variable, so empty is put back as unset.
    if (m_oldTmp.isEmpty())
        qunsetenv("TMPDIR");
}

// Searches depth first and compares the whole text, including any & of a shortcut. An entry is
// compared before the submenu it opens; null means no match.
QAction* menuEntry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (QMenu* sub = action->menu())
            if (QAction* found = menuEntry(sub, text))
                return found;
    }
    return nullptr;
}

// The answer must be in place before the menu is requested, because execMenu() asks for it during
// the call. If the text is not found, the menu gets null, as if dismissed. Clearing it keeps later
// menus from being answered with this text.
void choosePageMenuEntry(WindowFixture& f, int pageIndex, const QString& text)
{
    f.dialogs().menuAnswer = [text](QMenu* menu) { return menuEntry(menu, text); };
    f.window().onPageContextMenu(pageIndex, QPoint(10, 10));
    f.dialogs().menuAnswer = nullptr;
}

void WindowFixture::destroyWindow()
{
    m_window.reset();
    TaskPool::instance()->waitForDone();
}

QString WindowFixture::writePdf(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(m_files.path()).filePath(name);
    testfiles::write(path, bytes);
    return path;
}

// Returns null if the open did not add exactly one tab, or if the tab disappeared during the wait.
// Running out of time is not reported: the tab is then returned as it stands.
DocTab* WindowFixture::openAndWait(const QString& path)
{
    const int before = int(m_window->documentTabs().size());
    m_window->openFile(path);
    if (int(m_window->documentTabs().size()) != before + 1)
        return nullptr;
    DocTab* tab = m_window->documentTabs().last();
    // The tab may be closed and deleted while events run, so it is looked up again by serial
    // instead of keeping the pointer.
    const quint64 serial = tab->serial;
    const auto find = [&]() -> DocTab* {
        for (DocTab* t : m_window->documentTabs())
            if (t->serial == serial)
                return t;
        return nullptr;
    };
    (void)QTest::qWaitFor([&] {
        DocTab* t = find();
        // A title ending in an ellipsis is taken as still loading.
        return !t || !m_window->tabWidget()->tabText(m_window->tabWidget()->indexOf(t->view))
                           .endsWith(QStringLiteral("…"));
    }, 20000);
    return find();
}

bool WindowFixture::waitForPage(int page, int timeoutMs)
{
    // The space after the number keeps page 1 from matching "idx= 10 ". Lines stay until the log
    // is cleared, so clear it first when waiting for a page that was reported before.
    return log.waitFor(QStringLiteral("[Main] pageReady idx= %1 ").arg(page), timeoutMs);
}

bool reloadsDone(MainWindow& window, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            for (const DocTab* tab : window.documentTabs())
                if (tab->reloading)
                    return false;
            return true;
        },
        timeoutMs);
}

QStringList WindowFixture::workingCopies() const
{
    // Copies a save is done with are removed on the pool.
    TaskPool::instance()->waitForDone();
    return QDir(m_temp.path()).entryList({QStringLiteral("*.veltmp")}, QDir::Files);
}

// Takes the pixels from the screen instead of asking the widget to paint, so OpenGL content is
// included, and so is anything lying over the widget.
QImage onScreen(QWidget* widget)
{
    QWidget* top = widget->window();
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    return top->screen()->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
}

QByteArray threeBookmarkedPages()
{
    RawPdf raw;
    // Object numbers are reserved before the bodies are written, because the catalog, the outline
    // root and the items refer to each other in both directions.
    const int outlines = raw.reserve();
    const int items[3] = {raw.reserve(), raw.reserve(), raw.reserve()};
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(3, QSizeF(200, 200)),
                                                "/Outlines " + QByteArray::number(outlines) + " 0 R");
    const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
    // Builds a doubly linked list of siblings. Item 1, for example, is titled B, points to the
    // second page and has /Prev to item 0 and /Next to item 2; the ends leave out the missing
    // link.
    for (int i = 0; i < 3; ++i) {
        QByteArray body = "<< /Title (" + QByteArray(1, char('A' + i)) + ") /Parent " + ref(outlines) + " /Dest [" +
                          ref(raw.pageObjects()[i]) + " /Fit]";
        if (i > 0)
            body += " /Prev " + ref(items[i - 1]);
        if (i < 2)
            body += " /Next " + ref(items[i + 1]);
        raw.set(items[i], body + " >>");
    }
    raw.set(outlines, "<< /Type /Outlines /First " + ref(items[0]) + " /Last " + ref(items[2]) + " /Count 3 >>");
    return raw.build(catalog);
}

QByteArray colouredPage(const QColor& colour, double width, double height)
{
    PdfBuilder pdf;
    pdf.addPage(width, height);
    pdf.addRect(0, QRectF(0, 0, width, height), colour);
    return pdf.bytes();
}

// Changes the open document in memory only; nothing is saved here. The lock is declared first, so
// the annotation and page handles are closed before it is given up.
bool addSquareAnnotation(DocTab* tab, int page)
{
    PdfiumLocker lock;
    pdfium::ScopedPage loaded(FPDF_LoadPage(tab->document->handle(), page));
    if (!loaded)
        return false;
    pdfium::ScopedAnnotation annot(FPDFPage_CreateAnnot(loaded.get(), FPDF_ANNOT_SQUARE));
    if (!annot)
        return false;
    // Order is left, top, right, bottom with y pointing up: a square of 100 points from (100, 200)
    // to (200, 300).
    FS_RECTF rect{100, 300, 200, 200};
    FPDFAnnot_SetRect(annot.get(), &rect);
    FPDFAnnot_SetColor(annot.get(), FPDFANNOT_COLORTYPE_Color, 255, 0, 0, 255);
    return true;
}

// -1 means the file or the page could not be loaded, which keeps failure apart from a page with 0
// annotations.
int annotationCount(const QString& path, int page)
{
    PdfDocument doc;
    if (!doc.open(path))
        return -1;
    PdfiumLocker lock;
    pdfium::ScopedPage loaded(FPDF_LoadPage(doc.handle(), page));
    return loaded ? FPDFPage_GetAnnotCount(loaded.get()) : -1;
}

// Idle means no tab has edits in flight and no override cursor is set for the application.
bool waitForIdleTabs(WindowFixture& f, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            for (const DocTab* tab : f.window().documentTabs())
                if (tab->editsInFlight > 0)
                    return false;
            return QGuiApplication::overrideCursor() == nullptr;
        },
        timeoutMs);
}

// Delivered synchronously: the widget has handled the event on return. The position is in widget
// coordinates; button is the one that changed (none for a move), buttons those held.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Corners are in page points. The rectangle tool stays selected afterwards, and the edit may still
// be queued on return, so call editsWritten() before reading the file's annotations.
void drawRectangle(WindowFixture& f, DocTab* tab, QPointF fromPt, QPointF toPt)
{
    emit f.window().sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
    const QPointF a = tab->view->pageToWidget(fromPt), b = tab->view->pageToWidget(toPt);
    sendMouse(tab->view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // Eight equal steps, the last exactly at b: a drag from x = 100 to 180 moves through 110, 120
    // and so on to 180.
    for (int i = 1; i <= 8; ++i)
        sendMouse(tab->view, QEvent::MouseMove, a + (b - a) * i / 8.0, Qt::NoButton, Qt::LeftButton);
    sendMouse(tab->view, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

QString artifact(const QString& name)
{
    return QDir(testfiles::artifactsDir()).filePath(name);
}

// The WCAG formula: each channel is made linear, then weighted by its share in perceived
// brightness. Black gives 0, white 1.
double relativeLuminance(const QColor& c)
{
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Takes the most frequent colour in the rectangle as the fill and returns it with the strongest
// contrast any pixel has against it. A single pixel is enough to set that value. The rectangle
// must lie inside the image.
QPair<QColor, double> markAgainstFill(const QImage& shot, const QRect& r)
{
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[shot.pixel(x, y)];
    // If this colour does not occur its count is 0, so the first entry replaces it.
    QRgb common = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(common))
            common = it.key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(it.key()), QColor(common)));
    return {QColor(common), best};
}

// Both conditions are needed: an empty queue alone does not rule out that the window is still
// waiting for its turn at PDFium. The tab must outlive the wait.
bool editsWritten(MainWindow& w, DocTab* tab, int timeoutMs)
{
    return QTest::qWaitFor([&] { return tab->queuedEdits.isEmpty() && !w.waitsForPdfiumTurn(); }, timeoutMs);
}

// An empty list can also mean that a wait ran out, so it does not by itself prove a page without
// annotations.
QList<AnnotInfo> annotsNow(MainWindow& w, DocTab* tab, int page)
{
    QList<AnnotInfo> list;
    if (!editsWritten(w, tab))
        return list;
    QTest::qWaitFor(
        [&] {
            // The turn may be refused. Returning false lets the event loop run before the next
            // try, so whatever holds PDFium can finish; the turn is given back as soon as the list
            // is read.
            const PdfiumTurn turn;
            if (!turn)
                return false;
            list = w.annotsForPage(tab, page);
            return true;
        },
        20000);
    return list;
}

// A view that is not in a main window, or belongs to none of its tabs, has no queue to wait for
// and counts as written.
bool editsWrittenFor(QWidget* view, int timeoutMs)
{
    auto* w = qobject_cast<MainWindow*>(view->window());
    if (!w)
        return true;
    for (DocTab* tab : w->documentTabs())
        if (reinterpret_cast<QWidget*>(tab->view) == view)
            return editsWritten(*w, tab, timeoutMs);
    return true;
}

// Stricter than editsWritten(): the tab's setting aside must have ended too.
bool fileSetAside(MainWindow& w, DocTab* tab, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] { return tab->queuedEdits.isEmpty() && !tab->settingAside && !w.waitsForPdfiumTurn(); }, timeoutMs);
}

GuiTicks::GuiTicks()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
    m_timer.start(1);
}

// Three further timer ticks show that the event loop keeps coming round, not merely that one
// timeout was already due.
bool GuiTicks::ticked(int timeoutMs)
{
    const int before = m_ticks;
    return QTest::qWaitFor([&] { return m_ticks >= before + 3; }, timeoutMs);
}
