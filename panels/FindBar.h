#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The find-in-document strip that floats over the document area. It does not search by
// itself: it asks for a search once the user has paused typing (or pressed Enter), asks
// to move between hits, and shows the hit counter the main window feeds back.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int TypingPauseMs = 300;

    explicit FindBar(QWidget* parent = nullptr);

    void reset();
    // The style's close mark is drawn for light buttons; on the dark theme's buttons it
    // is shown in a light grey.
    void setDarkMode(bool dark);
    void setTotal(int n);
    void setCurrentIndex(int index);
    // Shows the query of a search started elsewhere, whose hits the counter then counts,
    // without searching again.
    void showQuery(const QString& query);
    // Whether the latest search the bar asked for was asked by Return (or Enter): the
    // reader then wants to be taken to its first hit once it is found.
    bool searchAskedByReturn() const { return m_askedByReturn; }

public slots:
    void showAndFocus();
    void onFound();
    void onSearchComplete(int total);
    void closeBar();

signals:
    void searchRequested(const QString& query, Qt::CaseSensitivity cs);
    void navigateNext();
    void navigatePrev();
    void clearSearchHighlights();
    void findBarOpened();
    void findBarClosed();

private slots:
    void onTextChanged(const QString& text);
    void onReturnPressed();
    void onNextClicked();
    void onPrevClicked();

private:
    void updateCounter();
    void startSearch();
    void startSearchNow(bool byReturn);
    // The query line's text is not the query whose hits the counter shows (or counts).
    bool queryChanged() const;
    Qt::CaseSensitivity caseSensitivity() const;
    // Shift+Enter in the query line: the previous hit, as the Previous button's tool tip
    // promises; without hits it searches like Enter.
    void onShiftReturnPressed();

    QLineEdit* m_query = nullptr;
    QLabel* m_counter = nullptr;
    QPushButton* m_prev = nullptr;
    QPushButton* m_next = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_debounce = nullptr;
    int m_total = 0;
    int m_current = 0;
    // The trimmed query and case of the latest search asked for or shown; empty when none.
    QString m_searchedQuery;
    Qt::CaseSensitivity m_searchedCase = Qt::CaseInsensitive;
    bool m_askedByReturn = false;
};
