#pragma once

#include <QColor>
#include <QEvent>
#include <QPointF>
#include <QRect>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QMutex>
#include <QPair>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include "MainWindow.h"
#include "WindowDialogs.h"

// Answers the window's dialogs from a script and records what was asked.
class ScriptedDialogs : public WindowDialogs
{
public:
    QList<QMessageBox::StandardButton> answers;   // for question(); Cancel when empty
    QStringList saveAnswers;                      // for saveFileName(); cancel when empty
    QString openAnswer;
    // Answers exec() after it has been recorded, seeing the dialog; rejected when empty.
    std::function<int(QDialog*)> execAnswer;
    // Answers execMenu() seeing the menu; no choice when empty.
    std::function<QAction*(QMenu*)> menuAnswer;
    // Answers color() seeing the initial colour; cancelled (invalid) when empty.
    std::function<QColor(const QColor&)> colorAnswer;
    QStringList colorTitles;   // titles of the colour pickers asked
    QList<int> choiceAnswers;  // for choose(); the last choice (the way out) when empty
    bool showQuestions = false; // question() shows Qt's real box, for the test to answer
    bool showChoices = false;   // choose() likewise
    // Told the title of every question, box and file dialog before it is answered.
    std::function<void(const QString& title)> asked;

    QStringList questions;     // "title|text"
    QStringList choices;       // "title|text|first/second/..." of each choose()
    QStringList informations;  // "title|text"
    QStringList warnings;      // "title|text"
    QStringList executed;      // window titles of the dialogs run through exec()
    QStringList executedTexts; // their texts, for message boxes
    int saveDialogs = 0;
    QStringList saveOffers;    // "caption|offered name or folder" of each save dialog

    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override;
    int choose(QWidget*, const QString& title, const QString& text, const QStringList& buttons) override;
    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override;
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override;
    int exec(QDialog* dialog) override;
    QAction* execMenu(QMenu* menu, const QPoint& globalPos) override;
    QColor color(QWidget*, const QColor& initial, const QString& title) override;
};

// Keeps every thread of the application's task pool busy until released (or destroyed): work queued
// there meanwhile waits, whatever the machine's speed.
class PoolHold
{
public:
    PoolHold();
    ~PoolHold();
    void release();

private:
    int m_threads = 0;
    bool m_released = false;
    QSemaphore m_started;
    QSemaphore m_gate;
    QSemaphore m_done;
};

// Collects the window's log lines while it exists.
class LogLines
{
public:
    LogLines();
    ~LogLines();
    QStringList lines() const;
    int count(const QString& fragment) const;
    bool contains(const QString& fragment) const { return count(fragment) > 0; }
    bool waitFor(const QString& fragment, int timeoutMs = 20000) const;
    void clear();

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message);
    QtMessageHandler m_previous = nullptr;
};

// A timer of the GUI thread: ticked() waits (up to timeoutMs) for a few more ticks, which
// come only while the event loop runs: a GUI thread that waits somewhere stops them.
class GuiTicks
{
public:
    GuiTicks();
    bool ticked(int timeoutMs = 30000);

private:
    int m_ticks = 0;
    QTimer m_timer;
};

class QAction;
class QMenu;

// A window with scripted dialogs and a clock the test moves, and a private temporary
// directory (working copies go there) that the fixture checks for leftovers.
class WindowFixture
{
public:
    WindowFixture();
    ~WindowFixture();

    MainWindow& window() { return *m_window; }
    ScriptedDialogs& dialogs() { return *m_dialogs; }
    qint64& now() { return m_now; }
    QString dir() const { return m_files.path(); }
    QString tempDir() const { return m_temp.path(); }

    // Writes a PDF into the fixture's folder and returns its path.
    QString writePdf(const QString& name, const QByteArray& bytes);
    // Opens the file and waits until its first stage has reported back; returns the tab
    // (null when the file failed to open).
    DocTab* openAndWait(const QString& path);
    // Waits until the renderer has delivered the tab's current page to the view.
    bool waitForPage(int page, int timeoutMs = 20000);
    QStringList workingCopies() const;
    // Destroys the window as the program does once its event loop has ended, and waits
    // for what it left on the pool; window() must not be used afterwards.
    void destroyWindow();

    LogLines log;

private:
    QTemporaryDir m_files;
    QTemporaryDir m_temp;
    QByteArray m_oldTmp;
    qint64 m_now = 1'000'000;
    ScriptedDialogs* m_dialogs = nullptr;
    std::unique_ptr<MainWindow> m_window;
};

// Waits until no tab of the window is reopening its document in the background (the
// result of a page operation adopted, a file reloaded).
bool reloadsDone(MainWindow& window, int timeoutMs = 20000);

// What the X server shows of a widget, grabbed from its composited top-level window: not
// the widget's own framebuffer, which can hold the right page while the window shows
// something else in its place.
QImage onScreen(QWidget* widget);

// A document of three pages whose outline lists "A", "B" and "C", each leading to its
// page in order.
QByteArray threeBookmarkedPages();

// A document of one page of the given size filled with one colour.
QByteArray colouredPage(const QColor& colour, double width = 612, double height = 792);

// Adds a square annotation to the page of the open document in memory, as the markup
// code would; returns whether PDFium took it.
bool addSquareAnnotation(DocTab* tab, int page);
int annotationCount(const QString& path, int page);

// The page's annotations as the window lists them once the changes made on the tab are
// written: read in a turn of the PDFium mutex, waiting for one as the window never does
// (a thumbnail or a render may hold it for a moment). Empty when none comes.
QList<AnnotInfo> annotsNow(MainWindow& w, DocTab* tab, int page);
// Whether every change made on the tab has been written: markup queued while the PDFium
// mutex was held elsewhere, and work waiting for a turn of it.
bool editsWritten(MainWindow& w, DocTab* tab, int timeoutMs = 20000);
// Whether the copy of the tab's file that its first edit sets aside (made on the pool and
// taken in a moment later) has been made, or found impossible.
bool fileSetAside(MainWindow& w, DocTab* tab, int timeoutMs = 20000);
// The same for the tab whose page view is view (for helpers that know only the view).
bool editsWrittenFor(QWidget* view, int timeoutMs = 20000);

// The entry of that text in the menu or in one of its submenus; null when there is none.
QAction* menuEntry(QMenu* menu, const QString& text);
// The page menu of the current tab on pageIndex, answered with the entry of that text.
void choosePageMenuEntry(WindowFixture& f, int pageIndex, const QString& text);

// Whether no editor task runs on any tab and the wait cursor is gone, once both hold.
bool waitForIdleTabs(WindowFixture& f, int timeoutMs = 60000);

// A mouse event sent to the widget at pos (widget pixels), through the application's
// filters as a real one goes.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons);

// A rectangle drawn with the mouse and the Rect tool between two page points of the page
// the tab's view shows.
void drawRectangle(WindowFixture& f, DocTab* tab, QPointF fromPt, QPointF toPt);

// A file of that name in the folder the tests leave pictures in for people to look at.
QString artifact(const QString& name);

// A colour's relative luminance (WCAG 2), 0 for black to 1 for white, and the contrast
// ratio of two colours by it, 1 to 21.
double relativeLuminance(const QColor& c);
double contrastRatio(const QColor& a, const QColor& b);

// The most common colour within r (its fill), and the strongest contrast of any pixel in r
// against it (how well a mark drawn there stands out).
QPair<QColor, double> markAgainstFill(const QImage& shot, const QRect& r);
