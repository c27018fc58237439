// Editor operations on the pool: one change at a time per document. A tab whose document
// an editor task or a signing reads or is about to replace takes no other change until
// it has ended; its unsaved changes are written for the editor on the pool, with the
// progress in the status bar; requests kept across an event loop find their pages again
// by identity.
#include "MainWindow.h"

#include <QAtomicInt>
#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTabWidget>
#include <QGuiApplication>
#include <QPromise>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <new>

#include "AnnotationManager.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "LingeringPools.h"
#include "SafeFileOps.h"
#include "TaskPool.h"
#include "WindowDialogs.h"

namespace {

constexpr int kProgressIntervalMs = 100;
constexpr int kRefusalMs = 5000;

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString userFileName(const DocTab* tab)
{
    return fileNameOf(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath);
}

// Where a task stands, shared by the pool thread (writing) and the GUI thread (showing).
struct TaskProgress {
    QAtomicInteger<qint64> flushed{0};   // bytes of unsaved changes written so far
    QAtomicInt editing{0};               // the flushes are done and the editor runs
};

QString abortText(const std::exception* e)
{
    if (dynamic_cast<const std::bad_alloc*>(e))
        return QStringLiteral("There was not enough memory for the operation.");
    return QStringLiteral("The operation stopped: ") +
           (e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("an unknown error"));
}

}  // namespace

bool MainWindow::refuseWhileEditing(DocTab* tab)
{
    if (!tab || tab->editsInFlight <= 0)
        return false;
    if (tab->editsInFlight == 1 && !tab->queuedEdits.isEmpty()) {
        // Only markup waiting for the PDFium mutex: a change of the document's pages or
        // file would come before it, or leave it out.
        QString after = QStringLiteral("the operation running now");
        for (const DocTab* busy : std::as_const(docTabs)) {
            if (busy != tab && busy->editsInFlight > 0 && busy->queuedEdits.isEmpty()) {
                after = QStringLiteral("the %1 running on \"%2\"")
                            .arg(busy->editRunning.isEmpty() ? QStringLiteral("operation") : busy->editRunning,
                                 userFileName(busy));
                break;
            }
        }
        showNotice(QStringLiteral("\"%1\" takes no changes until the markup made on it meanwhile has been "
                                  "written, once %2 has ended.")
                       .arg(userFileName(tab), after),
                   kRefusalMs);
        return true;
    }
    const QString what = tab->editRunning.isEmpty() ? QStringLiteral("operation") : tab->editRunning;
    showNotice(QStringLiteral("\"%1\" takes no changes until the %2 running on it has ended.")
                   .arg(userFileName(tab), what),
               kRefusalMs);
    return true;
}

bool MainWindow::refuseChange(DocTab* tab)
{
    // An extraction reads the file, or a copy of the unsaved changes written before it
    // runs; markup queued meanwhile reaches neither. Whatever else runs on the tab replaces
    // or rewrites its document.
    if (!tab || tab->editsInFlight <= tab->readsInFlight + (tab->queuedEdits.isEmpty() ? 0 : 1))
        return false;
    return refuseWhileEditing(tab);
}

bool MainWindow::refuseWhileBusy(DocTab* tab)
{
    if (!tab)
        return false;
    return refuseWhileEditing(tab) || refuseForTaskElsewhere(tab);
}

bool MainWindow::refuseForTaskElsewhere(DocTab* tab)
{
    for (DocTab* busy : std::as_const(docTabs)) {
        if (busy == tab || busy->editsInFlight <= 0)
            continue;
        const QString what = busy->editRunning.isEmpty() ? QStringLiteral("operation") : busy->editRunning;
        showNotice(QStringLiteral("\"%1\" takes no changes until the %2 running on \"%3\" has ended.")
                       .arg(userFileName(tab), what, userFileName(busy)),
                   kRefusalMs);
        return true;
    }
    // The task of a tab closed meanwhile runs on until it ends.
    for (const QFuture<void>& task : std::as_const(editorTasks)) {
        if (task.isFinished())
            continue;
        showNotice(QStringLiteral("\"%1\" takes no changes until the operation running has ended.")
                       .arg(userFileName(tab)),
                   kRefusalMs);
        return true;
    }
    return false;
}

QList<quint64> MainWindow::freshPageIds(int count)
{
    QList<quint64> ids;
    ids.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i)
        ids.append(++lastPageId);
    return ids;
}

