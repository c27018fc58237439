#include "SignDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDate>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <openssl/err.h>

#include <climits>
#include <ctime>

#include "OpenSsl.h"
#include "SignatureReader.h"

namespace {

// "2021-01-01" for an ASN.1 time; empty when OpenSSL cannot read it.
QString dateOf(const ASN1_TIME* time)
{
    tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return QString();
    return QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday).toString(Qt::ISODate);
}

// Why the certificate cannot sign now, in words; empty while it is within its validity
// period. A period OpenSSL cannot read is taken as no period.
QString validityProblem(X509* certificate)
{
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    // X509_cmp_current_time: below 0 when the time has passed, above 0 when it lies ahead.
    if (notAfter && X509_cmp_current_time(notAfter) < 0)
        return QStringLiteral("Certificate expired on %1").arg(dateOf(notAfter));
    if (notBefore && X509_cmp_current_time(notBefore) > 0)
        return QStringLiteral("Certificate not valid before %1").arg(dateOf(notBefore));
    ERR_clear_error();
    return QString();
}

}  // namespace

SignDialog::SignDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sign PDF — Velmora"));
    setMinimumWidth(460);

    auto* form = new QFormLayout;

    m_pfxEdit = new QLineEdit(this);
    m_pfxEdit->setObjectName(QStringLiteral("pfxPath"));
    m_pfxEdit->setPlaceholderText(QStringLiteral("Select a .pfx / .p12 file…"));
    auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
    auto* certRow = new QHBoxLayout;
    certRow->addWidget(m_pfxEdit, 1);
    certRow->addWidget(browse, 0);
    form->addRow(QStringLiteral("Certificate:"), certRow);

    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("password"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setPlaceholderText(QStringLiteral("PFX file password"));
    form->addRow(QStringLiteral("Password:"), m_passwordEdit);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextFormat(Qt::RichText);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 11px; padding: 4px 0;"));
    form->addRow(m_statusLabel);

    m_reasonEdit = new QLineEdit(this);
    m_reasonEdit->setObjectName(QStringLiteral("reason"));
    m_reasonEdit->setPlaceholderText(QStringLiteral("e.g. Reviewed drawings (optional)"));
    form->addRow(QStringLiteral("Reason:"), m_reasonEdit);

    m_locationEdit = new QLineEdit(this);
    m_locationEdit->setObjectName(QStringLiteral("location"));
    m_locationEdit->setPlaceholderText(QStringLiteral("e.g. Hanoi (optional)"));
    form->addRow(QStringLiteral("Location:"), m_locationEdit);

    m_visibleBox = new QCheckBox(
        QStringLiteral("Show a visible signature stamp on the page (you will draw a box after clicking Sign)"), this);
    form->addRow(m_visibleBox);

    m_textColorButton = new QPushButton(this);
    m_textColorButton->setObjectName(QStringLiteral("textColor"));
    m_textColorButton->setFixedWidth(60);
    m_textColorButton->setStyleSheet(swatchStyle(m_textColor));
    form->addRow(QStringLiteral("Text color:"), m_textColorButton);

    m_fontSizeBox = new QSpinBox(this);
    m_fontSizeBox->setRange(0, 48);
    m_fontSizeBox->setValue(0);
    m_fontSizeBox->setSuffix(QStringLiteral(" pt"));
    m_fontSizeBox->setSpecialValueText(QStringLiteral("Auto"));
    form->addRow(QStringLiteral("Font size:"), m_fontSizeBox);

    m_fillBox = new QCheckBox(QStringLiteral("Fill background"), this);
    form->addRow(m_fillBox);

    m_fillColorButton = new QPushButton(this);
    m_fillColorButton->setObjectName(QStringLiteral("fillColor"));
    m_fillColorButton->setFixedWidth(60);
    m_fillColorButton->setStyleSheet(swatchStyle(m_fillColor));
    form->addRow(QStringLiteral("Fill color:"), m_fillColorButton);

    m_signButton = new QPushButton(QStringLiteral("Sign"), this);
    m_signButton->setDefault(true);
    m_signButton->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_signButton);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &SignDialog::onBrowsePfx);
    connect(m_passwordEdit, &QLineEdit::textChanged, this, &SignDialog::onValidate);
    connect(m_pfxEdit, &QLineEdit::textChanged, this, &SignDialog::onValidate);
    connect(m_signButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_textColorButton, &QPushButton::clicked, this, &SignDialog::pickTextColor);
    connect(m_fillColorButton, &QPushButton::clicked, this, &SignDialog::pickFillColor);
}

SignDialog::~SignDialog()
{
    // The field's text is the dialog's last copy of the password: taken out and wiped.
    // Setting a text also drops the field's undo history, which holds it too.
    QString password = m_passwordEdit->text();
    const QSignalBlocker quiet(m_passwordEdit);
    m_passwordEdit->setText(QString());
    wipeSecret(password);
}

QString SignDialog::swatchStyle(const QColor& color)
{
    return QStringLiteral("background: ") + color.name(QColor::HexRgb) + QStringLiteral("; border: 1px solid #999;");
}

