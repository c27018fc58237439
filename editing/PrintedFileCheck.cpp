#include "PrintedFileCheck.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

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

}  // namespace printedfile
