// Writing a document and copying it into place on the pool while the window goes on.
#include "MainWindow.h"

#include <QApplication>
#include <QAtomicInt>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProgressBar>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "AnnotationManager.h"
#include "DocumentWrite.h"
#include "HeapTrim.h"
#include "InputBlocker.h"
#include "PdfDocument.h"
#include "SafeFileOps.h"
#include "TaskPool.h"

namespace {

// The share of the work, in per mille, reached once the working copy is written; the
// copy into place makes up the rest.
constexpr int kWrittenPerMille = 500;
constexpr int kProgressIntervalMs = 100;

// The steps of a save in their order. Those without a measure of their own show the bar
// busy: until PDFium hands over its first bytes, the tidy, and each flush to disk.
enum class SaveStep : int { Preparing, Writing, Tidying, WritingTidied, Syncing, Placing, SyncingCopy };

bool stepIsMeasured(SaveStep step)
{
    return step == SaveStep::Writing || step == SaveStep::WritingTidied || step == SaveStep::Placing;
}

QString stepWords(SaveStep step)
{
    switch (step) {
    case SaveStep::Preparing:
        return QStringLiteral("preparing");
    case SaveStep::Tidying:
        return QStringLiteral("tidying");
    case SaveStep::Syncing:
    case SaveStep::SyncingCopy:
        return QStringLiteral("writing to disk");
    default:
        return {};
    }
}

// Where the writing stands, shared by the pool thread (writing) and the GUI thread (reading).
struct SaveProgress {
    QAtomicInteger<qint64> handedOver{0};   // bytes PDFium has written so far
    QAtomicInt perMille{0};                 // set where a step tells how far it is
    QAtomicInt step{int(SaveStep::Preparing)};
    void enter(SaveStep s, int atPerMille)
    {
        perMille.storeRelaxed(atPerMille);
        step.storeRelaxed(int(s));
    }
};

// The window's state while it waits for the pool: set for exactly as long as the object
// lives, however the wait ends.
class SaveWait
{
public:
    explicit SaveWait(bool* running) : m_running(running)
    {
        *m_running = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~SaveWait()
    {
        QApplication::restoreOverrideCursor();
        *m_running = false;
    }
    SaveWait(const SaveWait&) = delete;
    SaveWait& operator=(const SaveWait&) = delete;

private:
    bool* m_running;
};

// The bytes of source written over the existing file target (a held working copy, which
// keeps its inode and so its hold); false with the reason when a read or write failed.
bool copyFileInto(const QString& source, const QString& target, QString* error)
{
    QFile from(source);
    QFile to(target);
    if (!from.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read ") + source + QStringLiteral(": ") + from.errorString();
        return false;
    }
    if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + to.errorString();
        return false;
    }
    constexpr qint64 kBlock = qint64(4) << 20;
    while (!from.atEnd()) {
        const QByteArray block = from.read(kBlock);
        if (block.isEmpty() && from.error() != QFileDevice::NoError) {
            *error = QStringLiteral("Cannot read ") + source + QStringLiteral(": ") + from.errorString();
            return false;
        }
        if (to.write(block) != block.size()) {
            *error = QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + to.errorString();
            return false;
        }
    }
    if (!to.flush() || to.size() != from.size()) {
        *error = QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + to.errorString();
        return false;
    }
    return true;
}

QString abortText(const std::exception* e)
{
    if (dynamic_cast<const std::bad_alloc*>(e))
        return QStringLiteral("There was not enough memory to write the document.");
    return QStringLiteral("The writing stopped: ") +
           (e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("an unknown error"));
}

}  // namespace

void MainWindow::setDocumentWriter(DocumentWriter writer)
{
    documentWriter = writer ? std::move(writer) : DocumentWriter(&AnnotationManager::writeDocument);
}