const QList<quint64>& MainWindow::pageIdsOf(DocTab* tab)
{
    const int count = tab->document->pageCount();
    if (tab->pageIds.size() != count)
        tab->pageIds = freshPageIds(count);
    return tab->pageIds;
}

bool MainWindow::pageStillAt(DocTab* tab, int pageIndex, quint64 pageId)
{
    const QList<quint64>& ids = pageIdsOf(tab);
    if (pageIndex >= 0 && pageIndex < ids.size() && ids[pageIndex] == pageId)
        return true;
    // Asked for a page the document never had: the editor says what it makes of it.
    if (pageId == 0)
        return pageIndex < 0 || pageIndex >= ids.size();
    const qsizetype now = ids.indexOf(pageId);
    const QString text =
        now < 0 ? QStringLiteral("Page %1 is no longer in \"%2\": nothing was done.").arg(pageIndex + 1).arg(userFileName(tab))
                : QStringLiteral("Page %1 of \"%2\" moved to page %3 meanwhile: nothing was done.")
                      .arg(pageIndex + 1)
                      .arg(userFileName(tab))
                      .arg(now + 1);
    showNotice(text, kRefusalMs);
    return false;
}

bool MainWindow::pagesAsSeen(DocTab* tab, const QList<quint64>& seen)
{
    if (pageIdsOf(tab) == seen)
        return true;
    showNotice(QStringLiteral("The pages of \"%1\" changed meanwhile: nothing was done.").arg(userFileName(tab)),
               kRefusalMs);
    return false;
}

bool MainWindow::adoptTaskResult(DocTab* tab, const QString& output, quint64 revision, const PageIdsAfter& newIds,
                                 std::function<void(DocTab*)> adopted)
{
    if (revision < tab->discardedBelow) {
        // The user discarded it; the panel may still show a drop that asked for it.
        safefile::removeWorkingCopy(output);
        qDebug() << "[Main] discarded operation's result dropped" << output;
        if (tab == currentTab() && isOpen(tab))
            refreshSidePanel(listIndexOf(tab), true);
        return false;
    }
    if (tab->revision != revision) {
        // Nothing lets a change in while the task runs; should one have come, the result,
        // made from the document before it, must not replace it.
        safefile::removeWorkingCopy(output);
        dialogs->warning(this, QStringLiteral("Edit"),
                         QStringLiteral("\"%1\" changed while the operation ran, so its result was not kept.")
                             .arg(userFileName(tab)));
        return false;
    }
    const QList<quint64> before = pageIdsOf(tab);
    // Counted as a change not made yet until the tab shows it: closing the tab meanwhile
    // asks first.
    ++tab->adoptionsInFlight;
    // The result's pages get their identities, and what the window keeps by page follows
    // them, once the result has opened and before anything of it is shown.
    adoptEditedFile(
        tab, output,
        [this, before, newIds](DocTab* adopted, int count) {
            const QList<quint64> ids = newIds ? newIds(before, count) : before;
            adopted->pageIds = ids.size() == count ? ids : freshPageIds(count);
            return pageMapBetween(before, adopted->pageIds);
        },
        [this, adopted](DocTab* tab, bool shown) {
            if (tab)
                --tab->adoptionsInFlight;
            if (tab && shown) {
                ++tab->revision;
                if (adopted)
                    adopted(tab);
            }
            closeWhatWaitedForTasks();
        });
    return true;
}

