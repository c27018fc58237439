/*
 * Builds the markup tool buttons and the row of style controls, and reports the user's choices by
 * signal. A tool click highlights its button through setActiveTool and then emits
 * annotToolSelected. Each style control writes its own member and calls emitStyleChanged, which
 * sends all four style values together. The combo boxes are filled from constant tables, and their
 * indexes are looked up in the same tables again.
 */
#include "ThumbnailPanel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>

#include <algorithm>
#include <array>

#include "MarkupToolId.h"

namespace {

struct ToolButtonEntry {
    const char* text;
    MarkupToolId id;
};

// Two to a row, left column first.
constexpr std::array<ToolButtonEntry, 10> kToolButtons{{
    {"Select", MarkupToolId::Select},
    {"Line", MarkupToolId::Line},
    {"Arrow", MarkupToolId::Arrow},
    {"Rect", MarkupToolId::Rect},
    {"Ellipse", MarkupToolId::Ellipse},
    {"Cloud", MarkupToolId::Cloud},
    {"Text", MarkupToolId::Text},
    {"Note", MarkupToolId::Note},
    {"Freehand", MarkupToolId::Freehand},
    {"Highlight", MarkupToolId::Highlight},
}};

// These tables both fill the combo boxes and translate the chosen index back, so an entry added or
// moved here needs no other change except to the preselected indexes in buildStyleRow.
constexpr std::array<double, 12> kWidths{1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24};
constexpr std::array<int, 4> kOpacities{25, 50, 75, 100};

// A combo box reports index -1 when nothing is selected; clamping maps that to the first entry, so
// -1 in kWidths gives 1, and an index past the end gives 24.
template <typename T, std::size_t N>
T clampedEntry(const std::array<T, N>& table, int index)
{
    return table[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(N) - 1))];
}

}  // namespace

QWidget* ThumbnailPanel::buildToolGrid()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    int row = 0;
    int column = 0;
    for (const ToolButtonEntry& entry : kToolButtons) {
        const int id = static_cast<int>(entry.id);
        auto* button = new QPushButton(QString::fromLatin1(entry.text));
        button->setFixedHeight(24);
        // Kept by tool id so that setActiveTool can find the button to highlight.
        toolButtons.insert(id, button);
        connect(button, &QPushButton::clicked, this, [this, id] {
            setActiveTool(id);
            emit annotToolSelected(id);
        });
        layout->addWidget(button, row, column);
        // The column flips between 0 and 1, and the row advances after the right one: Select and
        // Line fill row 0, and Arrow starts row 1.
        if (column == 1)
            ++row;
        column = 1 - column;
    }
    // Only highlights the button; annotToolSelected is not emitted for this initial choice.
    setActiveTool(static_cast<int>(MarkupToolId::Select));
    return grid;
}

QWidget* ThumbnailPanel::buildStyleRow()
{
    auto* row = new QWidget;
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(3);

    auto* widthBox = new QComboBox;
    widthBox->setObjectName(QStringLiteral("markupWidthBox"));
    for (double width : kWidths)
        widthBox->addItem(QStringLiteral("%1 px").arg(width));
    // Index 1 is 2 px. It is set before the handler is connected, so it neither writes markupWidth
    // nor emits a style change; changing the preselection here leaves the member as it was.
    widthBox->setCurrentIndex(1);

    colorButton = new QPushButton;
    colorButton->setObjectName(QStringLiteral("markupColorButton"));
    colorButton->setStyleSheet(QStringLiteral("background:red; color:white;"));

    auto* fillBox = new QCheckBox(QStringLiteral("Fill"));
    fillBox->setChecked(false);

    auto* opacityBox = new QComboBox;
    opacityBox->setObjectName(QStringLiteral("markupOpacityBox"));
    for (int pct : kOpacities)
        opacityBox->addItem(QStringLiteral("%1%").arg(pct));
    // Index 1 is 50%, again chosen before its handler is connected.
    opacityBox->setCurrentIndex(1);

    layout->addWidget(widthBox, 0, 0);
    layout->addWidget(colorButton, 0, 1);
    layout->addWidget(fillBox, 0, 2);
    layout->addWidget(opacityBox, 0, 3);

    connect(widthBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        markupWidth = clampedEntry(kWidths, index);
        emitStyleChanged();
    });
    connect(fillBox, &QCheckBox::toggled, this, [this](bool checked) {
        markupFill = checked;
        emitStyleChanged();
    });
    connect(opacityBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        markupFillOpacityPct = clampedEntry(kOpacities, index);
        emitStyleChanged();
    });
    connect(colorButton, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(markupColor, this, QStringLiteral("Markup color"));
        // Cancelling the dialog returns an invalid color; the current one then stays and no signal
        // is sent.
        if (!chosen.isValid())
            return;
        markupColor = chosen;
        colorButton->setStyleSheet(
            QStringLiteral("background:%1; color:white;").arg(chosen.name(QColor::HexRgb)));
        emitStyleChanged();
    });
    return row;
}

// Sends the complete style whichever control changed, so the opacity goes out even while fill is
// off.
void ThumbnailPanel::emitStyleChanged()
{
    emit annotStyleChanged(markupColor, markupWidth, markupFill, markupFillOpacityPct);
}

// Restyles every button, clearing the ones that do not match, so one highlight at most remains and
// an id without a button leaves none. It emits nothing.
void ThumbnailPanel::setActiveTool(int toolId)
{
    for (auto it = toolButtons.cbegin(); it != toolButtons.cend(); ++it) {
        it.value()->setStyleSheet(it.key() == toolId
                                      ? QStringLiteral("background:#2d7dd2; color:white; font-weight:bold;")
                                      : QString());
    }
}