QString SignDialog::askCertificatePath()
{
    return QFileDialog::getOpenFileName(this, QStringLiteral("Select Certificate File"), QString(),
                                        QStringLiteral("PKCS#12 (*.pfx *.p12);;All Files (*)"));
}

QColor SignDialog::askColor(const QColor& initial, const QString& title)
{
    return QColorDialog::getColor(initial, this, title);
}

void SignDialog::onBrowsePfx()
{
    const QString path = askCertificatePath();
    if (path.isEmpty())
        return;
    // The field's textChanged runs the check too; an unchanged text does not, hence the
    // explicit run (a second check of the same file is harmless).
    m_pfxEdit->setText(path);
    onValidate();
}

void SignDialog::onValidate()
{
    const QString path = m_pfxEdit->text().trimmed();
    const QString password = m_passwordEdit->text();
    m_signButton->setEnabled(false);
    m_statusLabel->clear();
    if (path.isEmpty() || password.isEmpty())
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_statusLabel->setText(QStringLiteral("<span style='color:red;'>Cannot open file</span>"));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    // Files exported with older ciphers need the legacy provider.
    ensureOpenSslProviders();
    // An error left on this thread by earlier work must not be shown as this file's.
    ERR_clear_error();
    const auto showProblem = [this](const QString& text) {
        m_statusLabel->setText(QStringLiteral("<span style='color:red;'>%1</span>").arg(text.toHtmlEscaped()));
    };
    // OpenSSL's text means little to a user: the status says what is wrong in words, and
    // the log keeps OpenSSL's own text for whoever looks into it.
    const auto logOpenSsl = [&path](const char* what) {
        qWarning().noquote() << "[SignDialog]" << what << path << QString::fromUtf8(takeOpenSslError());
    };
    ossl::Bio bio(bytes.size() <= INT_MAX ? BIO_new_mem_buf(bytes.constData(), int(bytes.size())) : nullptr);
    ossl::Pkcs12 pkcs12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!pkcs12) {
        logOpenSsl("Not PKCS#12:");
        showProblem(QStringLiteral("Not a PKCS#12 certificate file (.p12/.pfx)"));
        return;
    }

    // The UTF-8 form of the password lives only for the checks and is wiped after them.
    SecretText secret(password);
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCas = nullptr;
    bool wrongPassword = false;
    const int parsed = parsePkcs12(pkcs12.get(), secret, &rawKey, &rawCert, &rawCas, &wrongPassword);
    secret.clear();
    ossl::PrivateKey key(rawKey);
    ossl::Certificate certificate(rawCert);
    ossl::CertStack cas(rawCas);

    if (parsed != 1) {
        logOpenSsl("Cannot open PKCS#12:");
        showProblem(wrongPassword ? QStringLiteral("Wrong password for this certificate")
                                  : QStringLiteral("Cannot read this certificate file (unsupported format)"));
        return;
    }
    // Without a key, OpenSSL hands the certificates over as CA certificates.
    if (!key || !certificate) {
        showProblem(key ? QStringLiteral("The file holds no certificate")
                        : QStringLiteral("The file holds no private key to sign with"));
        return;
    }
    const QString period = validityProblem(certificate.get());
    if (!period.isEmpty()) {
        showProblem(period);
        return;
    }
    // The label is rich text: a name such as "<b>A</b>" must show as written.
    const QString name = certCommonName(certificate.get());
    const QString shown = name.isEmpty() ? QStringLiteral("Loaded") : name.toHtmlEscaped();
    m_statusLabel->setText(QStringLiteral("<span style='color:green;'>✓ %1 — certificate valid</span>").arg(shown));
    m_signButton->setEnabled(true);
}

void SignDialog::pickTextColor()
{
    const QColor chosen = askColor(m_textColor, QStringLiteral("Text Color"));
    if (!chosen.isValid())
        return;
    m_textColor = chosen;
    m_textColorButton->setStyleSheet(swatchStyle(m_textColor));
}

void SignDialog::pickFillColor()
{
    const QColor chosen = askColor(m_fillColor, QStringLiteral("Fill Color"));
    if (!chosen.isValid())
        return;
    m_fillColor = chosen;
    m_fillColorButton->setStyleSheet(swatchStyle(m_fillColor));
}

SignParams SignDialog::params() const
{
    SignParams p;
    p.pfxPath = m_pfxEdit->text().trimmed();
    p.password = SecretText(m_passwordEdit->text());
    p.reason = m_reasonEdit->text().trimmed();
    p.location = m_locationEdit->text().trimmed();
    p.page = -1;
    p.rect = QRectF();
    p.textR = m_textColor.red();
    p.textG = m_textColor.green();
    p.textB = m_textColor.blue();
    p.fontSize = double(m_fontSizeBox->value());
    p.fillBackground = m_fillBox->isChecked();
    p.fillR = m_fillColor.red();
    p.fillG = m_fillColor.green();
    p.fillB = m_fillColor.blue();
    return p;
}

bool SignDialog::visibleStamp() const
{
    return m_visibleBox->isChecked();
}
