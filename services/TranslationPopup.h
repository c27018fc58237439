#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

// A small frameless window that floats above the page with one translation: the source
// text, the translation, "Copy" and a close button. Shown without taking the focus; it
// fades in and hides itself 6 seconds after the last showTranslation().
class TranslationPopup : public QWidget
{
    Q_OBJECT
public:
    explicit TranslationPopup(QWidget* parent = nullptr);
    ~TranslationPopup() override;

    void showTranslation(const QString& original, const QString& translation, const QPoint& anchor);

    // Where a popup of the given size goes for an anchor: centred above it, below it when
    // there is no room above, and inside the available area on every side.
    static QPoint placement(const QSize& size, const QPoint& anchor, const QRect& available);

    static constexpr int kWidth = 340;
    static constexpr int kAnchorGap = 12;
    static constexpr int kFadeMs = 150;
    static constexpr int kVisibleMs = 6000;
    static constexpr int kCopiedMs = 1200;

public slots:
    void onCopy();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_sourceLabel;
    QLabel* m_translationLabel;
    QLabel* m_copiedLabel;
    QPushButton* m_copyButton;
    QPushButton* m_closeButton;
    QTimer* m_hideTimer;
    QString m_translation;
};
