#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

#include "FormFieldCarrier.h"
#include "LinkDestinations.h"
#include "LoadedDocument.h"
#include "OutlineEntry.h"
#include "OutlineNode.h"
#include "PdfiumApi.h"

class PdfiumLocker;
class QFile;
class QIODevice;
class SaveBatch;

// Builds new PDF files from pages of others and rewrites their outlines. The editor
// keeps no document between calls: every operation opens what it needs, writes its
// output path and closes everything before it returns.
//
// Errors: every operation returns its success and hands its failure text to the caller
// through its last argument (QString* error, may be null). lastError() keeps the text of
// the last failure of a call made on the editor's own thread (the GUI thread for the main
// window's editor); a call running on a pool thread never writes it, so the GUI thread
// can read it while pool tasks run. A success never clears it.
//
// Locking: the operations take the PDFium mutex themselves; the primitives and outline
// readers marked "PDFium mutex held" are called inside such a hold.
class PdfEditor : public QObject
{
    Q_OBJECT

public:
    // Takes a PDFium library reference for the editor's whole life (the first reference
    // in the process initialises the library; the last one released destroys it).
    explicit PdfEditor(QObject* parent = nullptr);
    ~PdfEditor() override;

    // GUI-thread callers read this right after a failed call.
    QString lastError() const { return m_lastError; }

    // ---- files -----------------------------------------------------------------------
    // PDFium mutex held. Opens a PDF file for reading; PDFium pulls its blocks through
    // fileGetBlock while the document is open. On failure the holder has no document and
    // *error says why: "Cannot open file: <path>" (no PDFium call is made), the password
    // text with the file name only, or "Failed to load PDF: <path> (error <code>)".
    static LoadedDocument loadDocument(const QString& path, QString* error);

    // PDFium mutex held. Writes the whole document (never as an incremental update) to a
    // temporary file beside path, which replaces path only once complete: after any
    // failure an earlier file at path is unchanged and no partial file remains. *error
    // gets "Cannot write: <path>", "Failed to save PDF" or "Failed to commit save file".
    // pages: where each page of the document came from, for a document built from pages
    // of other files (or of the one it was read from): its links get their destinations
    // (writeDocument).
    static bool saveDocument(FPDF_DOCUMENT document, const QString& path, QString* error,
                             const QList<LinkDestinations::PageOrigin>& pages = {});
    // PDFium mutex held. The whole document written into a file (or buffer) open for
    // writing, as saveDocument writes it; false when PDFium or a write failed. Open a file
    // unbuffered, so that a failed write reaches PDFium rather than a later flush.
    // pages (see LinkDestinations): page i of the document was made from pages[i]. Every
    // file built from imported pages goes through here with them, since the import leaves
    // the links between pages without destinations: the document is then written to
    // memory first, and the update that mends its links goes to file after it. links:
    // an object that has read (and keeps) the sources already; null: one of the call's own.
    static bool writeDocument(FPDF_DOCUMENT document, QIODevice& file,
                              const QList<LinkDestinations::PageOrigin>& pages = {},
                              LinkDestinations* links = nullptr);

    // Whether saveDocumentWithOutline lets go of the PDFium mutex while it gives the
    // written file its outline (qpdf work on that file alone).
    enum class OutlineLock { Keep, Release };
    // A save whose file gets an outline (writeOutlineTree) and the form fields of the
    // pages it was made from (origins, page i of the file from origins[i]; see
    // FormFieldCarrier), its links their destinations (linkOrigins, see writeDocument):
    // the whole document is written to path + ".mergetmp", the outline
    // appended to it, then the file flushed to disk, renamed over path (keeping the hold
    // of a working copy held in use), and the folder flushed. When pages get fields, the
    // outline and the fields come in one update, built with the mutex let go (the
    // sources are read with qpdf); where that update cannot be appended, the outline is
    // given alone as below and the fields after it. Errors as saveDocument's, and after
    // any of them an earlier file at path is unchanged and the temporary file is gone. An
    // outline that cannot be appended is written by rewriting the whole file
    // (rewriteOutlineTree); when that fails too the file is saved without it and
    // *outlineLost (when given) gets the reason. A failed form alone is no failure: the
    // file is saved without it. The file takes the permission bits of the one it
    // replaces. The lock is held again when the call returns.
    // forms: a carrier that may have read (or be reading) the sources already; null: one
    // of the call's own. leaveReadings: qpdf's reading of the written file is left to the
    // end of the process (see leaveDocumentsToProcessEnd).
    static bool saveDocumentWithOutline(PdfiumLocker& lock, FPDF_DOCUMENT document, const QString& path,
                                        const QList<OutlineNode>& outline, OutlineLock outlineLock,
                                        const QList<FormFieldCarrier::PageOrigin>& origins,
                                        const QList<LinkDestinations::PageOrigin>& linkOrigins, QString* error,
                                        QString* outlineLost = nullptr, FormFieldCarrier* forms = nullptr,
                                        bool leaveReadings = false);

