/*
 * Fills the properties tree with the document's metadata and facts about its file. buildProperties
 * clears the tree and starts readProperties on the task pool; fillProperties adds the rows once
 * the values arrive. propertiesGeneration ties a result to its build, so values read for an
 * earlier build are dropped. The page count and the path are captured when the build starts and
 * travel with the callback, not through the pool task.
 */
#include "ThumbnailPanel.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "TaskPool.h"

// Only stores the path; rows already shown keep the old one until buildProperties runs again.
void ThumbnailPanel::setUserFilePath(const QString& path)
{
    userFilePath = path;
}

void ThumbnailPanel::buildProperties()
{
    propertiesTree->clear();
    if (!document || !document->handle() || !documentToken)
        return;
    // The path set by setUserFilePath takes precedence over the one the document was opened from.
    const QString path = userFilePath.isEmpty() ? document->path() : userFilePath;
    const int pageCount = document->pageCount();
    const int g = ++propertiesGeneration;
    auto* watcher = new QFutureWatcher<Props>(this);
    connect(watcher, &QFutureWatcher<Props>::finished, this,
            [this, watcher, g, path, pageCount] { fillProperties(watcher, g, path, pageCount); });
    watcher->setFuture(QtConcurrent::run(TaskPool::instance(), &ThumbnailPanel::readProperties, documentToken, g, this));
}

// Pool thread. One hold of the PDFium mutex per value, so rendering can run in between.
ThumbnailPanel::Props ThumbnailPanel::readProperties(Token token, int generation, const ThumbnailPanel* panel)
{
    Props props;
    {
        PdfiumLocker lock;
        const QMutexLocker section(&token->inUse);
        if (token->open && panel->propertiesGeneration.load() == generation) {
            // Stays 0 if PDFium cannot tell the version, and fillProperties then leaves the row
            // out.
            int version = 0;
            FPDF_GetFileVersion(token->handle, &version);
            props.fileVersion = version;
        }
    }
    // Each call locks and checks the token and generation afresh, so after a newer build the
    // remaining reads return empty at once.
    props.title = readMetaText(token, generation, panel, "Title");
    props.author = readMetaText(token, generation, panel, "Author");
    props.subject = readMetaText(token, generation, panel, "Subject");
    props.creator = readMetaText(token, generation, panel, "Creator");
    props.producer = readMetaText(token, generation, panel, "Producer");
    props.creationDate = readMetaText(token, generation, panel, "CreationDate");
    props.modDate = readMetaText(token, generation, panel, "ModDate");
    return props;
}

// Pool thread.
QString ThumbnailPanel::readMetaText(const Token& token, int generation, const ThumbnailPanel* panel,
                                     const char* key)
{
    PdfiumLocker lock;
    const QMutexLocker section(&token->inUse);
    // The panel is alive while the token is open: its destructor closes it under this mutex.
    if (!token->open || panel->propertiesGeneration.load() != generation)
        return {};
    const FPDF_DOCUMENT doc = token->handle;
    return pdfium::readUtf16([doc, key](char* buffer, unsigned long size) {
               return FPDF_GetMetaText(doc, key, buffer, size);
           }).trimmed();
}

void ThumbnailPanel::fillProperties(QFutureWatcher<Props>* watcher, int generation, const QString& path,
                                    int pageCount)
{
    watcher->deleteLater();
    // This method adds rows without clearing the tree. It depends on buildProperties having
    // cleared it and on this check letting only the latest build through; otherwise rows would
    // appear twice.
    if (propertiesGeneration.load() != generation)
        return;
    const Props props = watcher->result();
    addPropertyRow(QStringLiteral("Pages"), QString::number(pageCount));
    // The version comes as one number, ten times the major plus the minor: 17 is shown as PDF 1.7.
    if (props.fileVersion > 0)
        addPropertyRow(QStringLiteral("PDF Version"),
                       QStringLiteral("PDF %1.%2").arg(props.fileVersion / 10).arg(props.fileVersion % 10));
    // The file may have been moved or deleted since it was opened; the size and path rows are then
    // omitted.
    const QFileInfo file(path);
    if (!path.isEmpty() && file.exists()) {
        addPropertyRow(QStringLiteral("File Size"), formatFileSize(file.size()));
        addPropertyRow(QStringLiteral("File Path"), file.absoluteFilePath());
    }
    addPropertyRow(QStringLiteral("Title"), props.title);
    addPropertyRow(QStringLiteral("Author"), props.author);
    addPropertyRow(QStringLiteral("Subject"), props.subject);
    addPropertyRow(QStringLiteral("Creator"), props.creator);
    addPropertyRow(QStringLiteral("Producer"), props.producer);
    addPropertyRow(QStringLiteral("Created"), formatPdfDate(props.creationDate));
    addPropertyRow(QStringLiteral("Modified"), formatPdfDate(props.modDate));
    propertiesTree->resizeColumnToContents(0);
}

// Drops empty values, so metadata the document does not have leaves no blank row. This also covers
// the dates, since formatPdfDate returns an empty text unchanged.
void ThumbnailPanel::addPropertyRow(const QString& label, const QString& value)
{
    if (value.isEmpty())
        return;
    // The tree passed as parent owns the row and deletes it on clear.
    new QTreeWidgetItem(propertiesTree, {label, value});
}

// Keeps only the day: D:YYYYMMDDHHmmSS becomes YYYY-MM-DD, and the time and zone are dropped. A
// text without the D: prefix, or too short to hold a full day, is shown as it stands. The digits
// themselves are not checked.
QString ThumbnailPanel::formatPdfDate(const QString& text)
{
    if (!text.startsWith(QLatin1String("D:")) || text.size() < 10)
        return text;
    return text.mid(2, 4) + QLatin1Char('-') + text.mid(6, 2) + QLatin1Char('-') + text.mid(8, 2);
}

// Both units round down: 1048575 bytes give 1023 KB, 1048576 give 1 MB, and a file under 1024
// bytes shows 0 KB.
QString ThumbnailPanel::formatFileSize(qint64 bytes)
{
    if (bytes > 0xFFFFF)
        return QStringLiteral("%1 MB").arg(bytes >> 20);
    return QStringLiteral("%1 KB").arg(bytes / 1024);
}
