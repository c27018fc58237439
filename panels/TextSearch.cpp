/*
 * Searches a document's text page by page on a pool thread and reports hits, progress and the end
 * by signal. Each search gets an id and a cancel flag of its own; the worker sends its signals
 * with that id, and the queued handlers pass them on only while the id is still m_currentId. Thus
 * a search can be replaced without waiting for it, and its late signals are dropped. The worker
 * uses the raw PDFium handle, so a document's searches must have ended, as cancelAndWait ensures,
 * before that handle is closed.
 */
#include "TextSearch.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "PageMapping.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "TaskPool.h"

TextSearch::TextSearch(QObject* parent) : QObject(parent)
{
    // A queued signal stores copies of its arguments, for which Qt must know the type.
    qRegisterMetaType<SearchResult>("SearchResult");

    // The id is compared on delivery, not on sending, so hits already queued when a new search
    // starts are dropped too.
    connect(this, &TextSearch::taskFound, this, [this](quint64 id, const SearchResult& r) {
        if (id == m_currentId)
            emit found(r);
    }, Qt::QueuedConnection);
    connect(this, &TextSearch::taskProgress, this, [this](quint64 id, int scanned, int total) {
        if (id == m_currentId)
            emit progress(scanned, total);
    }, Qt::QueuedConnection);
    connect(this, &TextSearch::taskComplete, this, [this](quint64 id, int total) {
        // The worker sends this signal just before it returns, so its own future may not be
        // finished yet; such a task is removed at a later cleanup.
        dropFinishedTasks();
        if (id == m_currentId)
            emit searchComplete(total);
    }, Qt::QueuedConnection);
}

TextSearch::~TextSearch()
{
    m_currentId = 0;
    // All are told to stop before the first wait, so they wind down side by side. The wait is
    // needed because the workers emit through this object.
    for (Task& t : m_tasks)
        t.cancelFlag->store(1, std::memory_order_relaxed);
    for (Task& t : m_tasks)
        t.done.waitForFinished();
    // Queued task signals still waiting for this object die with it.
}

void TextSearch::search(PdfDocument* document, const QString& query, Qt::CaseSensitivity cs)
{
    // Whatever earlier searches still find can never be heard again: stop them.
    m_currentId = 0;
    for (Task& t : m_tasks)
        t.cancelFlag->store(1, std::memory_order_relaxed);
    dropFinishedTasks();

    if (!document || !document->handle() || query.isEmpty())
        return;

    Task task;
    task.id = ++m_lastId;
    task.document = document;
    task.cancelFlag = std::make_shared<std::atomic_int>(0);
    // Handle and page count are read here, so the worker never touches the PdfDocument itself. The
    // flag is shared, as both the task list and the worker need it.
    task.done = QtConcurrent::run(TaskPool::instance(), &TextSearch::runSearch, this,
                                  task.id, document->handle(), query, cs, document->pageCount(),
                                  task.cancelFlag);
    // Setting the id after the start is early enough: the worker's signals are queued and
    // delivered only once control is back in the event loop.
    m_currentId = task.id;
    m_tasks.append(std::move(task));
}

// Leaves m_currentId alone, so the stopped search still reports its end with the hits found so
// far. clear also drops the id and thereby silences it.
void TextSearch::cancel()
{
    // The newest search only: older ones were cancelled when it started.
    if (!m_tasks.isEmpty() && m_tasks.last().id == m_lastId)
        m_tasks.last().cancelFlag->store(1, std::memory_order_relaxed);
}

void TextSearch::clear()
{
    cancel();
    m_currentId = 0;
}

// Blocks the caller until the workers have finished the page in hand.
void TextSearch::cancelAndWait(const PdfDocument* document)
{
    for (QFuture<void>& done : cancelFor(document))
        done.waitForFinished();
    dropFinishedTasks();
}

// Does not wait itself but returns the futures to wait on. If the current search is among them it
// falls silent: no searchComplete follows. The tasks stay listed until they have finished.
QList<QFuture<void>> TextSearch::cancelFor(const PdfDocument* document)
{
    QList<QFuture<void>> running;
    for (Task& t : m_tasks) {
        if (t.document != document)
            continue;
        t.cancelFlag->store(1, std::memory_order_relaxed);
        if (t.id == m_currentId)
            m_currentId = 0;
        running.append(t.done);
    }
    return running;
}