void MainWindow::startEditorTask(EditorTask task, const std::function<void(const EditOutcome&)>& finished)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    for (quint64 serial : std::as_const(task.serials)) {
        DocTab* tab = tabBySerial(serial);
        editStarted(tab, task.what);
        if (tab && task.readsOnly)
            ++tab->readsInFlight;
    }
    const bool readsOnly = task.readsOnly;
    const quint64 adopter = task.adopts && !task.serials.isEmpty() ? task.serials.first() : 0;
    if (DocTab* tab = tabBySerial(adopter))
        ++tab->adoptionsInFlight;
    RunningTask running;
    running.what = task.what;
    running.label = task.label;
    if (DocTab* tab = tabBySerial(task.serials.value(0)))
        running.fileName = userFileName(tab);
    running.adopter = adopter;
    running.writes = task.writes;
    running.folders = task.folders;
    for (const DocumentWrite& write : std::as_const(task.flushes))
        running.copies << write.path;

    // Closing or reloading a flushed tab waits for its writing, not for the editor.
    const auto flushDone = std::make_shared<QPromise<void>>();
    flushDone->start();
    if (!task.flushes.isEmpty()) {
        for (quint64 serial : std::as_const(task.serials))
            if (DocTab* tab = tabBySerial(serial))
                tab->writing = flushDone->future();
    }
    const auto progress = std::make_shared<TaskProgress>();
    qint64 flushBytes = 0;
    for (qsizetype i = 0; i < task.flushes.size(); ++i) {
        const qint64 base = flushBytes;
        task.flushes[i].progress = [progress, base](qint64 bytes) { progress->flushed.storeRelaxed(base + bytes); };
        flushBytes += task.flushSizes.value(i);
    }

    // The progress of the current tab's task stays in the status bar, behind a notice.
    auto* ticker = new QTimer(this);
    ticker->setInterval(kProgressIntervalMs);
    const QList<quint64> serials = task.serials;
    const bool flushing = !task.flushes.isEmpty();
    const QString label = task.label;
    const QString what = task.what;
    const auto id = std::make_shared<quint64>(0);
    const auto showProgress = [this, id, serials, progress, flushBytes, flushing, label, what] {
        DocTab* current = currentTab();
        if (!current || !serials.contains(current->serial) || noticeTimer->isActive() || saveRunning)
            return;
        if (const RunningTask* running = runningTask(*id); running && running->discarded)
            return;
        if (flushing && !progress->editing.loadRelaxed()) {
            const qint64 done = progress->flushed.loadRelaxed();
            const int percent = flushBytes > 0 ? int(std::min<qint64>(99, 100 * done / flushBytes)) : 0;
            showStatus(QStringLiteral("Writing the unsaved changes for the %1… %2 %").arg(what).arg(percent));
        } else {
            showStatus(label);
        }
    };
    connect(ticker, &QTimer::timeout, this, showProgress);
    ticker->start();

    const DocumentWriter writer = documentWriter;
    const QFuture<EditOutcome> future =
        QtConcurrent::run(TaskPool::instance(), [flushes = task.flushes, work = task.work, writer, progress, flushDone] {
            EditOutcome outcome;
            QString error;
            bool flushed = true;
            try {
                for (const DocumentWrite& write : flushes) {
                    if (!writer(write, &error)) {
                        flushed = false;
                        break;
                    }
                }
            } catch (const std::exception& e) {
                flushed = false;
                error = abortText(&e);
            } catch (...) {
                flushed = false;
                error = abortText(nullptr);
            }
            flushDone->finish();
            progress->editing.storeRelaxed(1);
            if (!flushed) {
                outcome.error = QStringLiteral("Could not write the document's unsaved changes:\n") + error;
            } else {
                try {
                    outcome = work();
                } catch (const std::exception& e) {
                    outcome = EditOutcome();
                    outcome.error = abortText(&e);
                } catch (...) {
                    outcome = EditOutcome();
                    outcome.error = abortText(nullptr);
                }
            }
            for (const DocumentWrite& write : flushes)
                safefile::removeWorkingCopy(write.path);
            return outcome;
        });

    running.future = QFuture<void>(future);
    *id = trackTask(std::move(running));
    showProgress();

    auto* watcher = new QFutureWatcher<EditOutcome>(this);
    connect(watcher, &QFutureWatcher<EditOutcome>::finished, this, [this, watcher, ticker, finished, serials,
                                                                     readsOnly, adopter, id, label, what] {
        ticker->stop();
        ticker->deleteLater();
        clearProgressText(label, what);
        // Markup made meanwhile is written now that the mutex is free, before a result
        // held behind a save or a box: it was made first.
        writeQueuedEdits();
        // A result that ends in a reload or a box waits for a save under way, the print
        // dialog, and the results held before it.
        runInOrder([this, watcher, finished, serials, readsOnly, adopter, id] {
            watcher->deleteLater();
            QGuiApplication::restoreOverrideCursor();
            EditOutcome outcome;
            try {
                outcome = watcher->result();
            } catch (const std::exception& e) {
                outcome.error = abortText(&e);
            }
            const RunningTask* running = runningTask(*id);
            if (running && running->discarded) {
                // Nothing of it is kept or said: the working copy it wrote for its tab goes.
                for (const QString& output : running->writes)
                    if (pendingEditOutputs.remove(output))
                        safefile::removeWorkingCopy(output);
                if (DocTab* tab = tabBySerial(adopter); tab && tab == currentTab() && isOpen(tab))
                    refreshSidePanel(listIndexOf(tab), true);
            } else {
                finished(outcome);
            }
            if (DocTab* tab = tabBySerial(adopter))
                --tab->adoptionsInFlight;
            taskHandled(*id);
            for (quint64 serial : serials) {
                if (DocTab* tab = tabBySerial(serial); tab && readsOnly && tab->readsInFlight > 0)
                    --tab->readsInFlight;
                editEnded(serial);
                DocTab* tab = tabBySerial(serial);
                if (tab && tab->editsInFlight == 0 && panelsToRefresh.remove(serial) && tab == currentTab() &&
                    isOpen(tab))
                    refreshSidePanel(listIndexOf(tab), true);
            }
        });
    });
    editorTasks.removeIf([](const QFuture<void>& running) { return running.isFinished(); });
    editorTasks.append(QFuture<void>(future));
    watcher->setFuture(future);
}

