#include "MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QStatusBar>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>
#include <optional>

#include "AnnotationManager.h"
#include "PageMapping.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfSuffix.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "SafeFileOps.h"
#include "SignDialog.h"
#include "SignPdf.h"
#include "TaskPool.h"
#include "WindowDialogs.h"

namespace {

const QString kDraftText = QStringLiteral("[ Signature ]\nMove to position,\nthen Finalize");
const QString kPickText = QStringLiteral("Drag a rectangle where the signature should appear…");

}  // namespace

void MainWindow::onSignPdf()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab)) {
        dialogs->information(this, QStringLiteral("Sign PDF"), QStringLiteral("Please open a PDF file first."));
        return;
    }
    if (refuseWhileBusy(tab))
        return;

    // The dialog spins the event loop: the tab may close meanwhile and is found again by
    // its serial afterwards.
    const quint64 serial = tab->serial;
    // On the heap and watched, like the merge dialog: the window may go while it runs.
    QPointer<SignDialog> dialog = new SignDialog(this);
    const int answer = dialogs->exec(dialog);
    if (!dialog)
        return;
    // The password's one holder from here on; it is moved along, never copied, and wiped
    // wherever it ends.
    SignParams params = dialog->params();
    const bool visible = dialog->visibleStamp();
    delete dialog.data();
    if (answer != QDialog::Accepted)
        return;
    tab = tabBySerial(serial);
    if (!isOpen(tab) || refuseWhileBusy(tab))
        return;

    if (!visible) {
        performSign(tab, std::move(params));
        return;
    }

    // The stamp is placed on the single-page view.
    if (continuousMode)
        continuousAction->setChecked(false);
    endSignaturePick();
    if (!tab->view)
        return;
    showStatus(kPickText);
    // The parameters stay with the window, not in the connection, so that they can be
    // wiped however the pick ends.
    signPickParams = std::move(params);
    signPickSerial = serial;
    signPickConnection = connect(tab->view, &PdfGpuView::signatureRectPicked, this,
                                 [this](int pageIndex, QRectF rect) {
                                     onSignatureRectPicked(signPickSerial, std::move(signPickParams), pageIndex, rect);
                                 });
    signPickEndConnection =
        connect(tab->view, &PdfGpuView::signaturePickAbandoned, this, &MainWindow::endSignaturePick);
    tab->view->beginSignaturePick();
}

void MainWindow::endSignaturePick()
{
    // However the pick ends, its instruction goes with it.
    if (signPickSerial != 0 && statusBar()->currentMessage() == kPickText)
        statusBar()->clearMessage();
    disconnect(signPickConnection);
    disconnect(signPickEndConnection);
    // A view left waiting for a drag would take one later and hand it to no one.
    DocTab* tab = tabBySerial(signPickSerial);
    if (tab && tab->view && tab->view->isSignaturePickActive())
        tab->view->setTool(tab->view->tool());
    signPickParams = SignParams();
    signPickSerial = 0;
}

bool MainWindow::holdsSignatures(DocTab* tab)
{
    // Read with the file, on the thread that opened it: asked on the GUI thread, it does
    // not wait for a task's hold of the PDFium mutex.
    return tab->document->holdsSignature();
}

bool MainWindow::pageMapping(DocTab* tab, const PdfiumTurn& turn, int pageIndex, PageMapping* mapping)
{
    if (!turn)
        return false;
    const PdfiumLocker lock;   // shares the turn
    pdfium::ScopedPage page(FPDF_LoadPage(tab->document->handle(), pageIndex));
    if (!page)
        return false;
    *mapping = PageMapping::forPage(page.get());
    return true;
}

void MainWindow::onSignatureRectPicked(quint64 serial, SignParams picked, int pageIndex, QRectF rect)
{
    endSignaturePick();
    showStatus(QString());
    DocTab* tab = tabBySerial(serial);
    if (!isOpen(tab) || !tab->annotations || refuseWhileBusy(tab))
        return;
    // Placed in a turn of the PDFium mutex: held elsewhere for a moment, the box comes a
    // moment later.
    const PdfiumTurn turn;
    if (!turn) {
        const auto kept = std::make_shared<SignParams>(std::move(picked));
        inPdfiumTurn([this, serial, kept, pageIndex, rect] {
            onSignatureRectPicked(serial, std::move(*kept), pageIndex, rect);
        });
        return;
    }
    ++tab->revision;

    // The pick is in the displayed page's frame with y upwards; the box goes where the
    // user dragged it, in user space, whatever the page's rotation and box origin.
    QRectF user = rect;
    PageMapping shown;
    if (pageMapping(tab, turn, pageIndex, &shown))
        user = shown.toPdf(QRectF(rect.x(), shown.height() - rect.y() - rect.height(), rect.width(), rect.height()));
    tab->annotations->addTextBox(pageIndex, kDraftText, user);

    pendingSign = std::move(picked);
    signDraftPage = pageIndex;
    signDraftActive = true;
    signDraftSerial = serial;
    finalizeSignAction->setVisible(true);
    cancelSignAction->setVisible(true);
    showStatus(QStringLiteral("Move the signature to position, then click 'Finalize Signature'"));

    // The box is page content only in memory: the tab is not marked modified.
    invalidateAnnotCache(tab, pageIndex);
    refreshOverlay(tab, pageIndex);
    tab->pagesToRegenerate.insert(pageIndex);
    rerenderPage(tab, pageIndex);
}

