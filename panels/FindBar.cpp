/*
 * Turns typing, Return, the arrow buttons and the case box into search and navigation signals, and
 * shows the count fed back by the receiver. Typing starts a timer whose timeout asks for the
 * search; Return skips the timer, or steps to the next hit if the counted hits still belong to the
 * typed text. Hits come back through onFound, then onSearchComplete, and setCurrentIndex names the
 * one shown. The handlers share m_total, where 0 means there is nothing to step through, and
 * m_searchedQuery with m_searchedCase, which say what the count belongs to.
 */
#include "FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// QLineEdit reports Return and Enter as one returnPressed whatever the modifiers; this
// takes the shifted ones before the line sees them.
class ShiftReturnFilter : public QObject
{
public:
    ShiftReturnFilter(QObject* parent, std::function<void()> onShiftReturn)
        : QObject(parent), m_onShiftReturn(std::move(onShiftReturn))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & Qt::ShiftModifier)) {
                m_onShiftReturn();
                // True ends the event here: the line edit would otherwise report returnPressed as
                // well and the bar would also step forward.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onShiftReturn;
};

}  // namespace

FindBar::FindBar(QWidget* parent) : QWidget(parent)
{
    // The object name lets a style sheet address the bar by itself.
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    // An application style sheet turns the automatic fill off and paints the background
    // only of widgets marked as styled: without this the bar would be see-through, and what
    // lies under it would show through its counter.
    setAttribute(Qt::WA_StyledBackground, true);

    m_query = new QLineEdit(this);
    m_query->setFixedSize(200, 24);
    m_query->setPlaceholderText(QStringLiteral("Find in document…"));
    m_query->setClearButtonEnabled(true);

    m_counter = new QLabel(QStringLiteral("0 / 0"), this);
    m_counter->setFixedSize(60, 24);
    m_counter->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    m_prev = new QPushButton(this);
    m_prev->setFixedSize(28, 24);
    m_prev->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    m_prev->setToolTip(QStringLiteral("Previous match (Shift+Enter)"));

    m_next = new QPushButton(this);
    m_next->setFixedSize(28, 24);
    m_next->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    m_next->setToolTip(QStringLiteral("Next match (Enter)"));

    m_matchCase = new QCheckBox(QStringLiteral("Aa"), this);
    m_matchCase->setToolTip(QStringLiteral("Match case"));

    m_close = new QPushButton(this);
    m_close->setFixedSize(28, 24);
    m_close->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    m_close->setToolTip(QStringLiteral("Close (Esc)"));

    // Restarted by each change of the text, so the search comes 300 ms after the last one: with
    // keys at 0, 100 and 200 ms it is asked for at 500 ms.
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(TypingPauseMs);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(4);
    layout->addWidget(m_query);
    layout->addWidget(m_counter);
    layout->addWidget(m_prev);
    layout->addWidget(m_next);
    layout->addWidget(m_matchCase);
    layout->addWidget(m_close);

    // The bar owns the filter as its parent, so the captured this stays valid as long as the
    // filter can run.
    m_query->installEventFilter(new ShiftReturnFilter(this, [this] { onShiftReturnPressed(); }));

    connect(m_query, &QLineEdit::returnPressed, this, &FindBar::onReturnPressed);
    connect(m_query, &QLineEdit::textChanged, this, &FindBar::onTextChanged);
    connect(m_prev, &QPushButton::clicked, this, &FindBar::onPrevClicked);
    connect(m_next, &QPushButton::clicked, this, &FindBar::onNextClicked);
    connect(m_close, &QPushButton::clicked, this, &FindBar::closeBar);
    // A change of case gives other hits for the same text, so it takes the same path as typing,
    // pause included. With an empty line there is nothing to search again.
    connect(m_matchCase, &QCheckBox::toggled, this, [this] {
        if (!m_query->text().isEmpty())
            onTextChanged(m_query->text());
    });
    connect(m_debounce, &QTimer::timeout, this, &FindBar::startSearch);

    // Hidden explicitly, so that showing the parent does not bring the bar up too; showAndFocus
    // does that.
    hide();
}

// Called after a change of m_total or m_current, except for the running count in onFound. A text
// without hits gets a red border, an empty line does not.
void FindBar::updateCounter()
{
    if (m_total != 0) {
        // m_current counts from 0 and the reader from 1: index 0 of 5 hits reads "1 / 5".
        m_counter->setText(QStringLiteral("%1 / %2").arg(m_current + 1).arg(m_total));
        m_query->setStyleSheet(QString());
    } else {
        m_counter->setText(QStringLiteral("0 / 0"));
        m_query->setStyleSheet(m_query->text().isEmpty() ? QString()
                                                         : QStringLiteral("border: 1px solid red;"));
    }
}

void FindBar::onTextChanged(const QString& text)
{
    if (!text.isEmpty()) {
        m_debounce->start();
        return;
    }
    // Emptying the line takes effect at once: a search still waiting for the pause is dropped and
    // the marks on the pages go.
    m_debounce->stop();
    m_total = 0;
    m_current = 0;
    updateCounter();
    emit clearSearchHighlights();
}