void MainWindow::waitForEditorTasks()
{
    if (leavesDiscardedTasks()) {
        // Not waited for: the process ends without them. What they write goes with them.
        for (const RunningTask& task : std::as_const(runningTasks))
            if (task.discarded && !task.future.isFinished())
                removeTaskLeftovers(task);
        for (const QString& output : std::as_const(pendingEditOutputs)) {
            safefile::removeWorkingCopy(output);
            safefile::removePartialWrites(output);
        }
        pendingEditOutputs.clear();
        editorTasks.clear();
        return;
    }
    for (QFuture<void>& task : editorTasks)
        task.waitForFinished();
    editorTasks.clear();
    for (const QString& output : std::as_const(pendingEditOutputs))
        safefile::removeWorkingCopy(output);
    pendingEditOutputs.clear();
}

int MainWindow::askAboutRunningOperations(const QString& text)
{
    // A result arriving while the box is up waits for the answer, which decides whether
    // it is kept.
    closeQuestionUp = true;
    const int choice = dialogs->choose(this, QStringLiteral("Operation Running"), text,
                                       {QStringLiteral("Wait"), QStringLiteral("Discard"), QStringLiteral("Cancel")});
    closeQuestionUp = false;
    if (!heldWork.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::releaseHeldWork);
    return choice;
}

bool MainWindow::confirmCloseDuringOperation(DocTab* tab)
{
    if (tab->adoptionsInFlight <= 0)
        return true;
    const quint64 serial = tab->serial;
    const QString what = tab->editRunning.isEmpty() ? QStringLiteral("operation") : tab->editRunning;
    const int choice = askAboutRunningOperations(
        QStringLiteral("The %1 of \"%2\" has not ended yet: the document does not hold its result.\n\n"
                       "Wait for it and close the document then, or discard it?")
            .arg(what, userFileName(tab)));
    tab = tabBySerial(serial);
    if (!tab)
        return false;
    // An adoption that was reopening the document may have ended under the box: nothing
    // is left to wait for, and nothing would close the tab later.
    if (choice == 0 && tab->adoptionsInFlight <= 0)
        return true;
    if (choice == 0) {
        tab->closeWhenIdle = true;
        showNotice(QStringLiteral("\"%1\" closes when the %2 running on it has ended.").arg(userFileName(tab), what),
                   kRefusalMs);
        return false;
    }
    // Discarded: the tab goes, and the task's result finds no tab to adopt it; should the
    // tab stay (the question about its changes cancelled), the result is dropped all the same.
    if (choice == 1)
        discardRunningOperations(tab);
    return choice == 1;
}

void MainWindow::discardRunningOperations(DocTab* tab)
{
    // A change of revision also drops a result the tab is reopening from right now.
    tab->discardedBelow = ++tab->revision;
    for (RunningTask& task : runningTasks)
        if (task.adopter == tab->serial && !task.discarded)
            discardTask(task);
}

bool MainWindow::confirmWindowCloseDuringOperations()
{
    QStringList running;
    for (const RunningTask& task : std::as_const(runningTasks))
        if (!task.discarded)
            running << QStringLiteral("• the %1 of \"%2\"").arg(task.what, task.fileName);
    for (const DocTab* tab : std::as_const(docTabs))
        if (reopensFromResult(tab))
            running << QStringLiteral("• the %1 of \"%2\"")
                           .arg(tab->editRunning.isEmpty() ? QStringLiteral("operation") : tab->editRunning,
                                userFileName(tab));
    if (running.isEmpty())
        return true;
    const int choice = askAboutRunningOperations(
        QStringLiteral("These operations have not ended yet:\n%1\n\nWait for them and close the window then, "
                       "or discard them? Discarded, their results are not kept and what they were writing is "
                       "removed.")
            .arg(running.join(QLatin1Char('\n'))));
    if (choice == 0) {
        if (!anyTaskPending())
            return true;
        closeWindowWhenIdle = true;
        showNotice(QStringLiteral("The window closes when the operations running have ended."), kRefusalMs);
        return false;
    }
    if (choice == 1) {
        for (DocTab* tab : std::as_const(docTabs))
            if (tab->adoptionsInFlight > 0)
                discardRunningOperations(tab);
        for (RunningTask& task : runningTasks)
            if (!task.discarded)
                discardTask(task);
    }
    return choice == 1;
}

