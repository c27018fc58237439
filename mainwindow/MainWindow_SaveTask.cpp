// Writing a document and copying it into place on the pool while the window goes on.
#include "MainWindow.h"

#include <QApplication>
#include <QAtomicInt>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "AnnotationManager.h"
#include "InputBlocker.h"
#include "PdfDocument.h"
#include "SafeFileOps.h"

namespace {

// The share of the work, in per mille, reached once the working copy is written; the
// copy into place makes up the rest.
constexpr int kWrittenPerMille = 500;
constexpr int kProgressIntervalMs = 100;

}  // namespace

SaveOutcome MainWindow::writeAndPlace(DocTab* tab, const QString& workingCopy, const QString& target)
{
    SaveOutcome outcome;
    if (workingCopy.isEmpty())
        return outcome;
    // A document that holds a signature keeps its bytes and gets the changes appended:
    // rewritten whole, it would no longer be what its signatures cover.
    const bool keepRevisions = holdsSignatures(tab);
    prepareFlush(tab, workingCopy);

    // The window keeps painting and taking results while the pool writes; the user's
    // input waits, so no edit lands between the copy and the reopening, and no second
    // save starts.
    saveRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const InputBlocker blocker(qApp);
    const auto progress = std::make_shared<QAtomicInt>(0);
    const auto showProgress = [this, progress] {
        showStatus(QStringLiteral("Saving… %1 %").arg(progress->loadRelaxed() / 10));
    };
    QTimer ticker;
    ticker.setInterval(kProgressIntervalMs);
    connect(&ticker, &QTimer::timeout, this, showProgress);
    showProgress();
    ticker.start();
    QElapsedTimer elapsed;
    elapsed.start();

    AnnotationManager* annotations = tab->annotations;
    PdfDocument* document = tab->document.get();
    QFutureWatcher<SaveOutcome> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<SaveOutcome>::finished, &loop, &QEventLoop::quit);
    // Pool thread: the manager writes under the PDFium mutex; the document's check is
    // thread-safe.
    watcher.setFuture(QtConcurrent::run([annotations, document, workingCopy, target, progress, keepRevisions] {
        SaveOutcome result;
        result.written = annotations->save(keepRevisions);
        result.changedOnDisk = document->changedOnDisk();
        if (!result.written) {
            result.error = annotations->lastError();
            return result;
        }
        if (result.changedOnDisk || target.isEmpty())
            return result;
        progress->storeRelaxed(kWrittenPerMille);
        result.replacedFile = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
        result.placed = safefile::replaceFileContents(workingCopy, target, &result.error,
                                                      [&progress](qint64 done, qint64 total) {
            if (total > 0)
                progress->storeRelaxed(kWrittenPerMille + int((1000 - kWrittenPerMille) * done / total));
        });
        return result;
    }));
    if (!watcher.isFinished())
        loop.exec();
    outcome = watcher.result();
    if (!outcome.placed && outcome.replacedFile >= 0) {
        // Nothing was replaced: the descriptor holds the target as it still is.
        ::close(outcome.replacedFile);
        outcome.replacedFile = -1;
    }

    ticker.stop();
    QApplication::restoreOverrideCursor();
    saveRunning = false;
    qDebug() << "[save] written=" << outcome.written << "placed=" << outcome.placed << "ms=" << elapsed.elapsed();
    return outcome;
}

void MainWindow::releaseInBackground(const SaveOutcome& outcome, const QStringList& workingCopies)
{
    // Each may be the last name or descriptor of a file of many megabytes, whose blocks
    // the system frees right then.
    QThreadPool::globalInstance()->start([fd = outcome.replacedFile, workingCopies] {
        for (const QString& copy : workingCopies)
            safefile::removeWorkingCopy(copy);
        if (fd >= 0)
            ::close(fd);
    });
}
