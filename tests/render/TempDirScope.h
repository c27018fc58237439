#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

// Points QDir::tempPath() (where cache files live) at a fresh folder for one test.
class TempDirScope
{
public:
    TempDirScope() : m_old(qgetenv("TMPDIR")) { qputenv("TMPDIR", m_dir.path().toLocal8Bit()); }
    ~TempDirScope()
    {
        if (m_old.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QByteArray m_old;
    QTemporaryDir m_dir;
};
