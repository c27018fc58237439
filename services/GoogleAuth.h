#pragma once

#include <QObject>

#include <functional>

class QDialog;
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
    // Runs a modal dialog and answers its result code. Callers that route their dialogs
    // through one place (so that tests can answer them) pass their own; empty runs exec().
    using DialogRunner = std::function<int(QDialog*)>;

    // Runs the modal consent dialog; only an accepted dialog writes the consent.
    void showConsentDialog(QWidget* parent, const DialogRunner& run = {});

    // Whether consent is given, asking for it first when it is not.
    static bool ensureConsent(QWidget* parent, const DialogRunner& run = {});
    // Withdraws the consent and flushes the settings; always true.
    static bool resetConsent();
};
