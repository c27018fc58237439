/*
 * Carries out the changes asked for from the side panel and its page menu: pages inserted,
 * deleted, extracted, sent to another tab or reordered, and bookmarks reordered. A request is tied
 * to a tab's serial, and page requests also to page ids, because dialogs and waits run event loops
 * in which a tab can close or change. editorSource then settles which file the editor reads, an
 * EditorTask does the work, and its finish callback either has the tab adopt the result or opens
 * the extracted file. Insertion, deletion, single-page extraction and transfer share runPageEdit;
 * the reorders and the multi-page extraction build their tasks themselves. pendingEditOutputs
 * lists each temporary result from before its task starts until that callback runs.
 */
#include "MainWindow.h"

#include <QAction>
#include <QDir>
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
#include "PdfiumHandles.h"
#include "SafeFileOps.h"
#include "ThumbnailPanel.h"
#include "WindowDialogs.h"

namespace {

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

// To be called once for a given side panel: a second call would connect the signals twice, and
// each request would then run twice.
void MainWindow::connectPageOperations()
{
    connect(sidePanel, &ThumbnailPanel::pageContextMenu, this, &MainWindow::onPageContextMenu);
    connect(sidePanel, &ThumbnailPanel::pagesReordered, this, &MainWindow::onPagesReordered);
    connect(sidePanel, &ThumbnailPanel::bookmarksReordered, this, &MainWindow::onBookmarksReordered);
    connect(sidePanel, &ThumbnailPanel::extractPagesRequested, this, &MainWindow::onExtractPagesRequested);
}

// Returns true when the operation must not go on, and by then the user has been told, so callers
// just return. It is asked before a file dialog or question, to spare the user a pointless choice,
// and again by editorSource, because the file can change while that dialog is up.
bool MainWindow::refuseChangedFile(DocTab* tab, const QString& errorTitle)
{
    // Without unsaved changes the editor reads the document's file, which must still be
    // the file the tab shows; with them it reads a copy written from the document, which
    // must still be able to read every page it has not loaded yet (its own copy of the
    // file, or a file nobody rewrote).
    const bool flushed = tab->modified || !tab->pagesToRegenerate.isEmpty();
    // The two checks are not interchangeable. A tab with an unsaved note goes by changedOnDisk()
    // alone, so fileChangedSinceOpen() does not stop it; a tab without changes goes by
    // fileChangedSinceOpen().
    if (flushed ? !tab->document->changedOnDisk() : !tab->document->fileChangedSinceOpen())
        return false;
    noticeFileChanged(tab);
    const QString name = fileNameOf(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath);
    dialogs->warning(this, errorTitle,
                     QStringLiteral("\"%1\" changed on disk since it was opened here, so nothing was done: the "
                                    "operation would read the file as it is now, not the pages shown.\n\nReload "
                                    "the file first (Reload, on the bar above the page), then try again.")
                         .arg(name));
    return true;
}

// On true, source names the file the editor is to read: the document's own, or a working copy that
// holds nothing useful until the write queued in the task has run. It must therefore be read only
// from the task's work. On false the user has been told and this call has queued nothing, but a
// write queued earlier for another tab is still the caller's to clean up.
bool MainWindow::editorSource(DocTab* tab, const QString& errorTitle, QString* source, EditorTask* task)
{
    if (refuseChangedFile(tab, errorTitle))
        return false;
    *source = tab->document->path();
    // The same condition, negated, as in refuseChangedFile. The two must stay in step: the check
    // made there is the one that fits the file chosen here.
    if (!tab->modified && tab->pagesToRegenerate.isEmpty())
        return true;
    // Markup not yet saved lives only in the open document; the editor reads files, so
    // it gets a copy holding what the user sees, written by the task on the pool. The tab
    // takes no change until the task has ended, so the copy is the document as it is now.
    const QString copy = makeTempPath(tab->filePath.isEmpty() ? *source : tab->filePath);
    // An empty path means that no copy could be made. Going on with the document's own file
    // instead would silently leave the unsaved markup out of the result.
    if (copy.isEmpty()) {
        dialogs->warning(this, errorTitle,
                         QStringLiteral("Could not write the document's unsaved changes:\n") +
                             QStringLiteral("No working copy could be made in the temporary folder ") +
                             QDir::tempPath());
        return false;
    }
    DocumentWrite write = tab->annotations->documentWrite(copy, false);
    // The edited pages' content is made again right before the write, with the PDFium
    // mutex held on the writing thread. They stay listed: a save makes them again too.
    const QList<int> pages = tab->pagesToRegenerate.values();
    if (!pages.isEmpty()) {
        // Wraps the hook that documentWrite may have set: the pages' content is made first, then
        // the earlier hook runs and its list is returned, or an empty list if there was none. The
        // page numbers are captured by value because this runs on another thread after the
        // function has returned.
        write.beforeWrite = [pages, unify = std::move(write.beforeWrite)](FPDF_DOCUMENT document) {
            for (int page : pages) {
                // A page that cannot be loaded is skipped; the write goes on with the others.
                const pdfium::ScopedPage loaded(FPDF_LoadPage(document, page));
                if (loaded)
                    FPDFPage_GenerateContent(loaded.get());
            }
            return unify ? unify(document) : QList<int>();
        };
    }
    // flushes and flushSizes grow together, so that an index means the same write in both. A page
    // transfer between two changed tabs queues two of each.
    task->flushes.append(std::move(write));
    task->flushSizes.append(tab->document->fileSize());
    *source = copy;
    return true;
}

void MainWindow::onPageContextMenu(int pageIndex, QPoint globalPos)
{
    // The request names the tab and the page as the user saw them now, whenever it runs.
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    const QList<quint64>& ids = pageIdsOf(tab);
    // An index outside the list gets id 0. Whether index and id still belong together is left to
    // pageStillAt when the menu is about to open.
    const quint64 pageId = pageIndex >= 0 && pageIndex < ids.size() ? ids[pageIndex] : 0;
    showPageMenu(tab->serial, pageId, pageIndex, globalPos);
}

// Takes a serial and a page id instead of a DocTab pointer, since a held request may run after the
// tab has closed. The held call comes back in here with the same arguments and passes all the
// checks again.
void MainWindow::showPageMenu(quint64 serial, quint64 pageId, int pageIndex, QPoint globalPos)
{
    if (holdWhileBusy([this, serial, pageId, pageIndex, globalPos] {
            showPageMenu(serial, pageId, pageIndex, globalPos);
        }))
        return;
    DocTab* tab = tabBySerial(serial);
    if (!isOpen(tab) || refuseWhileEditing(tab) || !pageStillAt(tab, pageIndex, pageId))
        return;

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
    // Maps each action to a serial, not to a tab: the receiving tab may close while the menu is
    // open, and looking up its serial afterwards then finds nothing.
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
    // The menu ran an event loop: the tab may have closed, or taken a change, meanwhile.
    tab = tabBySerial(serial);
    if (!chosen || !isOpen(tab) || refuseWhileEditing(tab) || !pageStillAt(tab, pageIndex, pageId))
        return;
    // Two numbers go along: where the new pages go, and which page was clicked. For page 3 (index
    // 2), "Before" inserts at 2 and "After" at 3, while the identity check uses index 2 in both
    // cases.
    if (chosen == before)
        insertPagesFromFile(tab, pageIndex, pageId, pageIndex);
    else if (chosen == after)
        insertPagesFromFile(tab, pageIndex + 1, pageId, pageIndex);
    else if (chosen == remove)
        deletePage(tab, pageIndex, pageId);
    else if (chosen == extract)
        extractPageToFile(tab, pageIndex, pageId);
    else if (sendTargets.contains(chosen))
        sendPageToTab(tab, tabBySerial(sendTargets.value(chosen)), pageIndex, pageId);
}

// Returns true at once for a document without signatures; otherwise only an explicit Yes counts,
// and Cancel is the default button. The question runs an event loop, so a caller must find its tab
// again by serial before using it.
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

// The shared course of a page edit. With adopt set, the call writes a temporary file that becomes
// the document of the tab named by serial; without it, the call writes a file of the user's
// choosing and the tab is only read. pageTab, where given, is a second tab that supplies a page
// and is not changed. The members of steps may be empty and are then skipped, except newIds, which
// is passed on as it is. ownOutput only declares the file to the task: the call already knows its
// path.
void MainWindow::runPageEdit(quint64 serial, const QString& errorTitle, const QString& label, const QString& what,
                             bool adopt, const PageEditCall& call, const PageEditSteps& steps, DocTab* pageTab,
                             const QString& ownOutput)
{
    DocTab* tab = tabBySerial(serial);
    // Serial 0 stands for "no second tab" from here on; the pointer itself may not outlive the
    // question below.
    const quint64 pageSerial = pageTab ? pageTab->serial : 0;
    if (!isOpen(tab) || refuseWhileEditing(tab) || (pageTab && refuseWhileEditing(pageTab)))
        return;
    // Only the adopting tab is asked about signatures: an extraction leaves its document alone,
    // and in a transfer the tab giving the page is merely read. Without a question no event loop
    // has run, so the tabs need no second lookup.
    if (adopt) {
        if (!confirmSignatureLoss(tab))
            return;
        // The question ran an event loop: either tab may have closed, or become busy.
        tab = tabBySerial(serial);
        pageTab = pageSerial ? tabBySerial(pageSerial) : nullptr;
        if (!isOpen(tab) || (pageSerial && !isOpen(pageTab)) || refuseWhileEditing(tab) ||
            (pageTab && refuseWhileEditing(pageTab)) || (steps.stillAsked && !steps.stillAsked(tab, pageTab)))
            return;
    }
    // The task names each tab it reads or changes, so a transfer lists the receiver and the giver.
    EditorTask task;
    task.label = label;
    task.what = what;
    task.serials = {serial};
    task.adopts = adopt;
    task.readsOnly = !adopt;
    if (pageTab)
        task.serials.append(pageSerial);
    PageEdit edit;
    if (!editorSource(tab, errorTitle, &edit.source, &task))
        return;
    if (pageTab && !editorSource(pageTab, errorTitle, &edit.pageSource, &task)) {
        // The first tab's write may already be queued, but the task is dropped here without being
        // started. Its working copy has to be removed now, as no finish callback will run.
        for (const DocumentWrite& write : std::as_const(task.flushes))
            safefile::removeWorkingCopy(write.path);
        return;
    }
    if (adopt) {
        edit.output = makeTempPath(tab->document->path());
        pendingEditOutputs.insert(edit.output);
        task.writes = {edit.output};
    } else if (!ownOutput.isEmpty()) {
        task.writes = {ownOutput};
    }
    // Read before the task starts and handed to adoptTaskResult with the output, so that the
    // result stays tied to the state of the tab its source was taken from.
    const quint64 revision = tab->revision;
    // Holds copies of the call and the paths, and no tab or window: it runs while the GUI thread
    // goes on, and a tab may be closed in the meantime.
    task.work = [call, edit] {
        EditOutcome outcome;
        outcome.ok = call(edit, &outcome.error, &outcome.notice);
        return outcome;
    };
    startEditorTask(std::move(task), [this, serial, revision, errorTitle, adopt, edit,
                                      steps](const EditOutcome& outcome) {
        // Done first, so that the entry goes on success, on failure and for a closed tab alike. An
        // extraction never added one: its edit.output is empty, and the file the user chose is not
        // what gets removed below.
        pendingEditOutputs.remove(edit.output);
        DocTab* edited = tabBySerial(serial);
        if (!edited || !outcome.ok) {
            // Nobody will adopt it: a closed tab's result, or what a failed call left.
            safefile::removeWorkingCopy(edit.output);
            if (edited && !outcome.ok)
                dialogs->warning(this, errorTitle, outcome.error);
            return;
        }
        if (steps.prepare)
            steps.prepare(edited);
        // Written, but not all it was to keep: said once the tab shows the result, not
        // shown as done alone. The box is the last step.
        const QString notice = outcome.notice;
        const PageEditDone done = [this, steps, errorTitle, notice](DocTab* shown) {
            if (steps.done)
                steps.done(shown);
            if (!notice.isEmpty())
                dialogs->warning(this, errorTitle, notice);
        };
        // An adopted result reports through done once the tab shows it; an extraction changes
        // nothing in the tab, so it reports right away.
        if (adopt)
            adoptTaskResult(edited, edit.output, revision, steps.newIds, done);
        else
            done(edited);
    });
}

// position is the place of the first new page; pageIndex and pageId identify the page clicked,
// which is checked again after the file dialog and after the signature question. If that page has
// moved, position no longer means what the user chose, and nothing is inserted.
void MainWindow::insertPagesFromFile(DocTab* tab, int position, quint64 pageId, int pageIndex)
{
    if (refuseChangedFile(tab, QStringLiteral("Insert Error")))
        return;
    const quint64 serial = tab->serial;
    const QString chosen = dialogs->openFileName(this, QStringLiteral("Insert Pages from PDF"), QString(),
                                                 QStringLiteral("PDF Files (*.pdf)"));
    tab = tabBySerial(serial);
    if (chosen.isEmpty() || !isOpen(tab) || refuseWhileEditing(tab) || !pageStillAt(tab, pageIndex, pageId))
        return;
    // A local copy of the pointer lets the lambda capture the editor alone. Using the member would
    // capture the window and read it from the worker thread.
    PdfEditor* const pageEditor = editor;
    runPageEdit(
        serial, QStringLiteral("Insert Error"), QStringLiteral("Inserting pages…"), QStringLiteral("page insertion"),
        true,
        [pageEditor, position, chosen](const PageEdit& edit, QString* error, QString* notice) {
            return pageEditor->insertDocumentAt(edit.source, position, chosen, edit.output, error, notice);
        },
        {[this, pageIndex, pageId](DocTab* edited, DocTab*) { return pageStillAt(edited, pageIndex, pageId); },
         {},
         [this, position](const QList<quint64>& before, int pageCount) {
             // Old pages keep their ids and the new ones get fresh ids, which is what lets the
             // page map follow them. With ids 11, 12, 13, position 1 and 5 pages in the result,
             // two fresh ids go in at 1 and 2, and pageMapBetween gives 0, 3, 4 for the old pages.
             // The clamp uses the old size, which stays fixed while ids grows.
             QList<quint64> ids = before;
             const QList<quint64> added = freshPageIds(pageCount - int(before.size()));
             for (qsizetype i = 0; i < added.size(); ++i)
                 ids.insert(std::clamp<qsizetype>(position, 0, before.size()) + i, added[i]);
             return ids;
         },
         [this](DocTab* edited) { showStatusFor(edited, QStringLiteral("Pages inserted"), 3000); }});
}

void MainWindow::deletePage(DocTab* tab, int pageIndex, quint64 pageId)
{
    if (refuseChangedFile(tab, QStringLiteral("Delete Page")))
        return;
    const quint64 serial = tab->serial;
    const int pageCount = tab->document->pageCount();
    // Asked before the confirmation, so that the user is not asked about a deletion that cannot be
    // done.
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
    // The question ran an event loop: the page asked about must still be the one there.
    tab = tabBySerial(serial);
    if (!isOpen(tab) || refuseWhileEditing(tab) || !pageStillAt(tab, pageIndex, pageId))
        return;
    PdfEditor* const pageEditor = editor;
    runPageEdit(
        serial, QStringLiteral("Error"), QStringLiteral("Deleting the page…"), QStringLiteral("page deletion"), true,
        [pageEditor, pageIndex](const PageEdit& edit, QString* error, QString* notice) {
            return pageEditor->deletePages(edit.source, {pageIndex}, edit.output, error, notice);
        },
        {[this, pageIndex, pageId](DocTab* edited, DocTab*) { return pageStillAt(edited, pageIndex, pageId); },
         // The reader's page follows the page map: a page deleted before it leaves the
         // same page shown, the page shown deleted gives way to the one after it.
         {},
         [pageIndex](const QList<quint64>& before, int) {
             // With ids 11, 12, 13 and pageIndex 1, 11 and 13 remain and the page map is 0, -1, 1.
             // A reader on the deleted page is taken by followPage to the next page kept, now at
             // index 1.
             QList<quint64> ids = before;
             if (pageIndex >= 0 && pageIndex < ids.size())
                 ids.removeAt(pageIndex);
             return ids;
         },
         [this](DocTab* edited) { showStatusFor(edited, QStringLiteral("Page deleted"), 3000); }});
}

void MainWindow::extractPageToFile(DocTab* tab, int pageIndex, quint64 pageId)
{
    if (refuseChangedFile(tab, QStringLiteral("Error")))
        return;
    const quint64 serial = tab->serial;
    const QString chosen = withPdfSuffix(dialogs->saveFileName(this, QStringLiteral("Save Extracted Page"),
                                                                QString(), QStringLiteral("PDF (*.pdf)")));
    tab = tabBySerial(serial);
    if (chosen.isEmpty() || !isOpen(tab) || refuseWhileEditing(tab) || !pageStillAt(tab, pageIndex, pageId))
        return;
    PdfEditor* const pageEditor = editor;
    // No page ids and no page check are passed, as the tab adopts nothing. The path goes in twice:
    // captured by the call, which writes it, and as ownOutput, which declares it to the task.
    runPageEdit(
        serial, QStringLiteral("Error"), QStringLiteral("Extracting the page…"), QStringLiteral("page extraction"),
        false,
        [pageEditor, pageIndex, chosen](const PageEdit& edit, QString* error, QString* notice) {
            return pageEditor->extractPageRange(edit.source, pageIndex, pageIndex, chosen, error, notice);
        },
        {{}, {}, {}, [this, chosen](DocTab*) { openFile(chosen); }}, nullptr, chosen);
}

// The receiver is the tab being edited and the source only lends the page, so the page is copied,
// not moved: the source tab keeps it.
void MainWindow::sendPageToTab(DocTab* source, DocTab* receiver, int pageIndex, quint64 pageId)
{
    if (!receiver || !docTabs.contains(receiver) || !isOpen(receiver) || !isOpen(source))
        return;
    if (refuseWhileEditing(receiver) || refuseWhileEditing(source) || !pageStillAt(source, pageIndex, pageId) ||
        refuseChangedFile(source, QStringLiteral("Error")) || refuseChangedFile(receiver, QStringLiteral("Error")))
        return;
    const QString receiverName = fileNameOf(receiver->document->path());
    // The page count is also the index just past the last page: in a receiver of 4 pages the new
    // one goes to index 4.
    const int position = receiver->document->pageCount();
    PdfEditor* const pageEditor = editor;
    runPageEdit(
        receiver->serial, QStringLiteral("Error"), QStringLiteral("Sending the page…"),
        QStringLiteral("page transfer"), true,
        [pageEditor, position, pageIndex](const PageEdit& edit, QString* error, QString* notice) {
            return pageEditor->insertPageFrom(edit.source, position, edit.pageSource, pageIndex, edit.output, error,
                                              notice);
        },
        {[this, pageIndex, pageId](DocTab*, DocTab* from) { return pageStillAt(from, pageIndex, pageId); },
         {},
         [this](const QList<quint64>& before, int pageCount) {
             // The page was added at the end, so the fresh id goes there too and the receiver's
             // own pages keep their places.
             return before + freshPageIds(pageCount - int(before.size()));
         },
         [this, receiverName](DocTab* edited) { showStatusFor(edited, QStringLiteral("Page sent to ") + receiverName, 3000); }},
        source);
}

// True means that the user agreed and that the tab is still open and free to edit. The caller's
// own pointer predates the question and has to be looked up again even then.
bool MainWindow::confirmReorder(DocTab* tab)
{
    const quint64 serial = tab->serial;
    const bool confirmed = confirmSignatureLoss(tab);
    tab = tabBySerial(serial);
    if (!confirmed && tab == currentTab() && isOpen(tab)) {
        // The panel shows the order dropped: back to the document's own.
        refreshSidePanel(listIndexOf(tab), true);
    }
    return confirmed && isOpen(tab) && !refuseWhileEditing(tab);
}

void MainWindow::onPagesReordered(QList<int> newOrder)
{
    DocTab* tab = currentTab();
    if (isOpen(tab))
        reorderPagesOf(tab->serial, pageIdsOf(tab), newOrder);
}

// newOrder lists old page indices in their new sequence, and those indices mean the pages in seen,
// the ids at the time of the drop. If the document's pages no longer match seen, the order would
// move the wrong pages, so it is dropped.
void MainWindow::reorderPagesOf(quint64 serial, const QList<quint64>& seen, const QList<int>& newOrder)
{
    // The side panel asks from the event loop, which a save's wait runs too.
    if (holdWhileBusy([this, serial, seen, newOrder] { reorderPagesOf(serial, seen, newOrder); }))
        return;
    DocTab* tab = tabBySerial(serial);
    if (!isOpen(tab) || newOrder.size() != tab->document->pageCount())
        return;
    // A refused reorder leaves the panel showing the order dropped: back to the
    // document's own.
    const auto restorePanel = [this, serial] {
        DocTab* shown = tabBySerial(serial);
        if (shown && shown == currentTab() && isOpen(shown))
            refreshSidePanel(listIndexOf(shown), true);
    };
    if (refuseWhileEditing(tab) || !pagesAsSeen(tab, seen)) {
        // The panel is put back as it was without reading the document, which the task
        // running on it may hold.
        if (tab == currentTab())
            sidePanel->restorePageOrder();
        return;
    }
    if (!confirmReorder(tab))
        return;
    tab = tabBySerial(serial);
    EditorTask task;
    task.label = QStringLiteral("Reordering pages…");
    task.what = QStringLiteral("page reorder");
    task.serials = {serial};
    task.adopts = true;
    QString source;
    if (!editorSource(tab, QStringLiteral("Reorder Error"), &source, &task)) {
        restorePanel();
        return;
    }
    const QString output = makeTempPath(tab->document->path());
    if (output.isEmpty()) {
        // The task will not start, so the working copy that editorSource may have queued has to be
        // removed here.
        for (const DocumentWrite& write : std::as_const(task.flushes))
            safefile::removeWorkingCopy(write.path);
        restorePanel();
        return;
    }
    // The document keeps its order until the result is adopted: the page shown stays
    // where it is until then, and its new place comes with the result's page map.
    pendingEditOutputs.insert(output);
    task.writes = {output};

    PdfEditor* const pageEditor = editor;
    task.work = [pageEditor, source, newOrder, output] {
        return reorderPagesTask(pageEditor, source, newOrder, output);
    };
    const quint64 revision = tab->revision;
    startEditorTask(std::move(task), [this, serial, revision, output, newOrder](const EditOutcome& outcome) {
        onPagesReorderFinished(outcome, serial, revision, output, newOrder);
    });
}

void MainWindow::onBookmarksReordered(QList<int> newOrder)
{
    if (DocTab* tab = currentTab(); isOpen(tab))
        reorderBookmarksOf(tab->serial, newOrder);
}

// Follows the same course as reorderPagesOf, except that the pages stay where they are, so no page
// order has to be checked or mapped.
void MainWindow::reorderBookmarksOf(quint64 serial, const QList<int>& newOrder)
{
    if (holdWhileBusy([this, serial, newOrder] { reorderBookmarksOf(serial, newOrder); }))
        return;
    DocTab* tab = tabBySerial(serial);
    if (!isOpen(tab))
        return;
    if (refuseWhileEditing(tab)) {
        // The bookmarks dropped are put back once the task has ended and the document
        // may be read again.
        panelsToRefresh.insert(serial);
        return;
    }
    if (!confirmReorder(tab))
        return;
    tab = tabBySerial(serial);
    EditorTask task;
    task.label = QStringLiteral("Reordering bookmarks…");
    task.what = QStringLiteral("bookmark reorder");
    task.serials = {serial};
    task.adopts = true;
    QString source;
    if (!editorSource(tab, QStringLiteral("Reorder Error"), &source, &task))
        return;
    const QString output = makeTempPath(tab->document->path());
    if (output.isEmpty()) {
        for (const DocumentWrite& write : std::as_const(task.flushes))
            safefile::removeWorkingCopy(write.path);
        return;
    }
    pendingEditOutputs.insert(output);
    task.writes = {output};
    PdfEditor* const pageEditor = editor;
    task.work = [pageEditor, source, newOrder, output] {
        return reorderBookmarksTask(pageEditor, source, newOrder, output);
    };
    const quint64 revision = tab->revision;
    startEditorTask(std::move(task), [this, serial, revision, output](const EditOutcome& outcome) {
        onBookmarksReorderFinished(outcome, serial, revision, output);
    });
}

void MainWindow::onExtractPagesRequested(QList<int> pageIndices)
{
    if (DocTab* tab = currentTab(); isOpen(tab))
        extractPagesOf(tab->serial, pageIdsOf(tab), pageIndices);
}

// pageIndices, too, mean the pages listed in seen, hence the comparison both before and after the
// file dialog. The document is only read: no signature question is asked, and the output is the
// user's file, not a pending temporary one.
void MainWindow::extractPagesOf(quint64 serial, const QList<quint64>& seen, const QList<int>& pageIndices)
{
    if (holdWhileBusy([this, serial, seen, pageIndices] { extractPagesOf(serial, seen, pageIndices); }))
        return;
    DocTab* tab = tabBySerial(serial);
    if (!isOpen(tab) || pageIndices.isEmpty() || refuseWhileEditing(tab) || !pagesAsSeen(tab, seen) ||
        refuseChangedFile(tab, QStringLiteral("Extract Error")))
        return;
    QString output = dialogs->saveFileName(this, QStringLiteral("Extract Pages to New File"), QString(),
                                           QStringLiteral("PDF Files (*.pdf)"));
    tab = tabBySerial(serial);
    if (output.isEmpty() || !isOpen(tab) || refuseWhileEditing(tab) || !pagesAsSeen(tab, seen))
        return;
    // Added before the path is handed on, so that the file the task declares, the one the editor
    // writes and the one opened afterwards are the same.
    output = withPdfSuffix(output);
    EditorTask task;
    task.label = QStringLiteral("Extracting pages…");
    task.what = QStringLiteral("page extraction");
    task.serials = {serial};
    task.readsOnly = true;
    task.writes = {output};
    QString source;
    if (!editorSource(tab, QStringLiteral("Extract Error"), &source, &task))
        return;
    PdfEditor* const pageEditor = editor;
    task.work = [pageEditor, source, pageIndices, output] {
        return extractPagesTask(pageEditor, source, pageIndices, output);
    };
    startEditorTask(std::move(task),
                    [this, output](const EditOutcome& outcome) { onExtractPagesFinished(outcome, output); });
}

void MainWindow::onPagesReorderFinished(const EditOutcome& outcome, quint64 serial, quint64 revision,
                                        const QString& output, const QList<int>& newOrder)
{
    pendingEditOutputs.remove(output);
    DocTab* tab = tabBySerial(serial);
    if (!tab || !outcome.ok) {
        // Nobody will adopt it: a closed tab's result, or what a failed call left.
        safefile::removeWorkingCopy(output);
        if (tab) {
            dialogs->warning(this, QStringLiteral("Reorder Error"), outcome.error);
            if (tab == currentTab() && isOpen(tab))
                refreshSidePanel(listIndexOf(tab), true);
        }
        return;
    }
    const QString notice = outcome.notice;
    adoptTaskResult(
        tab, output, revision,
        [newOrder](const QList<quint64>& before, int) {
            // Each id moves with its page. With ids 11, 12, 13 and newOrder 2, 0, 1 the result is
            // 13, 11, 12, and the page map becomes 1, 2, 0: a reader on the first page is then on
            // the second. An index out of range would yield id 0.
            QList<quint64> ids;
            ids.reserve(newOrder.size());
            for (int old : newOrder)
                ids.append(before.value(old));
            return ids;
        },
        [this, notice](DocTab*) {
            // Written, but not all it was to keep: said once the tab shows the result.
            if (!notice.isEmpty())
                dialogs->warning(this, QStringLiteral("Reorder Error"), notice);
        });
}

void MainWindow::onBookmarksReorderFinished(const EditOutcome& outcome, quint64 serial, quint64 revision,
                                            const QString& output)
{
    pendingEditOutputs.remove(output);
    DocTab* tab = tabBySerial(serial);
    if (!tab || !outcome.ok) {
        safefile::removeWorkingCopy(output);
        if (tab)
            dialogs->warning(this, QStringLiteral("Reorder Error"), outcome.error);
        return;
    }
    // The empty argument stands where a page reorder passes its id function: moving bookmarks
    // moves no page.
    adoptTaskResult(tab, output, revision, {});
}

void MainWindow::onExtractPagesFinished(const EditOutcome& outcome, const QString& output)
{
    // Needs no tab, so the new file opens even if the tab it came from has closed. A result with a
    // notice is both opened and warned about; a failure only shows its error.
    if (outcome.ok)
        openFile(output);
    if (!outcome.ok || !outcome.notice.isEmpty())
        dialogs->warning(this, QStringLiteral("Extract Error"), outcome.ok ? outcome.notice : outcome.error);
}

// Runs inside the task's work, whose lambda captures no window; it must therefore stay static and
// take everything it needs as arguments. On success notice may still carry text, for a file
// written without all it was to keep.
EditOutcome MainWindow::reorderPagesTask(PdfEditor* editor, QString source, QList<int> newOrder, QString output)
{
    EditOutcome outcome;
    outcome.ok = editor->reorderPages(source, newOrder, output, &outcome.error, &outcome.notice);
    return outcome;
}

EditOutcome MainWindow::reorderBookmarksTask(PdfEditor* editor, QString source, QList<int> newOrder, QString output)
{
    EditOutcome outcome;
    // This call reports no notice, so the outcome's stays empty and the finish handler has only an
    // error to show.
    outcome.ok = editor->reorderOutlineItems(source, newOrder, output, &outcome.error);
    return outcome;
}

EditOutcome MainWindow::extractPagesTask(PdfEditor* editor, QString source, QList<int> pages, QString output)
{
    EditOutcome outcome;
    outcome.ok = editor->extractSelectedPages(source, pages, output, &outcome.error, &outcome.notice);
    return outcome;
}
