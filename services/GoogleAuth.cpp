/*
 * Keeps the user's permission for online translation in QSettings and asks for it with a modal
 * dialog. ensureConsent() is the combined path: it reads the flag, shows the dialog if the flag is
 * false, then reads the flag again. The stored value is the only shared state, so separate
 * GoogleAuth objects agree with each other. The settings objects are default-constructed, so the
 * application's organisation and application names must be set before the first use.
 */
#include "GoogleAuth.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kConsentKey = QStringLiteral("translation/consented");

} // namespace

GoogleAuth::GoogleAuth(QObject* parent)
    : QObject(parent)
{
}

bool GoogleAuth::isConsented() const
{
    // A setting that was never written counts as no consent.
    return QSettings().value(kConsentKey, false).toBool();
}

void GoogleAuth::setConsented(bool consented)
{
    QSettings().setValue(kConsentKey, consented);
}

void GoogleAuth::showConsentDialog(QWidget* parent, const DialogRunner& run)
{
    // The dialog lives on the stack: a runner must be finished with it when it returns, and must
    // neither keep nor delete the pointer.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("translationConsentDialog"));
    dialog.setWindowTitle(QStringLiteral("Enable Translation — Velmora PDF"));
    dialog.setFixedWidth(440);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* label = new QLabel(&dialog);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    label->setText(QStringLiteral(
        "<b>Velmora PDF uses Google Translate</b> to translate selected text.<br><br>"
        "By clicking <b>Enable</b>, you confirm:<br>"
        "• You agree to <a href=\"https://policies.google.com/terms\">Google Terms of Service</a><br>"
        "• Translation requests are sent from <b>your device</b> to Google<br>"
        "• <b>Velmora Software is not responsible</b> for translation quality<br><br>"
        "Translation is <b>FREE</b> via Google Translate.<br>"
        "No Google account login required."));
    layout->addWidget(label);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("✔ Enable Translation"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    // The label carries its own check mark; a style that puts icons on dialog buttons
    // would show a second one beside it.
    for (QAbstractButton* button : buttons->buttons())
        button->setIcon(QIcon());
    // The button box only emits signals; these two connections end the dialog and give it the
    // Accepted or Rejected result tested below.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    dialog.raise();
    dialog.activateWindow();
    const int result = run ? run(&dialog) : dialog.exec();
    // Any other result leaves the stored value as it was; it does not write false.
    if (result == QDialog::Accepted)
        setConsented(true);
}

bool GoogleAuth::ensureConsent(QWidget* parent, const DialogRunner& run)
{
    // The object is needed just to call the non-static members. The answer comes from the
    // settings, not from the dialog's result, so a cancelled dialog yields false.
    const auto auth = std::make_unique<GoogleAuth>();
    if (!auth->isConsented())
        auth->showConsentDialog(parent, run);
    return auth->isConsented();
}

bool GoogleAuth::resetConsent()
{
    QSettings settings;
    settings.setValue(kConsentKey, false);
    settings.sync();
    return true;
}
