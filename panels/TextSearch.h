#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "PdfiumApi.h"
#include "SearchResult.h"

class PdfDocument;

// Full-text search of a whole document on the application's task pool, one page per hold of
// the PDFium mutex. Hits, progress and the end of a search arrive as queued signals on
// the thread of this object; the receivers keep the hits.
//
// Only the newest search is heard: once search() or clear() has been called, nothing of
// an earlier search reaches the receivers any more, even what was already queued.
//
// A search reads its document until its task has ended. Whoever closes or reloads a
// document calls cancelAndWait() with it first; the destructor cancels and waits for
// every task. Neither may be called while holding the PDFium mutex (the task needs it to
// finish its page).
class TextSearch : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxHits = 2000;
    static constexpr int ContextChars = 20;   // on either side of the hit

    explicit TextSearch(QObject* parent = nullptr);
    ~TextSearch() override;

    // Does nothing for a null or closed document or an empty query (not trimmed: blanks
    // are searched for as given). Otherwise supersedes the current search and starts a
    // new one.
    void search(PdfDocument* document, const QString& query, Qt::CaseSensitivity cs);
    // The current search stops before its next page and still reports its searchComplete.
    void cancel();
    // Cancels the current search and drops everything it would still report.
    void clear();
    // Cancels every search of this document, drops what they would still report and
    // returns once their tasks have ended, so that the document may be closed.
    void cancelAndWait(const PdfDocument* document);
    // As cancelAndWait() without the wait: the document may be closed once the tasks
    // returned have ended, which whoever closes it waits for where that does no harm.
    QList<QFuture<void>> cancelFor(const PdfDocument* document);

    // The hits of one page. Takes the PDFium mutex from loading the page to closing it;
    // runs on the search task's pool thread (and in tests and benchmarks).
    static QList<SearchResult> searchPage(FPDF_DOCUMENT document, int pageIndex,
                                          const QString& query, Qt::CaseSensitivity cs);

signals:
    void found(SearchResult result);
    void progress(int pagesScanned, int totalPages);
    void searchComplete(int totalResults);

    // Sent by the search task from its pool thread, tagged with its search id, and relayed
    // to the public signals only while that search is the newest.
    void taskFound(quint64 searchId, SearchResult result, QPrivateSignal);
    void taskProgress(quint64 searchId, int pagesScanned, int totalPages, QPrivateSignal);
    void taskComplete(quint64 searchId, int totalResults, QPrivateSignal);

private:
    struct Task
    {
        quint64 id = 0;
        const PdfDocument* document = nullptr;
        // Written by the GUI thread, read by the task before each page.
        std::shared_ptr<std::atomic_int> cancelFlag;
        QFuture<void> done;
    };

    // Runs on a pool thread. Everything it needs comes by value; it talks back only
    // through the queued task signals of self, which outlives it (the destructor waits).
    static void runSearch(TextSearch* self, quint64 searchId, FPDF_DOCUMENT document,
                          QString query, Qt::CaseSensitivity cs, int pageCount,
                          std::shared_ptr<std::atomic_int> cancelFlag);

    void dropFinishedTasks();

    QList<Task> m_tasks;            // GUI thread only
    quint64 m_lastId = 0;           // GUI thread only
    quint64 m_currentId = 0;        // the search whose signals are relayed; 0 for none
};