// Running tasks are kept, or the destructor could not wait for them.
void TextSearch::dropFinishedTasks()
{
    m_tasks.removeIf([](const Task& t) { return t.done.isFinished(); });
}

void TextSearch::runSearch(TextSearch* self, quint64 searchId, FPDF_DOCUMENT document,
                           QString query, Qt::CaseSensitivity cs, int pageCount,
                           std::shared_ptr<std::atomic_int> cancelFlag)
{
    int hits = 0;
    for (int page = 0; page < pageCount; ++page) {
        // Checked once per page, so a cancel takes effect after the current page. Relaxed order is
        // enough, as the flag guards no other data.
        if (cancelFlag->load(std::memory_order_relaxed) != 0 || hits == MaxHits)
            break;
        const QList<SearchResult> pageHits = searchPage(document, page, query, cs);
        for (const SearchResult& r : pageHits) {
            if (hits == MaxHits)
                break;
            emit self->taskFound(searchId, r, QPrivateSignal());
            ++hits;
        }
        emit self->taskProgress(searchId, page + 1, pageCount, QPrivateSignal());
        // Let renders and thumbnails waiting for the PDFium mutex have their turn.
        QThread::yieldCurrentThread();
    }
    // Sent after a cancel or at the hit limit as well, with the number of hits sent.
    emit self->taskComplete(searchId, hits, QPrivateSignal());
}

QList<SearchResult> TextSearch::searchPage(FPDF_DOCUMENT document, int pageIndex,
                                           const QString& query, Qt::CaseSensitivity cs)
{
    QList<SearchResult> results;
    if (!document || query.isEmpty())
        return results;

    // Declared first and so released last: the search, text page and page handles are closed while
    // the mutex is still held. Taken per page, it leaves gaps for other PDFium work.
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(document, pageIndex));
    if (!page)
        return results;
    const PageMapping mapping = PageMapping::forPage(page.get());
    pdfium::ScopedTextPage text(FPDFText_LoadPage(page.get()));
    if (!text)
        return results;

    const unsigned long flags = cs == Qt::CaseSensitive ? FPDF_MATCHCASE : 0;
    pdfium::ScopedSearch find(FPDFText_FindStart(text.get(), pdfium::wide(query), flags, 0));
    if (!find)
        return results;

    while (FPDFText_FindNext(find.get())) {
        const int start = FPDFText_GetSchResultIndex(find.get());
        const int count = FPDFText_GetSchCount(find.get());
        if (start < 0 || count <= 0)
            continue;

        // Starts inside out, so the first character box sets all four sides. Boxes from 10 to 20
        // and 20 to 28 give left 10 and right 28; a hit broken over two lines gets one box around
        // both.
        double left = 1e9, bottom = 1e9, right = -1e9, top = -1e9;
        bool anyBox = false;
        for (int i = start; i < start + count; ++i) {
            double l = 0, r = 0, b = 0, t = 0;
            if (!FPDFText_GetCharBox(text.get(), i, &l, &r, &b, &t))
                continue;
            left = std::min(left, l);
            right = std::max(right, r);
            bottom = std::min(bottom, b);
            top = std::max(top, t);
            anyBox = true;
        }
        // Without a single character box the hit has no place on the page to show.
        if (!anyBox)
            continue;

        // With 20 context characters, a hit of 4 at index 100 reads 44 characters from index 80.
        // The extra element holds the terminating zero, where fromUtf16 stops.
        const int from = std::max(0, start - ContextChars);
        const int length = count + 2 * ContextChars;
        QList<unsigned short> buffer(length + 1, 0);
        FPDFText_GetText(text.get(), from, length, buffer.data());
        const QString context =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData())).trimmed();

        SearchResult hit;
        hit.pageIndex = pageIndex;
        // PDF y grows upwards, so bottom is the smaller value and goes first to give a positive
        // height; the mapping then turns the box into displayed page coordinates.
        hit.rect = mapping.toPage(QRectF(QPointF(left, bottom), QPointF(right, top)));
        hit.context = context;
        results.append(hit);
    }
    return results;
}