DocTab* MainWindow::signDraftTab() const
{
    DocTab* tab = tabBySerial(signDraftSerial);
    return isOpen(tab) ? tab : nullptr;
}

void MainWindow::resetSignDraft()
{
    signDraftActive = false;
    signDraftPage = -1;
    signDraftSerial = 0;
    pendingSign = SignParams();
    finalizeSignAction->setVisible(false);
    cancelSignAction->setVisible(false);
    showStatus(QString());
}

// The draft's row in the Comments list, its selection box and its tooltip go with it.
void MainWindow::dropSignDraftTraces(DocTab* tab, int page)
{
    updateCommentsIncremental(tab, page);
    refreshOverlay(tab, page);
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    if (tab->view)
        tab->view->clearSelectedAnnot();
    hideNoteTip();
}

void MainWindow::finalizeSignature()
{
    if (!currentTab() || !signDraftActive)
        return;
    DocTab* tab = signDraftTab();
    if (refuseWhileBusy(tab))
        return;
    // The draft is read and taken off in a turn of the PDFium mutex, which ends before
    // any box; held elsewhere for a moment, Finalize comes back a moment later.
    std::optional<PdfiumTurn> turn(std::in_place);
    if (!*turn) {
        // Asked again while it waits, it still comes once.
        if (!std::exchange(finalizeAsked, true))
            comeBackSoon([this] {
                finalizeAsked = false;
                finalizeSignature();
            });
        return;
    }
    int index = -1;
    QRectF shown;
    if (tab && tab->annotations)
        shown = tab->annotations->findSignatureDraft(signDraftPage, &index);
    PageMapping mapping;
    if (index < 0 || !pageMapping(tab, *turn, signDraftPage, &mapping)) {
        turn.reset();
        dialogs->warning(this, QStringLiteral("Sign"), QStringLiteral("Signature draft not found."));
        return;
    }

    const int page = signDraftPage;
    tab->annotations->deleteAnnotation(page, index);
    tab->pagesToRegenerate.insert(page);
    dropSignDraftTraces(tab, page);

    SignParams params = std::move(pendingSign);
    params.page = page;
    // Back into user space by the mapping the manager reported it with: the stamp lands
    // where the box was shown.
    params.rect = mapping.toPdf(shown);
    resetSignDraft();
    rerenderPage(tab, page);
    turn.reset();
    performSign(tab, std::move(params));
}

void MainWindow::cancelSignature()
{
    DocTab* tab = signDraftTab();
    if (refuseWhileEditing(tab))
        return;
    const PdfiumTurn turn;
    if (currentTab() && signDraftActive && tab && !turn) {
        inPdfiumTurn([this] { cancelSignature(); });
        return;
    }
    if (currentTab() && signDraftActive && tab) {
        const int page = signDraftPage;
        int index = -1;
        if (tab->annotations) {
            tab->annotations->findSignatureDraft(page, &index);
            if (index >= 0) {
                tab->annotations->deleteAnnotation(page, index);
                tab->pagesToRegenerate.insert(page);
            }
        }
        dropSignDraftTraces(tab, page);
        rerenderPage(tab, page);
    }
    resetSignDraft();
}