    // PDFium's callbacks. fileGetBlock: 1 when the block at position was read whole.
    // writeBlock: 1 when the save file took every byte.
    static int fileGetBlock(void* param, unsigned long position, unsigned char* buffer,
                            unsigned long size);
    static int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size);

    // ---- page operations ---------------------------------------------------------------
    // Each builds one output file from one or two inputs and returns whether the output
    // was saved completely (an outline rewrite afterwards does not change that). They hold
    // the PDFium mutex from the first load to the last close, and close every document on
    // every path. When two files are read, the source is opened first, so its load error
    // wins. Page indices are 0-based; indices outside the document are skipped. Pages
    // that hold form fields keep them working in the output (FormFieldCarrier), here and
    // in the multi-file operations below.

    // Pages fromPage .. toPage (fromPage raised to 0, toPage lowered to the last page);
    // no outline. "Invalid page range" when nothing is left.
    bool extractPageRange(const QString& inputPath, int fromPage, int toPage,
                          const QString& outputPath, QString* error);
    // The listed pages in list order (a repeated index repeats the page), with the input's
    // outline carried over with its nesting. Runs on a pool thread. An empty list fails
    // with "No pages selected" before the lock is taken; the lock is released around the
    // outline rewrite.
    bool extractSelectedPages(const QString& inputPath, const QList<int>& pages,
                              const QString& outputPath, QString* error);
    // The input without the listed pages (deleted from the highest index down), outline
    // and everything else kept.
    bool deletePages(const QString& inputPath, const QList<int>& pages, const QString& outputPath,
                     QString* error);
    // The pages newOrder names, in its order (a page it does not name is left out); no
    // outline.
    bool reorderPages(const QString& inputPath, const QList<int>& newOrder,
                      const QString& outputPath, QString* error);
    // The target with one source page inserted at insertAt (clamped to 0 .. target page
    // count) and a flat outline: every title of both files on its new page, "Page N" for
    // pages without one (earlier generic titles renumbered).
    bool insertPageFrom(const QString& targetPath, int insertAt, const QString& sourcePath,
                        int sourcePage, const QString& outputPath, QString* error);
    // As insertPageFrom, with every page of the source.
    bool insertDocumentAt(const QString& targetPath, int insertAt, const QString& sourcePath,
                          const QString& outputPath, QString* error);
    // The input with the listed pages turned by degrees (a multiple of 90, either sign).
    bool rotatePages(const QString& inputPath, const QList<int>& pages, int degrees,
                     const QString& outputPath, QString* error);
    // Files of pagesPerFile pages each in outputFolder, named "<base>_part<k>.pdf" after
    // the input's name up to its first dot; emits progress after each file. A failure
    // stops at once; the files written so far remain.
    bool splitDocument(const QString& inputPath, int pagesPerFile, const QString& outputFolder,
                       QString* error);

    // ---- many files ------------------------------------------------------------------------
    // Joins the inputs, page after page in list order, into one new file at outputPath,
    // opening one input at a time (each is closed before the next is opened). The first
    // input's viewer preferences are copied. After the save the output gets a flat outline:
    // for each page the titles of every input that pointed to it, else "Page N" with its
    // new number. Emits progress (100 * (i + 1) / k) after input i of k. An empty list
    // writes a file without pages. On failure nothing is written; the error is the load or
    // save text, or "Failed to import pages from: <file name>". When the file was written
    // but its outline could be neither appended nor written with the whole file, *notice
    // (when given) gets "The bookmarks could not be kept: <reason>".
    bool mergeFiles(const QList<QString>& inputPaths, const QString& outputPath, QString* error,
                    QString* notice = nullptr);
    // For a process that ends once its merge is written (the headless merge): the
    // documents mergeFiles opens, and qpdf's readings of the sources' forms and of the
    // written file, are left to the end of the process, which gives their memory back
    // whole, instead of being taken apart object by object (a sixth of such a process's
    // time). Never for the window, which lives on after a merge.
    void leaveDocumentsToProcessEnd() { m_leaveDocuments = true; }
    // Writes every page of the input as a one-page file into outputFolder (which must
    // exist), named names[i] trimmed, or "page_<i + 1>" when that is missing or empty,
    // with " (2)", " (3)", ... added to a name used before in this run regardless of case,
    // plus ".pdf"; files of the same name in the folder are replaced. Emits progress after
    // each page. Returns the number of pages written (0 for a document without pages), or
    // -1 after a failure, which stops at once; the files written before it remain. Every
    // file is written under a temporary name first and all take their names together at
    // the end, after one flush to disk for all of them: a final name never holds part of a
    // file. The PDFium mutex is let go between pages (renders of open documents go on),
    // and is not held while the files are flushed and renamed.
    int extractAllPages(const QString& inputPath, const QList<QString>& names,
                        const QString& outputFolder, QString* error);

    // ---- outline model -----------------------------------------------------------------
    // PDFium mutex held. The whole outline, top level first, with pageOffset added to
    // every resolved page; empty without an outline. Items deeper than 64 levels and items
    // met a second time give default nodes; a sibling chain that leads back to an item
    // already met ends there, so damaged (cyclic) outlines finish.
    static QList<OutlineNode> readOutline(FPDF_DOCUMENT document, int pageOffset);
    // PDFium mutex held. One item with its subtree; depth 0 is the top level and seen
    // holds the items already read in this walk.
    static OutlineNode readOutlineLevel(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark,
                                        int pageOffset, QSet<FPDF_BOOKMARK>& seen, int depth);
    static OutlineNode readOutlineLevel(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark,
                                        int pageOffset);

    // The outline in a new page numbering (old index -> new index). Nodes whose page is
    // not in the map keep no page; such a node survives only while a descendant does.
    static QList<OutlineNode> remapOutline(const QList<OutlineNode>& outline,
                                           const QMap<int, int>& pageMap);
    // Appends (depth first, parents before children) every node with a page and a
    // non-empty title; output is not cleared first.
    static void flattenOutline(const QList<OutlineNode>& outline, QList<OutlineEntry>& output);
    // A flat outline over pages 0 .. pageCount - 1: one node per title pointing to a
    // page, in page order, and "Page N" (1-based) for a page no title points to.
    static QList<OutlineNode> buildFlatOutline(const QList<OutlineNode>& outline, int pageCount);
    // Nulls titles of the form "Page N" (any case, blanks allowed) at every level, so a
    // later flat outline numbers those pages afresh.
    static void clearGenericPageTitles(QList<OutlineNode>& outline);
    // Nodes at all levels.
    static int countOutlineNodes(const QList<OutlineNode>& outline);

    // ---- outline rewrite (qpdf; no PDFium call, any lock state) ------------------------
    // Gives the PDF in file (complete, open for reading and writing) the outline in place
    // of any it had, as an update appended to it (the program's one writer of such
    // updates, IncrementalUpdate): the outline's objects, a new version of the catalogue
    // and a cross-reference section whose trailer leads back to the file's own, so that
    // nothing already written is read or written again. An empty list, or a file without
    // pages, leaves the file as it is (true). False, with the file cut back to what it
    // was, the failure logged and *why (when given) set, when the file cannot take such an
    // update (encrypted, read by qpdf with warnings) or the write fails.
    static bool writeOutlineTree(QFile& file, const QList<OutlineNode>& outline, QString* why = nullptr);
    enum class OutlineRewrite {
        Written,
        // The file is as it was, without the outline (*why says why).
        NotWritten,
        // Neither the rewritten file nor the earlier bytes could be written back.
        FileDamaged,
    };
    // The same outline given by writing the whole document again through QPDFWriter
    // (object streams made, streams compressed), for a file that cannot take an update.
    // An encrypted file keeps its encryption; one that needs a password is not written.
    static OutlineRewrite rewriteOutlineTree(QFile& file, const QList<OutlineNode>& outline, QString* why);

    // Writes inputPath to outputPath with its top-level outline items in a new order:
    // the positions newOrder names (each once, first occurrence kept, invalid ones
    // skipped), then the others in their old order. A file without an outline is written
    // unchanged. The output goes through a temporary file, so a failure leaves neither
    // a partial output nor the temporary file. Runs on a pool thread; takes the PDFium
    // mutex only to wait for running PDFium work, holding it during none of its own.
    bool reorderOutlineItems(const QString& inputPath, const QList<int>& newOrder,
                             const QString& outputPath, QString* error);