SaveOutcome MainWindow::writeAndPlace(DocTab* tab, const QString& workingCopy, const QString& target,
                                      const QString& label)
{
    SaveOutcome outcome;
    if (workingCopy.isEmpty())
        return outcome;
    // A document that holds a signature keeps its bytes and gets the changes appended:
    // rewritten whole, it would no longer be what its signatures cover.
    const bool keepRevisions = holdsSignatures(tab);
    // A signed document without changes (Save As of it) is copied byte for byte. Written
    // through PDFium, a shown page whose annotations the views cannot draw came out once
    // more as an update, its content regenerated and its annotations under the same ids.
    const bool copyBytes = keepRevisions && !tab->modified;
    if (!copyBytes)
        regeneratePages(tab);

    // Everything the pool reads is copied now: nothing the window does while it waits
    // (a manager pointed at another file, a document reopened) reaches the writer.
    const auto progress = std::make_shared<SaveProgress>();
    DocumentWrite write = tab->annotations->documentWrite(workingCopy, keepRevisions);
    const int writeShare = target.isEmpty() ? 1000 : kWrittenPerMille;
    // PDFium's writing takes the first half of the write's share when a tidy and the
    // tidied file's write follow it, the whole share otherwise.
    const int pdfiumShare = write.tidy ? writeShare / 2 : writeShare;
    write.progress = [progress](qint64 bytes) {
        progress->handedOver.storeRelaxed(bytes);
        if (bytes > 0 && progress->step.loadRelaxed() == int(SaveStep::Preparing))
            progress->step.storeRelaxed(int(SaveStep::Writing));
    };
    write.stepStarted = [progress, pdfiumShare, writeShare](DocumentWrite::Step step) {
        switch (step) {
        case DocumentWrite::Step::Tidying:
            progress->enter(SaveStep::Tidying, pdfiumShare);
            break;
        case DocumentWrite::Step::WritingTidied:
            progress->enter(SaveStep::WritingTidied, pdfiumShare);
            break;
        case DocumentWrite::Step::Syncing:
            progress->enter(SaveStep::Syncing, writeShare - 10);
            break;
        }
    };
    write.tidiedProgress = [progress, pdfiumShare, writeShare](qint64 done, qint64 total) {
        if (total > 0)
            progress->perMille.storeRelaxed(pdfiumShare + int((writeShare - 10 - pdfiumShare) * done / total));
    };
    const DocumentWriter writer = documentWriter;
    // Closing or reopening the document waits for this task (stopDocumentWork), and its
    // check is thread-safe.
    PdfDocument* document = tab->document.get();
    const qint64 expected = document->fileSize();

    // The window keeps painting and taking results while the pool writes; the user's
    // input waits, so no edit lands between the copy and the reopening, and no second
    // save starts. Results that would change a document or open a box are held by the
    // caller's SaveScope.
    const SaveWait wait(&saveRunning);
    if (!saveProgressBar) {
        saveProgressBar = new QProgressBar(this);
        saveProgressBar->setObjectName(QStringLiteral("saveProgress"));
        saveProgressBar->setTextVisible(false);
        saveProgressBar->setMaximumWidth(160);
        // No taller than a line of the bar's text: the status bar keeps the height it
        // grows to, and the page fitted above it would be cut at the bottom.
        saveProgressBar->setMaximumHeight(statusBar()->fontMetrics().height());
        statusBar()->addPermanentWidget(saveProgressBar);
    }
    // Set once the user's input went nowhere: the progress says why from then on.
    const auto inputRefused = std::make_shared<bool>(false);
    const auto showProgress = [this, progress, expected, pdfiumShare, label, inputRefused] {
        const auto step = SaveStep(progress->step.loadRelaxed());
        int perMille = progress->perMille.loadRelaxed();
        if (step == SaveStep::Writing && expected > 0) {
            // PDFium's own writing, told through its block callback; the output may come out
            // larger than the file read, so it is held short of the step's end.
            const qint64 bytes = progress->handedOver.loadRelaxed();
            perMille = std::max(perMille, int(std::min<qint64>(pdfiumShare * bytes / expected, pdfiumShare - 10)));
        }
        // A step without a measure shows the bar busy and says what it is doing.
        const bool measured = stepIsMeasured(step);
        QString text = label + QStringLiteral(" %1 %").arg(perMille / 10);
        if (!measured)
            text += QStringLiteral(" — ") + stepWords(step);
        if (closeAfterSave)
            text += QStringLiteral(" — the window closes when the save has ended");
        else if (*inputRefused)
            text += QStringLiteral(" — the window takes no input until the save has ended");
        showStatus(text);
        saveProgressBar->setRange(0, measured ? 1000 : 0);
        saveProgressBar->setValue(perMille);
        saveProgressBar->show();
    };
    InputBlocker blocker(qApp);
    connect(&blocker, &InputBlocker::closeRequested, this, [this, showProgress](QWidget* window) {
        if (window != this)
            return;
        closeAfterSave = true;
        showProgress();
    });
    connect(&blocker, &InputBlocker::inputRefused, this, [inputRefused, showProgress] {
        *inputRefused = true;
        showProgress();
    });
    QTimer ticker;
    ticker.setInterval(kProgressIntervalMs);
    connect(&ticker, &QTimer::timeout, this, showProgress);
    showProgress();
    ticker.start();
    QElapsedTimer elapsed;
    elapsed.start();

    QFutureWatcher<SaveOutcome> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<SaveOutcome>::finished, &loop, &QEventLoop::quit);
    // Pool thread: the writer takes the PDFium mutex itself.
    const QFuture<SaveOutcome> task =
        QtConcurrent::run(TaskPool::instance(), [write, writer, document, workingCopy, target, progress, writeShare, copyBytes] {
            SaveOutcome result;
            const auto aborted = [&result](const std::exception* e) {
                if (result.replacedFile >= 0)
                    ::close(result.replacedFile);
                result = SaveOutcome();
                result.aborted = true;
                result.error = abortText(e);
            };
            try {
                result.written = copyBytes ? copyFileInto(document->path(), workingCopy, &result.error)
                                           : writer(write, &result.error);
                result.changedOnDisk = document->changedOnDisk();
                if (!result.written || result.changedOnDisk || target.isEmpty())
                    return result;
                progress->enter(SaveStep::Placing, writeShare);
                result.replacedFile = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
                result.placed = safefile::replaceFileContents(
                    workingCopy, target, &result.error, [&progress, writeShare](qint64 done, qint64 total) {
                        if (total <= 0)
                            return;
                        progress->perMille.storeRelaxed(writeShare + int((1000 - 10 - writeShare) * done / total));
                        // The copy is flushed to disk and renamed into place after its last bytes.
                        if (done >= total)
                            progress->step.storeRelaxed(int(SaveStep::SyncingCopy));
                    });
            } catch (const std::exception& e) {
                aborted(&e);
            } catch (...) {
                aborted(nullptr);
            }
            return result;
        });
    tab->writing = QFuture<void>(task);
    watcher.setFuture(task);
    if (!watcher.isFinished())
        loop.exec();
    try {
        outcome = watcher.result();
    } catch (const std::exception& e) {
        outcome = SaveOutcome();
        outcome.aborted = true;
        outcome.error = abortText(&e);
    }
    if (!outcome.placed && outcome.replacedFile >= 0) {
        // Nothing was replaced: the descriptor holds the target as it still is.
        ::close(outcome.replacedFile);
        outcome.replacedFile = -1;
    }

    ticker.stop();
    saveProgressBar->hide();
    // The progress ends with the work: what the caller shows next says how it went.
    if (statusBar()->currentMessage().startsWith(label))
        statusBar()->clearMessage();
    qDebug() << "[save] written=" << outcome.written << "placed=" << outcome.placed << "aborted=" << outcome.aborted
             << "ms=" << elapsed.elapsed();
    return outcome;
}

void MainWindow::releaseInBackground(const SaveOutcome& outcome, const QStringList& workingCopies)
{
    // Each may be the last name or descriptor of a file of many megabytes, whose blocks
    // the system frees right then.
    TaskPool::instance()->start([fd = outcome.replacedFile, workingCopies] {
        for (const QString& copy : workingCopies)
            safefile::removeWorkingCopy(copy);
        if (fd >= 0)
            ::close(fd);
        // What the save held (the whole file for the tidy, PDFium's buffers) is freed by
        // now, but the allocator keeps the pages of the pool threads' arenas: handed back,
        // the process returns to the size of a freshly opened document.
        heaptrim::giveBackFreed();
    });
}