Qt::CaseSensitivity FindBar::caseSensitivity() const
{
    return m_matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// Compares trimmed text with trimmed text: a blank added after "word" leaves the query the same,
// so Return keeps stepping through its hits. Ticking the case box makes it a new query even with
// the same text.
bool FindBar::queryChanged() const
{
    return m_query->text().trimmed() != m_searchedQuery || caseSensitivity() != m_searchedCase;
}

// The timeout of the typing pause: a search the reader did not ask for with Return.
void FindBar::startSearch()
{
    startSearchNow(false);
}

void FindBar::startSearchNow(bool byReturn)
{
    const QString query = m_query->text().trimmed();
    // A line of blanks only asks for nothing, and the record of the last search stays as it was.
    if (query.isEmpty())
        return;
    // All state is set before the signal goes out: a directly connected receiver may report hits
    // or read searchAskedByReturn during the emit, and a later reset would wipe its count.
    m_total = 0;
    m_current = 0;
    m_searchedQuery = query;
    m_searchedCase = caseSensitivity();
    m_askedByReturn = byReturn;
    updateCounter();
    emit searchRequested(query, m_searchedCase);
}

void FindBar::onReturnPressed()
{
    if (!isVisible() || m_query->text().trimmed().isEmpty())
        return;
    // The hits counted are those of the text searched last: a new text typed since is
    // searched at once, not left to the typing pause while Return steps through the old
    // word's hits.
    if (m_total != 0 && !queryChanged()) {
        emit navigateNext();
        return;
    }
    // Without the stop the timer would ask for the same text a second time after the pause.
    m_debounce->stop();
    startSearchNow(true);
}

void FindBar::onShiftReturnPressed()
{
    if (!isVisible() || m_query->text().trimmed().isEmpty())
        return;
    if (m_total != 0 && !queryChanged()) {
        emit navigatePrev();
        return;
    }
    m_debounce->stop();
    startSearchNow(true);
}

// Unlike Return, the buttons start no search; they step through the hits counted so far and do
// nothing at 0.
void FindBar::onNextClicked()
{
    if (m_total != 0)
        emit navigateNext();
}

void FindBar::onPrevClicked()
{
    if (m_total != 0)
        emit navigatePrev();
}

// Counts up while the search runs, the dots standing for a position not yet settled. From the
// first hit on m_total is not 0, so stepping works before the search has ended.
void FindBar::onFound()
{
    ++m_total;
    m_counter->setText(QStringLiteral("… / %1").arg(m_total));
}

// The total given here replaces the running count, and the position goes back to the first hit.
void FindBar::onSearchComplete(int total)
{
    m_total = total;
    m_current = 0;
    updateCounter();
}

void FindBar::setTotal(int n)
{
    onSearchComplete(n);
}

void FindBar::setCurrentIndex(int index)
{
    // Kept within 0 and m_total - 1: with 5 hits an index of 9 becomes 4. Without hits the upper
    // bound is -1, and the outer max brings it back to 0.
    m_current = std::max(0, std::min(index, m_total - 1));
    updateCounter();
}

void FindBar::reset()
{
    m_total = 0;
    m_current = 0;
    m_searchedQuery.clear();
    m_askedByReturn = false;
    // Clearing a filled line runs onTextChanged, which stops the timer and emits
    // clearSearchHighlights. A line already empty sends no signal, hence the updateCounter call
    // below.
    m_query->clear();
    updateCounter();
}

void FindBar::showQuery(const QString& query)
{
    m_debounce->stop();
    // Keeps setText from reaching onTextChanged, which would start the timer and search again.
    const QSignalBlocker quiet(m_query);
    m_query->setText(query);
    m_total = 0;
    m_current = 0;
    m_searchedQuery = query.trimmed();
    // The shown search counts as case-insensitive. If the case box is ticked, queryChanged is then
    // true and Return searches anew instead of stepping.
    m_searchedCase = Qt::CaseInsensitive;
    m_askedByReturn = false;
    updateCounter();
}

void FindBar::setDarkMode(bool dark)
{
    // Taken from the style anew on each call, so switching themes back and forth does not tint an
    // already tinted mark.
    const QIcon icon = style()->standardIcon(QStyle::SP_DialogCloseButton);
    if (!dark) {
        m_close->setIcon(icon);
        return;
    }
    // The mark's shape (its alpha) kept, its colour replaced.
    QPixmap mark = icon.pixmap(m_close->iconSize(), devicePixelRatioF());
    QPainter painter(&mark);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(mark.rect(), QColor(0xD4, 0xD4, 0xD4));
    painter.end();
    m_close->setIcon(QIcon(mark));
}

// Raised because the bar floats over its sibling widgets. The old query is kept but selected, so
// typing replaces it and Return can use it again.
void FindBar::showAndFocus()
{
    show();
    raise();
    m_query->setFocus(Qt::OtherFocusReason);
    m_query->selectAll();
    emit findBarOpened();
}

// The query text stays for the next opening. As m_total is 0 by then, Return searches it again
// rather than stepping.
void FindBar::closeBar()
{
    hide();
    m_total = 0;
    m_current = 0;
    updateCounter();
    emit clearSearchHighlights();
    emit findBarClosed();
}
