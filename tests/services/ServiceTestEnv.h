#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test gets its own settings store and application data location, so that tests
// running in parallel processes never share a file, and no test touches the user's.
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QTemporaryDir m_home;
};

// Collects the log lines written while it lives.
class ServiceLogCapture
{
public:
    ServiceLogCapture();
    ~ServiceLogCapture();
    const QStringList& lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }
};

#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the desktop's URL opener while it lives: records what would be opened.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};