signals:
    // Percent done, after each input merged or file written by a multi-file operation.
    // Emitted with the PDFium mutex held: connect it queued, or take no PDFium lock in
    // the receiver.
    void progress(int percent);

private:
    // The first step of every operation that reads a file: loadDocument, with a failure
    // handed on through fail(). The lock is the caller's hold of the PDFium mutex.
    LoadedDocument openInput(PdfiumLocker& lock, const QString& path, QString* error);
    // PDFium mutex held (through lock, which is let go while the page's form fields are
    // carried). One page of Extract All: page pageIndex of input (read from inputPath) as
    // a file of its own, started in the batch for path. The failure text, empty on success.
    static QString writePageFile(PdfiumLocker& lock, FPDF_DOCUMENT input, const QString& inputPath, int pageIndex,
                                 const QString& path, SaveBatch& batch, FormFieldCarrier& forms,
                                 LinkDestinations& links);
    // insertPageFrom with sourcePage set, insertDocumentAt (every source page) without.
    bool insertPages(const QString& targetPath, int insertAt, const QString& sourcePath,
                     std::optional<int> sourcePage, const QString& outputPath, QString* error);

    // Hands a failure text to the caller (*error, when given) and, for a call on the
    // editor's own thread, to lastError.
    void fail(QString* error, const QString& text);

    QString m_lastError;   // written and read on the editor's thread only
    bool m_leaveDocuments = false;
};
