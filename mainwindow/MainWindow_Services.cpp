/*
 * Wires the main window to its translation and update-check helpers and handles what they report.
 * A text selection passes the consent gate, is read from the PDF on a pool thread, returns to the
 * GUI thread and goes to the translator, whose answer opens the popup at the remembered drag
 * position. The update checker is started once the event loop runs and ends in a dialog or a log
 * line. connectServices has to run before the other handlers, since they use the objects it
 * creates without testing for null.
 */
#include "MainWindow.h"

#include <QAction>
#include <QDebug>
#include <QFutureWatcher>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QtConcurrent>

#include "AboutDialog.h"
#include "GateDialog.h"
#include "GoogleAuth.h"
#include "PageMapping.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TaskPool.h"
#include "TranslationPopup.h"
#include "Translator.h"
#include "UpdateChecker.h"
#include "WindowDialogs.h"

void MainWindow::connectServices()
{
    googleAuth = new GoogleAuth(this);
    translationPopup = new TranslationPopup(nullptr);
    setTranslator(new Translator(this));
    setUpdateChecker(new UpdateChecker(this));
    // A zero timeout fires from the event loop, so the check starts after the current call chain
    // has returned and uses whichever checker is installed by then.
    QTimer::singleShot(0, this, &MainWindow::startUpdateCheck);
}

// Takes ownership through the Qt parent and deletes the previous translator, so pointers to the
// old one dangle afterwards. The replacement must not be null, as it is dereferenced at once.
void MainWindow::setTranslator(Translator* replacement)
{
    if (translator != replacement)
        delete translator;
    translator = replacement;
    translator->setParent(this);
    // Passing the translator already installed is allowed: it is not deleted, and UniqueConnection
    // stops its signals from being connected twice, which would show each result twice.
    connect(translator, &Translator::finished, this, &MainWindow::onTranslationFinished, Qt::UniqueConnection);
    connect(translator, &Translator::failed, this, &MainWindow::onTranslationFailed, Qt::UniqueConnection);
}

void MainWindow::setUpdateChecker(UpdateChecker* replacement)
{
    if (updateChecker != replacement)
        delete updateChecker;
    updateChecker = replacement;
    updateChecker->setParent(this);
    connect(updateChecker, &UpdateChecker::updateAvailable, this, &MainWindow::onUpdateAvailable,
            Qt::UniqueConnection);
    connect(updateChecker, &UpdateChecker::checkFailed, this, &MainWindow::onUpdateCheckFailed,
            Qt::UniqueConnection);
    connect(updateChecker, &UpdateChecker::upToDate, this, &MainWindow::onUpToDate, Qt::UniqueConnection);
}

// The consent dialog is run through the window's own dialog runner, handed over as a callback,
// like the other boxes here.
bool MainWindow::ensureTranslationConsent()
{
    return GoogleAuth::ensureConsent(this, [this](QDialog* dialog) { return dialogs->exec(dialog); });
}

void MainWindow::showAbout()
{
    AboutDialog dialog(this);
    dialogs->exec(&dialog);
}

void MainWindow::onTextRegionSelected(int pageIdx, QRectF rectPts, QPoint globalPos)
{
    if (!ensureTranslationConsent()) {
        showStatus(QStringLiteral("Translation requires consent — select text again and click Enable."), 5000);
        return;
    }
    // Looked up only after the consent step, which may run a dialog and its event loop; a tab
    // pointer taken earlier could be stale by now.
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    if (tab->reloading) {
        // Its file is about to be replaced: the read would wait for the new one.
        showStatus(QStringLiteral("The document is being reopened — select the text again in a moment."), 3000);
        return;
    }
    translateAnchor = globalPos;
    showStatus(QStringLiteral("Translating…"), 3000);

    auto* watcher = new QFutureWatcher<QString>(this);
    // The callback carries the serial, not the tab pointer: the tab may be closed before the
    // result is delivered, and a lookup by serial then gives null.
    const quint64 serial = tab->serial;
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        onRegionTextRead(serial, watcher->result());
    });
    // The tab keeps the future: its document is closed or reopened only after the read.
    const QFuture<QString> read =
        QtConcurrent::run(TaskPool::instance(), &MainWindow::extractRegionText, tab->document->handle(), pageIdx, rectPts);
    tab->regionReads.append(read);
    // Set after the connection is made, so that even a read that has already ended is reported.
    watcher->setFuture(read);
}

