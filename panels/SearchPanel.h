#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include "SearchResult.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The Search tab of the side panel: a query line with a Search button, the hits of the
// running or last search, and a status line. Hits arrive from the text search through
// the side panel; the tab itself only asks for searches and reports picks.
class SearchPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ContextShown = 60;   // characters of context in a row

    explicit SearchPanel(QWidget* parent = nullptr);

    void focusQuery();

public slots:
    void addResult(const SearchResult& result);
    void clearResults();
    void setSearchProgress(int pagesScanned, int totalPages);
    // The search has ended: the status line gives its count instead of its last progress.
    void setSearchComplete(int total);

signals:
    void searchRequested(const QString& query);
    void resultSelected(int pageIndex, const QRectF& boundingBox);
    void searchCleared();

private:
    QLineEdit* m_query = nullptr;
    QPushButton* m_searchButton = nullptr;
    QListWidget* m_results = nullptr;
    QLabel* m_status = nullptr;
    int m_count = 0;
};
