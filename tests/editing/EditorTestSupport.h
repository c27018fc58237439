#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "OutlineNode.h"
#include "QtPrinters.h"

// Fixtures and independent checks shared by the page editor's tests.
namespace editortest {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// One outline item of a RawPdf fixture: page -1 writes no destination; extra is added
// to the item's dictionary as it stands (for actions).
struct RawItem
{
    QByteArray title;
    int page = -1;
    QList<RawItem> children;
    QByteArray extra;
};
// pageCount pages of 612 x 792 (each showing "<label> N", 1-based), rotated where
// rotations says so, with the outline items (none: no /Outlines at all).
QByteArray outlinedDocument(int pageCount, const QList<RawItem>& items = {},
                            const QList<int>& rotations = {}, const QByteArray& label = "Page");

// The outline PdfEditor::readOutline gives for the file (takes the PDFium mutex).
QList<OutlineNode> outlineOf(const QString& path);
// "title@page" per node, children in brackets: "A@0[B@1,C@-1]". A null title is "~".
QString describe(const QList<OutlineNode>& outline);

// Independent tools; a missing tool fails the test.
struct ToolRun
{
    int exitCode = -1;
    QString output;
};
ToolRun runTool(const QString& program, const QStringList& args);
bool qpdfCheckPasses(const QString& path);
// The numbers of the objects the file has in use that its trailer does not reach, as qpdf
// reads the file (an object whose value is null counts as reached wherever it is named).
QStringList unreachedObjects(const QString& path);
// The numbers of the objects the file's bytes define more than once ("n g obj" at the
// start of a line, in any of its sections): what an update leaves of the versions it
// supersedes. Objects inside object streams are not seen.
QStringList objectsDefinedTwice(const QByteArray& pdf);
// The size of the file PDFium writes for a merge of the inputs before the program gives it
// anything (their pages imported into a new document and saved, as mergeFiles does);
// -1 when that fails. Takes the PDFium mutex.
qsizetype pdfiumMergeSize(const QStringList& inputs);
// pdftotext of page k (1-based), trimmed.
QString pageText(const QString& path, int k);
struct PageInfo
{
    QSizeF size;
    int rotation = 0;
};
// pdfinfo's page count and, for pages 1 .. its count, "size:" and "rot:".
QList<PageInfo> pageInfos(const QString& path);

// Makes writes past the given size fail (EFBIG), as a full disk would, for its lifetime.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long m_oldLimit = 0;
    void (*m_oldHandler)(int) = nullptr;
};

// Names in the folder (files and hidden files), sorted.
QStringList folderEntries(const QString& folder);

}  // namespace editortest
