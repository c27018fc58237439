#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include "SignParams.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The modal form in which the user chooses the PKCS#12 certificate and its password, an
// optional reason and location, and the look of an optional visible stamp. It checks the
// certificate on every change of path or password and enables Sign only after a check that
// opened it. It does not sign: the caller reads params() and visibleStamp() after exec().
class SignDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignDialog(QWidget* parent = nullptr);
    ~SignDialog() override;

    // The form's values: path, reason and location trimmed, the password as typed, both
    // colours, the font size (0 for "Auto"), the fill flag; page -1 and a null rectangle.
    SignParams params() const;
    // Whether the user wants a visible stamp; its page and rectangle are the caller's.
    bool visibleStamp() const;

    void pickTextColor();
    void pickFillColor();

protected:
    // Seams for tests: the certificate chooser (empty when cancelled) and the colour
    // chooser (invalid when cancelled).
    virtual QString askCertificatePath();
    virtual QColor askColor(const QColor& initial, const QString& title);

private slots:
    void onBrowsePfx();
    void onValidate();

private:
    static QString swatchStyle(const QColor& color);

    QLineEdit* m_pfxEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_reasonEdit = nullptr;
    QLineEdit* m_locationEdit = nullptr;
    QLabel* m_statusLabel = nullptr;
    QCheckBox* m_visibleBox = nullptr;
    QPushButton* m_textColorButton = nullptr;
    QSpinBox* m_fontSizeBox = nullptr;
    QCheckBox* m_fillBox = nullptr;
    QPushButton* m_fillColorButton = nullptr;
    QPushButton* m_signButton = nullptr;
    QColor m_textColor = Qt::black;
    QColor m_fillColor = QColor(255, 245, 200);
};