bool MainWindow::anyTaskPending() const
{
    for (const RunningTask& task : runningTasks)
        if (!task.discarded)
            return true;
    for (const DocTab* tab : docTabs)
        if (reopensFromResult(tab))
            return true;
    return false;
}

bool MainWindow::reopensFromResult(const DocTab* tab) const
{
    if (tab->adoptionsInFlight <= 0)
        return false;
    // A task not handled yet counts as an adoption from its start.
    for (const RunningTask& task : runningTasks)
        if (task.adopter == tab->serial)
            return false;
    return true;
}

quint64 MainWindow::trackTask(RunningTask task)
{
    task.id = ++lastTaskId;
    runningTasks.append(std::move(task));
    return lastTaskId;
}

MainWindow::RunningTask* MainWindow::runningTask(quint64 id)
{
    for (RunningTask& task : runningTasks)
        if (task.id == id)
            return &task;
    return nullptr;
}

void MainWindow::taskHandled(quint64 id)
{
    runningTasks.removeIf([id](const RunningTask& task) { return task.id == id; });
    closeWhatWaitedForTasks();
}

void MainWindow::discardTask(RunningTask& task)
{
    task.discarded = true;
    clearProgressText(task.label, task.what);
}

void MainWindow::removeTaskLeftovers(const RunningTask& task)
{
    for (const QString& path : task.writes)
        safefile::removePartialWrites(path);
    for (const QString& folder : task.folders)
        safefile::removePartialWritesIn(folder);
    for (const QString& copy : task.copies) {
        safefile::removePartialWrites(copy);
        safefile::removeWorkingCopy(copy);
    }
}

void MainWindow::clearProgressText(const QString& label, const QString& what)
{
    const QString shown = statusBar()->currentMessage();
    if (shown.isEmpty())
        return;
    if ((!label.isEmpty() && shown == label) ||
        shown.startsWith(QStringLiteral("Writing the unsaved changes for the %1… ").arg(what)))
        statusBar()->clearMessage();
}

bool MainWindow::leavesDiscardedTasks() const
{
    for (const RunningTask& task : runningTasks)
        if (task.discarded && !task.future.isFinished())
            return true;
    return false;
}

bool MainWindow::tasksRunning() const
{
    for (const QFuture<void>& task : editorTasks)
        if (!task.isFinished())
            return true;
    return false;
}

void MainWindow::finishBackgroundWork()
{
    // A task's watcher hands its end to the GUI thread, which may start another task (a
    // closed tab's document closed once its readers have ended): rounds until the pool
    // stays idle over one.
    QThreadPool* pool = TaskPool::instance();
    constexpr int kMostRounds = 1000;
    for (int round = 0; round < kMostRounds; ++round) {
        pool->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (pool->activeThreadCount() == 0 && pool->waitForDone(0)) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (pool->activeThreadCount() == 0)
                break;
        }
    }
    LingeringPools::joinAll();
}

void MainWindow::closeWhatWaitedForTasks()
{
    // From the event loop, once the handler that adopted the last result has returned;
    // the usual questions about unsaved changes follow.
    for (DocTab* tab : std::as_const(docTabs)) {
        if (!tab->closeWhenIdle || tab->adoptionsInFlight > 0)
            continue;
        tab->closeWhenIdle = false;
        const quint64 serial = tab->serial;
        QTimer::singleShot(0, this, [this, serial] {
            runInOrder([this, serial] {
                if (DocTab* waiting = tabBySerial(serial); waiting && waiting->view)
                    onTabClose(tabs->indexOf(waiting->view));
            });
        });
    }
    if (!closeWindowWhenIdle || anyTaskPending())
        return;
    closeWindowWhenIdle = false;
    QTimer::singleShot(0, this, [this] { runInOrder([this] { close(); }); });
}
