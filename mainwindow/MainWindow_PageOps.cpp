#include "MainWindow.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QtConcurrent>

#include "AnnotationManager.h"
#include "EditOutcome.h"
#include "PdfDocument.h"
#include "PdfEditor.h"
#include "PdfSuffix.h"
#include "SafeFileOps.h"
#include "ThumbnailPanel.h"
#include "WindowDialogs.h"

namespace {

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Removes a working copy on every path out of a scope, for copies the editor only reads
// or an output that was not adopted; its held descriptor goes with it, or the removed
// file would keep its space until the program ends.
class RemoveOnExit
{
public:
    explicit RemoveOnExit(QString path) : m_path(std::move(path)) {}
    ~RemoveOnExit() { safefile::removeWorkingCopy(m_path); }
    void keep() { m_path.clear(); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    QString m_path;
};

}  // namespace

void MainWindow::connectPageOperations()
{
    connect(sidePanel, &ThumbnailPanel::pageContextMenu, this, &MainWindow::onPageContextMenu);
    connect(sidePanel, &ThumbnailPanel::pagesReordered, this, &MainWindow::onPagesReordered);
    connect(sidePanel, &ThumbnailPanel::bookmarksReordered, this, &MainWindow::onBookmarksReordered);
    connect(sidePanel, &ThumbnailPanel::extractPagesRequested, this, &MainWindow::onExtractPagesRequested);
}

bool MainWindow::editorSource(DocTab* tab, const QString& errorTitle, QString* source, QString* flushedCopy,
                              bool keepRevisions)
{
    flushedCopy->clear();
    *source = tab->document->path();
    if (!tab->modified && tab->pagesToRegenerate.isEmpty())
        return true;
    // Markup not yet saved lives only in the open document; the editor reads files, so
    // it gets a copy holding what the user sees.
    const QString copy = makeTempPath(tab->filePath.isEmpty() ? *source : tab->filePath);
    QString flushError;
    if (!flushDocument(tab, copy, keepRevisions, &flushError)) {
        safefile::removeWorkingCopy(copy);
        dialogs->warning(this, errorTitle,
                         QStringLiteral("Could not write the document's unsaved changes:\n") + flushError);
        return false;
    }
    *source = copy;
    *flushedCopy = copy;
    return true;
}

void MainWindow::onPageContextMenu(int pageIndex, QPoint globalPos)
{
    if (holdWhileBusy([this, pageIndex, globalPos] { onPageContextMenu(pageIndex, globalPos); }))
        return;
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    const quint64 serial = tab->serial;

    QMenu menu;
    QAction* title = menu.addAction(
        QStringLiteral("Page %1 of %2").arg(pageIndex + 1).arg(tab->document->pageCount()));
    title->setEnabled(false);
    menu.addSeparator();
    QMenu* insert = menu.addMenu(QStringLiteral("Insert Pages from File…"));
    QAction* before = insert->addAction(QStringLiteral("Before This Page"));
    QAction* after = insert->addAction(QStringLiteral("After This Page"));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete Page…"));
    menu.addSeparator();
    QAction* extract = menu.addAction(QStringLiteral("Extract to New File…"));
    QHash<QAction*, quint64> sendTargets;
    if (docTabs.size() > 1) {
        QMenu* send = menu.addMenu(QStringLiteral("Send to Tab →"));
        for (DocTab* other : std::as_const(docTabs)) {
            if (other == tab)
                continue;
            const QString path = isOpen(other) ? other->document->path() : other->filePath;
            sendTargets.insert(send->addAction(fileNameOf(path)), other->serial);
        }
    }

    QAction* chosen = dialogs->execMenu(&menu, globalPos);
    // The menu ran an event loop: the tab may have closed meanwhile.
    tab = tabBySerial(serial);
    if (!chosen || !isOpen(tab))
        return;
    if (chosen == before)
        insertPagesFromFile(tab, pageIndex);
    else if (chosen == after)
        insertPagesFromFile(tab, pageIndex + 1);
    else if (chosen == remove)
        deletePage(tab, pageIndex);
    else if (chosen == extract)
        extractPageToFile(tab, pageIndex);
    else if (sendTargets.contains(chosen))
        sendPageToTab(tab, tabBySerial(sendTargets.value(chosen)), pageIndex);
}

bool MainWindow::confirmSignatureLoss(DocTab* tab)
{
    if (!holdsSignatures(tab))
        return true;
    const QString name = fileNameOf(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath);
    const QString text = QStringLiteral("\"%1\" holds a digital signature. This change rewrites the whole document, "
                                        "and the signature will not be valid in the result.\n\nMake the change anyway?")
                             .arg(name);
    return dialogs->question(this, QStringLiteral("Signed Document"), text, QMessageBox::Yes | QMessageBox::Cancel,
                             QMessageBox::Cancel) == QMessageBox::Yes;
}

bool MainWindow::runPageEdit(quint64 serial, const QString& errorTitle, const std::optional<QString>& adoptedStatus,
                             const PageEditCall& call, DocTab* pageTab)
{
    DocTab* tab = tabBySerial(serial);
    if (!isOpen(tab))
        return false;
    if (adoptedStatus) {
        const quint64 pageSerial = pageTab ? pageTab->serial : 0;
        if (!confirmSignatureLoss(tab))
            return false;
        // The question ran an event loop: either tab may have closed meanwhile.
        tab = tabBySerial(serial);
        pageTab = pageSerial ? tabBySerial(pageSerial) : nullptr;
        if (!isOpen(tab) || (pageSerial && !isOpen(pageTab)))
            return false;
    }
    PageEdit edit;
    edit.tab = tab;
    QString flushed;
    if (!editorSource(tab, errorTitle, &edit.source, &flushed))
        return false;
    RemoveOnExit flushedGuard(flushed);
    QString pageFlushed;
    if (pageTab && !editorSource(pageTab, errorTitle, &edit.pageSource, &pageFlushed))
        return false;
    RemoveOnExit pageFlushedGuard(pageFlushed);
    if (adoptedStatus)
        edit.output = makeTempPath(tab->document->path());
    RemoveOnExit outputGuard(edit.output);

    QString error;
    if (!call(edit, &error)) {
        dialogs->warning(this, errorTitle, error);
        return false;
    }
    if (adoptedStatus) {
        outputGuard.keep();
        adoptEditedFile(tab, edit.output);
        showStatusFor(tab, *adoptedStatus, 3000);
    }
    return true;
}

void MainWindow::insertPagesFromFile(DocTab* tab, int position)
{
    const quint64 serial = tab->serial;
    const QString chosen = dialogs->openFileName(this, QStringLiteral("Insert Pages from PDF"), QString(),
                                                 QStringLiteral("PDF Files (*.pdf)"));
    if (chosen.isEmpty())
        return;
    runPageEdit(serial, QStringLiteral("Insert Error"), QStringLiteral("Pages inserted"),
                [&](const PageEdit& edit, QString* error) {
                    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                    const bool ok = editor->insertDocumentAt(edit.source, position, chosen, edit.output, error);
                    QGuiApplication::restoreOverrideCursor();
                    return ok;
                });
}

void MainWindow::deletePage(DocTab* tab, int pageIndex)
{
    const quint64 serial = tab->serial;
    const int pageCount = tab->document->pageCount();
    if (pageCount < 2) {
        dialogs->information(this, QStringLiteral("Delete Page"),
                             QStringLiteral("Cannot delete the only page in a document."));
        return;
    }
    const QString text = QStringLiteral("Permanently delete page %1 from\n\"%2\"?")
                             .arg(pageIndex + 1)
                             .arg(fileNameOf(tab->document->path()));
    if (dialogs->question(this, QStringLiteral("Delete Page"), text, QMessageBox::Yes | QMessageBox::Cancel,
                          QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    runPageEdit(serial, QStringLiteral("Error"), QStringLiteral("Page deleted"),
                [&](const PageEdit& edit, QString* error) {
                    if (!editor->deletePages(edit.source, {pageIndex}, edit.output, error))
                        return false;
                    // Before the adoption, which reloads the tab at its current page.
                    if (edit.tab->currentPage >= pageCount - 1)
                        edit.tab->currentPage = std::max(edit.tab->currentPage - 1, 0);
                    return true;
                });
}

void MainWindow::extractPageToFile(DocTab* tab, int pageIndex)
{
    const quint64 serial = tab->serial;
    const QString chosen = withPdfSuffix(dialogs->saveFileName(this, QStringLiteral("Save Extracted Page"),
                                                                QString(), QStringLiteral("PDF (*.pdf)")));
    if (chosen.isEmpty())
        return;
    const bool written = runPageEdit(serial, QStringLiteral("Error"), std::nullopt,
                                     [&](const PageEdit& edit, QString* error) {
                                         return editor->extractPageRange(edit.source, pageIndex, pageIndex, chosen,
                                                                         error);
                                     });
    if (written)
        openFile(chosen);
}

void MainWindow::sendPageToTab(DocTab* source, DocTab* receiver, int pageIndex)
{
    if (!receiver || !docTabs.contains(receiver) || !isOpen(receiver) || !isOpen(source))
        return;
    runPageEdit(receiver->serial, QStringLiteral("Error"),
                QStringLiteral("Page sent to ") + fileNameOf(receiver->document->path()),
                [&](const PageEdit& edit, QString* error) {
                    return editor->insertPageFrom(edit.source, edit.tab->document->pageCount(), edit.pageSource,
                                                  pageIndex, edit.output, error);
                },
                source);
}

void MainWindow::startEditorTask(DocTab* tab, const QFuture<EditOutcome>& future,
                                 const std::function<void(QFutureWatcher<EditOutcome>*)>& finished)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    editStarted(tab);
    const quint64 serial = tab ? tab->serial : 0;
    auto* watcher = new QFutureWatcher<EditOutcome>(this);
    connect(watcher, &QFutureWatcher<EditOutcome>::finished, this, [this, watcher, finished, serial] {
        // A result that ends in a reload or a box waits for a save under way or the print
        // dialog.
        const auto handle = [this, watcher, finished, serial] {
            finished(watcher);
            editEnded(serial);
        };
        if (!holdWhileBusy(handle))
            handle();
    });
    editorTasks.removeIf([](const QFuture<void>& task) { return task.isFinished(); });
    editorTasks.append(QFuture<void>(future));
    watcher->setFuture(future);
}

void MainWindow::waitForEditorTasks()
{
    for (QFuture<void>& task : editorTasks)
        task.waitForFinished();
    editorTasks.clear();
    for (const QString& output : std::as_const(pendingEditOutputs))
        safefile::removeWorkingCopy(output);
    pendingEditOutputs.clear();
}

bool MainWindow::confirmReorder(DocTab* tab)
{
    const quint64 serial = tab->serial;
    const bool confirmed = confirmSignatureLoss(tab);
    tab = tabBySerial(serial);
    if (!confirmed && tab == currentTab() && isOpen(tab)) {
        // The panel shows the order dropped: back to the document's own.
        refreshSidePanel(listIndexOf(tab), true);
    }
    return confirmed && isOpen(tab);
}

void MainWindow::onPagesReordered(QList<int> newOrder)
{
    // The side panel asks from the event loop, which a save's wait runs too.
    if (holdWhileBusy([this, newOrder] { onPagesReordered(newOrder); }))
        return;
    DocTab* tab = currentTab();
    if (!isOpen(tab) || newOrder.size() != tab->document->pageCount() || !confirmReorder(tab))
        return;
    QString source;
    QString flushed;
    if (!editorSource(tab, QStringLiteral("Reorder Error"), &source, &flushed))
        return;
    const QString output = makeTempPath(tab->document->path());
    if (output.isEmpty()) {
        safefile::removeWorkingCopy(flushed);
        return;
    }
    pendingEditOutputs.insert(output);
    const qsizetype viewed = newOrder.indexOf(tab->currentPage);
    if (viewed >= 0)
        tab->currentPage = int(viewed);

    startEditorTask(tab, QtConcurrent::run(&MainWindow::reorderPagesTask, editor, source, newOrder, output, flushed),
                    [this, serial = tab->serial, output](QFutureWatcher<EditOutcome>* watcher) {
                        onPagesReorderFinished(watcher, serial, output);
                    });
}

void MainWindow::onBookmarksReordered(QList<int> newOrder)
{
    if (holdWhileBusy([this, newOrder] { onBookmarksReordered(newOrder); }))
        return;
    DocTab* tab = currentTab();
    if (!isOpen(tab) || !confirmReorder(tab))
        return;
    QString source;
    QString flushed;
    if (!editorSource(tab, QStringLiteral("Reorder Error"), &source, &flushed))
        return;
    const QString output = makeTempPath(tab->document->path());
    if (output.isEmpty()) {
        safefile::removeWorkingCopy(flushed);
        return;
    }
    pendingEditOutputs.insert(output);
    startEditorTask(tab,
                    QtConcurrent::run(&MainWindow::reorderBookmarksTask, editor, source, newOrder, output, flushed),
                    [this, serial = tab->serial, output](QFutureWatcher<EditOutcome>* watcher) {
                        onBookmarksReorderFinished(watcher, serial, output);
                    });
}

void MainWindow::onExtractPagesRequested(QList<int> pageIndices)
{
    if (holdWhileBusy([this, pageIndices] { onExtractPagesRequested(pageIndices); }))
        return;
    DocTab* tab = currentTab();
    if (!isOpen(tab) || pageIndices.isEmpty())
        return;
    const quint64 serial = tab->serial;
    QString output = dialogs->saveFileName(this, QStringLiteral("Extract Pages to New File"), QString(),
                                           QStringLiteral("PDF Files (*.pdf)"));
    tab = tabBySerial(serial);
    if (output.isEmpty() || !isOpen(tab))
        return;
    output = withPdfSuffix(output);
    QString source;
    QString flushed;
    if (!editorSource(tab, QStringLiteral("Extract Error"), &source, &flushed))
        return;

    startEditorTask(tab, QtConcurrent::run(&MainWindow::extractPagesTask, editor, source, pageIndices, output, flushed),
                    [this, output](QFutureWatcher<EditOutcome>* watcher) { onExtractPagesFinished(watcher, output); });
}

void MainWindow::onPagesReorderFinished(QFutureWatcher<EditOutcome>* watcher, quint64 serial,
                                        const QString& output)
{
    watcher->deleteLater();
    QGuiApplication::restoreOverrideCursor();
    pendingEditOutputs.remove(output);
    const EditOutcome outcome = watcher->result();
    DocTab* tab = tabBySerial(serial);
    if (!tab || !outcome.ok) {
        // Nobody will adopt it: a closed tab's result, or what a failed call left.
        safefile::removeWorkingCopy(output);
        if (tab)
            dialogs->warning(this, QStringLiteral("Reorder Error"), outcome.error);
        return;
    }
    adoptEditedFile(tab, output);
}

void MainWindow::onBookmarksReorderFinished(QFutureWatcher<EditOutcome>* watcher, quint64 serial,
                                            const QString& output)
{
    onPagesReorderFinished(watcher, serial, output);
}

void MainWindow::onExtractPagesFinished(QFutureWatcher<EditOutcome>* watcher, const QString& output)
{
    watcher->deleteLater();
    QGuiApplication::restoreOverrideCursor();
    const EditOutcome outcome = watcher->result();
    if (outcome.ok)
        openFile(output);
    else
        dialogs->warning(this, QStringLiteral("Extract Error"), outcome.error);
}

EditOutcome MainWindow::reorderPagesTask(PdfEditor* editor, QString source, QList<int> newOrder, QString output,
                                         QString flushedCopy)
{
    RemoveOnExit flushedGuard(flushedCopy);
    EditOutcome outcome;
    outcome.ok = editor->reorderPages(source, newOrder, output, &outcome.error);
    return outcome;
}

EditOutcome MainWindow::reorderBookmarksTask(PdfEditor* editor, QString source, QList<int> newOrder,
                                             QString output, QString flushedCopy)
{
    RemoveOnExit flushedGuard(flushedCopy);
    EditOutcome outcome;
    outcome.ok = editor->reorderOutlineItems(source, newOrder, output, &outcome.error);
    return outcome;
}

EditOutcome MainWindow::extractPagesTask(PdfEditor* editor, QString source, QList<int> pages, QString output,
                                         QString flushedCopy)
{
    RemoveOnExit flushedGuard(flushedCopy);
    EditOutcome outcome;
    outcome.ok = editor->extractSelectedPages(source, pages, output, &outcome.error);
    return outcome;
}
