#pragma once

#include <QObject>

class QWidget;

// The user's consent to send selected text to Google Translate: one boolean setting,
// "translation/consented", asked for once and withdrawable. No account is involved.
class GoogleAuth : public QObject
{
    Q_OBJECT
public:
    explicit GoogleAuth(QObject* parent = nullptr);

    bool isConsented() const;
    void setConsented(bool consented);
    // Runs the modal consent dialog; only an accepted dialog writes the consent.
    void showConsentDialog(QWidget* parent);

    // Whether consent is given, asking for it first when it is not.
    static bool ensureConsent(QWidget* parent);
    // Withdraws the consent and flushes the settings; always true.
    static bool resetConsent();
};