// Runs on a pool thread and touches no window state. The lock is declared first, so the page and
// text handles are released before it is. A page that fails to load gives an empty string, which
// the caller treats like an area without text.
QString MainWindow::extractRegionText(FPDF_DOCUMENT document, int pageIndex, QRectF rect)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(document, pageIndex));
    if (!page)
        return {};
    pdfium::ScopedTextPage text(FPDFText_LoadPage(page.get()));
    if (!text)
        return {};
    // The views measure the area from the lower-left corner of the page as the user sees
    // it; PDFium reads text in user space, which a /Rotate or a page box that does not
    // start at (0, 0) moves away from that.
    const PageMapping mapping = PageMapping::forPage(page.get());
    // Flips y to measure from the top edge. On a page 800 high, a rect with y 100 and height 50
    // gets y = 800 - 100 - 50 = 650; with no rotation and an origin of (0, 0), toPdf turns that
    // into the user-space span 100 to 150.
    const QRectF shown(rect.x(), mapping.height() - rect.y() - rect.height(), rect.width(), rect.height());
    const QRectF user = mapping.toPdf(shown);   // normalised: top() is the lower edge
    const double left = user.left();
    // QRectF's bottom() is the larger y, which in PDF space is the upper edge: 150 in the example
    // above, with 100 as the lower one.
    const double top = user.bottom();
    const double right = user.right();
    const double bottom = user.top();
    // With no buffer the call only returns the number of UTF-16 units, which sizes the buffer for
    // the second call.
    const int n = FPDFText_GetBoundedText(text.get(), left, top, right, bottom, nullptr, 0);
    if (n < 1)
        return {};
    // The extra zeroed element leaves a terminator behind n units of text; the search below cuts
    // the string at the first zero.
    QVector<unsigned short> buffer(n + 1, 0);
    FPDFText_GetBoundedText(text.get(), left, top, right, bottom, buffer.data(), n + 1);
    const int length = int(std::find(buffer.begin(), buffer.end(), 0) - buffer.begin());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData()), length).trimmed();
}

// Runs on the GUI thread. The text is translated even if its tab has closed meanwhile, since it no
// longer depends on the document.
void MainWindow::onRegionTextRead(quint64 serial, const QString& text)
{
    if (DocTab* tab = tabBySerial(serial)) {
        // Walks backwards so that removing an entry does not shift those still to be visited.
        // Unfinished reads stay, because closing or reloading the tab has to wait for them.
        for (qsizetype i = tab->regionReads.size() - 1; i >= 0; --i)
            if (tab->regionReads[i].isFinished())
                tab->regionReads.removeAt(i);
    }
    if (text.isEmpty()) {
        showStatus(QStringLiteral("No selectable text in this area. Scanned pages may require OCR."), 4000);
        return;
    }
    translator->translate(text);
}

void MainWindow::onTranslationFinished(const QString& original, const QString& translation)
{
    translationPopup->showTranslation(original, translation, translateAnchor);
}

void MainWindow::onTranslationFailed(const QString& error)
{
    showStatus(QStringLiteral("Translation failed: ") + error, 4000);
}

void MainWindow::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        hideNoteTip();
}

void MainWindow::enableTranslation()
{
    if (!ensureTranslationConsent())
        return;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Google Translate Enabled"),
                    QStringLiteral("<b>Translation is enabled.</b><br><br>Hold <b>Ctrl</b> and drag over text to "
                                   "select it.<br>Works in both <b>Single page</b> and <b>Continuous</b> modes.<br>"
                                   "Release to automatically translate the selected text to Vietnamese.<br><br>"
                                   "<i>To disable/reset: right-click the Translate button.</i>"),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.setWindowModality(Qt::ApplicationModal);
    dialogs->exec(&box);
}

void MainWindow::showTranslateMenu(const QPoint& pos)
{
    // The position is relative to the widget that sent the signal, so it is mapped to the screen;
    // without a widget as sender it is taken as a screen position already.
    auto* button = qobject_cast<QWidget*>(sender());
    QMenu menu(this);
    QAction* reset = menu.addAction(QStringLiteral("⚠ Reset Translation Consent"));
    reset->setShortcut(QKeySequence());
    connect(reset, &QAction::triggered, this, &MainWindow::resetTranslationConsent);
    menu.exec(button ? button->mapToGlobal(pos) : pos);
}

void MainWindow::resetTranslationConsent()
{
    GoogleAuth::resetConsent();
    dialogs->information(this, QStringLiteral("Translation Reset"),
                         QStringLiteral("Translation consent has been reset.\nClick Translate again to re-enable."));
}

void MainWindow::startUpdateCheck()
{
    updateChecker->check();
}

void MainWindow::onUpdateAvailable(const QString& newVersion, const QString& title, const QString& body,
                                   bool blocking)
{
    // A modal box: not while a save waits for its writing.
    const auto later = [this, newVersion, title, body, blocking] {
        onUpdateAvailable(newVersion, title, body, blocking);
    };
    if (holdWhileBusy(later))
        return;
    qDebug().noquote() << "[gate] local=" << "2.2.4" << "remote=" << newVersion << "blocking=" << (blocking ? 1 : 0);
    qDebug() << "[gate] showing dialog blocking=" << (blocking ? 1 : 0);
    GateDialog dialog(title, body, blocking, this);
    dialogs->exec(&dialog);
}

// A failed check is only logged: no box or status message interrupts the user.
void MainWindow::onUpdateCheckFailed(const QString& reason)
{
    qDebug().noquote() << "[gate] check failed — fail-open, app continues:" << reason;
}

void MainWindow::onUpToDate()
{
    qDebug() << "[gate] up to date — no dialog";
}
