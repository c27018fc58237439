#include "PrintedFileCheck.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFileInfo>

#include <exception>
#include <sys/resource.h>
#include <sys/statvfs.h>

namespace printedfile {

bool isWhole(const QString& path, QString* why)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // A table rebuilt from a scan of the file would hide the missing part.
        pdf.setAttemptRecovery(false);
        pdf.processFile(QFile::encodeName(path).constData());
        // Each object is parsed at its listed offset: a stream that was cut, or anything
        // shifted by a lost write, fails its header or its "endstream".
        for (const auto& [objGen, entry] : pdf.getXRefTable()) {
            if (entry.getType() == 0)
                continue;
            QPDFObjectHandle object = pdf.getObject(objGen);
            if (object.isStream())
                object.getRawStreamData();
        }
        if (pdf.anyWarnings()) {
            if (why)
                *why = QStringLiteral("the file is damaged");
            return false;
        }
        return true;
    } catch (const QPDFExc& e) {
        // The detail without the file's name, which the caller knows.
        if (why)
            *why = QString::fromStdString(e.getMessageDetail());
        return false;
    } catch (const std::exception& e) {
        if (why)
            *why = QString::fromLocal8Bit(e.what());
        return false;
    }
}

QString shortfallReason(qint64 fileSize, qint64 freeBytes, qint64 sizeLimit)
{
    // A write stops short of the limit by less than one of the writer's blocks; a disk is
    // full once less than such a block is left on it.
    constexpr qint64 kBlockSlack = qint64(1) << 20;
    if (sizeLimit >= 0 && fileSize + kBlockSlack > sizeLimit && fileSize <= sizeLimit)
        return QStringLiteral("the file reached the size limit of %1 bytes set for this program").arg(sizeLimit);
    if (freeBytes >= 0 && freeBytes < kBlockSlack)
        return QStringLiteral("the disk is full");
    return {};
}

QString shortfallReason(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct statvfs disk {};
    const qint64 freeBytes = ::statvfs(folder.constData(), &disk) == 0 ? qint64(disk.f_bavail) * qint64(disk.f_frsize) : -1;
    rlimit limit{};
    const qint64 sizeLimit =
        ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? qint64(limit.rlim_cur) : -1;
    return shortfallReason(QFileInfo(path).size(), freeBytes, sizeLimit);
}

}  // namespace printedfile
