/*
 * Asks for searches by signal and lists the hits handed back to it. A search starts from the
 * button or Return, which first empties the list; addResult then adds a row per hit, and a click
 * on a row reports the page and box stored in it. Progress, running count and final count share
 * one status label, so the latest call decides what it shows.
 */
#include "SearchPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

SearchPanel::SearchPanel(QWidget* parent) : QWidget(parent)
{
    m_query = new QLineEdit(this);
    m_query->setPlaceholderText(QStringLiteral("Search text… (Ctrl+F)"));
    m_query->setClearButtonEnabled(true);

    m_searchButton = new QPushButton(QStringLiteral("Search"), this);

    m_results = new QListWidget(this);
    m_results->setAlternatingRowColors(true);

    m_status = new QLabel(this);

    auto* row = new QHBoxLayout;
    row->addWidget(m_query, 1);
    row->addWidget(m_searchButton, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(row);
    layout->addWidget(m_results, 1);
    layout->addWidget(m_status, 0);

    connect(m_searchButton, &QPushButton::clicked, this, [this] {
        // Cleared before the signal, so hits reported during the emit are not wiped.
        clearResults();
        // As typed: blanks around a word are part of what the user looks for.
        emit searchRequested(m_query->text());
    });
    // Return goes through the button's click, so both share one path.
    connect(m_query, &QLineEdit::returnPressed, m_searchButton, &QPushButton::click);
    // Reads back the two roles that addResult fills; both must change together.
    connect(m_results, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        emit resultSelected(item->data(Qt::UserRole).toInt(),
                            item->data(Qt::UserRole + 1).toRectF());
    });
    // Only an emptied line acts here; other typing waits for Return or the button.
    connect(m_query, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            return;
        clearResults();
        emit searchCleared();
    });
}

void SearchPanel::addResult(const SearchResult& result)
{
    // Passing the list as parent inserts the row and gives the list ownership. Page index 0 is
    // shown as "Page 1", while the stored index stays 0-based.
    auto* item = new QListWidgetItem(
        QStringLiteral("Page %1: %2").arg(result.pageIndex + 1).arg(result.context.left(ContextShown)),
        m_results);
    item->setData(Qt::UserRole, result.pageIndex);
    item->setData(Qt::UserRole + 1, result.rect);
    ++m_count;
    m_status->setText(QStringLiteral("%1 result(s)").arg(m_count));
}

// Deletes the rows with their stored data and restarts the running count, so it has to come before
// the first hit of a new search.
void SearchPanel::clearResults()
{
    m_results->clear();
    m_status->clear();
    m_count = 0;
}

void SearchPanel::setSearchProgress(int pagesScanned, int totalPages)
{
    m_status->setText(QStringLiteral("Scanning… %1 / %2").arg(pagesScanned).arg(totalPages));
}

void SearchPanel::setSearchComplete(int total)
{
    // Shows the total it is given; m_count is neither read nor changed.
    m_status->setText(QStringLiteral("%1 result(s)").arg(total));
}

void SearchPanel::focusQuery()
{
    m_query->setFocus(Qt::OtherFocusReason);
    m_query->selectAll();
}
