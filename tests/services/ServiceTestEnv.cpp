/*
 * Redirects the settings and data locations of a service test into its temporary home, and lets a
 * test collect Qt log messages or intercept opened URLs. The collected lines and the earlier
 * handler are file-level variables, so captures must not overlap: a second one would clear the
 * first one's lines.
 */
#include "ServiceTestEnv.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // A Qt message handler is a plain function without an object to write to, hence the file-level
    // list.
    g_lines.append(message);
}

} // namespace

void ServiceTest::SetUp()
{
    ASSERT_TRUE(m_home.isValid());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath(QStringLiteral("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_home.filePath(QStringLiteral("config")));
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora PDF Test"));
    // A key inherited from the shell would enable the fallback in tests that expect none.
    qunsetenv("GEMINI_API_KEY");
}

void ServiceTest::TearDown()
{
    qunsetenv("GEMINI_API_KEY");
}

ServiceLogCapture::ServiceLogCapture()
{
    g_lines.clear();
    g_previous = qInstallMessageHandler(captureMessage);
}

ServiceLogCapture::~ServiceLogCapture()
{
    qInstallMessageHandler(g_previous);
}

const QStringList& ServiceLogCapture::lines() const
{
    return g_lines;
}

#include <QDesktopServices>

UrlCatcher::UrlCatcher()
{
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlCatcher::~UrlCatcher()
{
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}