void MainWindow::performSign(DocTab* tab, SignParams params)
{
    // params, password and all, goes to the task, or ends here however the function ends.
    const quint64 serial = tab->serial;
    const QString offered = QFileInfo(tab->document->path()).completeBaseName() + QStringLiteral("_signed.pdf");
    QString output = dialogs->saveFileName(this, QStringLiteral("Save Signed PDF As"), offered,
                                           QStringLiteral("PDF Files (*.pdf)"));
    if (output.isEmpty())
        return;
    output = withPdfSuffix(output);
    // The chooser spins the event loop: the tab may have closed meanwhile.
    tab = tabBySerial(serial);
    if (!isOpen(tab) || refuseWhileBusy(tab))
        return;

    QString input;
    QString flushed;
    if (!signSource(tab, &input, &flushed))
        return;

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    editStarted(tab, QStringLiteral("signing"));
    auto* watcher = new QFutureWatcher<SignResult>(this);
    const auto id = std::make_shared<quint64>(0);
    connect(watcher, &QFutureWatcher<SignResult>::finished, this, [this, watcher, serial, output, id] {
        // Its boxes, and the tab it may open, wait for a save under way, the print dialog
        // and the results held before it.
        runInOrder([this, watcher, serial, output, id] {
            const RunningTask* running = runningTask(*id);
            if (running && running->discarded) {
                // Discarded: nothing is said, nothing opened.
                QGuiApplication::restoreOverrideCursor();
                watcher->deleteLater();
            } else {
                onSignFinished(watcher, output);
            }
            editEnded(serial);
            taskHandled(*id);
        });
    });
    // Moved into the task: the pool keeps no copy of the password of its own.
    const QFuture<SignResult> future =
        QtConcurrent::run(TaskPool::instance(),
                          [input, output, params = std::move(params), flushed]() mutable {
                              return signTask(input, output, std::move(params), flushed);
                          });
    // Joined with the editor's tasks before the window goes.
    editorTasks.removeIf([](const QFuture<void>& task) { return task.isFinished(); });
    editorTasks.append(QFuture<void>(future));
    RunningTask running;
    running.what = QStringLiteral("signing");
    running.fileName = QFileInfo(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath).fileName();
    running.writes = {output};
    if (!flushed.isEmpty())
        running.copies = {flushed};
    running.future = QFuture<void>(future);
    *id = trackTask(std::move(running));
    watcher->setFuture(future);
}

bool MainWindow::signSource(DocTab* tab, QString* input, QString* flushedCopy)
{
    *input = tab->document->path();
    flushedCopy->clear();
    if (!tab->modified)
        return true;
    // What is signed is what the user sees: markup not yet saved lives only in the open
    // document, so it is written into a copy first. The user's own file stays as it is. A
    // signed document keeps its bytes and gets the markup appended, or rewriting it would
    // break the signatures it holds. The copy may be as large as the document: it is
    // written on the pool, with the progress, the held input and the held results of a
    // save.
    if (tab->document->changedOnDisk()) {
        dialogs->warning(this, QStringLiteral("Signing Failed"), changedUnderText(tab));
        return false;
    }
    const QString copy = makeTempPath(tab->filePath.isEmpty() ? *input : tab->filePath);
    const SaveScope scope(this);
    const SaveOutcome outcome =
        writeAndPlace(tab, copy, QString(), QStringLiteral("Writing the unsaved changes for signing…"));
    showStatus(QString());   // the progress is over; the signing shows the wait cursor only
    if (!outcome.written || outcome.changedOnDisk) {
        safefile::removeWorkingCopy(copy);
        QString reason = outcome.changedOnDisk ? changedUnderText(tab) : outcome.error;
        if (copy.isEmpty())
            reason = QStringLiteral("No working copy could be made in the temporary folder ") + QDir::tempPath();
        dialogs->warning(this, QStringLiteral("Signing Failed"),
                         QStringLiteral("Could not write the document's unsaved changes:\n") + reason);
        return false;
    }
    *input = copy;
    *flushedCopy = copy;
    return true;
}

MainWindow::SignResult MainWindow::signTask(QString inputPath, QString outputPath, SignParams params,
                                            QString flushedCopy)
{
    // The signer's check reads the written file through PDFium: a library reference of
    // its own for the call (the window's editor holds one too, so this never initialises).
    acquirePdfium();
    QString error;
    const bool ok = signPdf(inputPath, outputPath, params, &error);
    params.password.clear();
    releasePdfium();
    safefile::removeWorkingCopy(flushedCopy);
    return {ok, error};
}

void MainWindow::onSignFinished(QFutureWatcher<SignResult>* watcher, const QString& outputPath)
{
    QGuiApplication::restoreOverrideCursor();
    const SignResult result = watcher->result();
    watcher->deleteLater();
    if (!result.first) {
        dialogs->warning(this, QStringLiteral("Signing Failed"), result.second);
        return;
    }
    const QMessageBox::StandardButton answer =
        dialogs->question(this, QStringLiteral("Signing Successful"),
                          QStringLiteral("Document signed successfully.\nOpen the signed file?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes)
        openFile(outputPath);
}
