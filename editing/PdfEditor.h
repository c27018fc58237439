#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

#include "LoadedDocument.h"
#include "OutlineEntry.h"
#include "OutlineNode.h"
#include "PageFileUpdate.h"
#include "PdfiumApi.h"

class PageSources;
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
    static bool saveDocument(FPDF_DOCUMENT document, const QString& path, QString* error);
    // PDFium mutex held. The whole document written into a file (or buffer) open for
    // writing, as saveDocument writes it; false when PDFium or a write failed. Open a file
    // unbuffered, so that a failed write reaches PDFium rather than a later flush.
    static bool writeDocument(FPDF_DOCUMENT document, QIODevice& file);

    // A save of a document built from pages (of other files, or of the one it was read
    // from) whose file then gets the one update that gives back what PDFium's page work
    // leaves out (PageFileUpdate: its links' destinations, its pages' form fields) and
    // its outline: the whole document is streamed to path + ".mergetmp", the file written
    // again with the update's objects in place (with the mutex let go: only the caller's
    // own documents are open, and they stay untouched), then flushed to disk, renamed over
    // path (keeping the hold of a working copy held in use), and the folder flushed.
    // Errors as saveDocument's, and after any of them an earlier file at path is unchanged
    // and the temporary file is gone. When the file cannot take the update, an outline that replaces the file's is written by rewriting the whole file
    // (rewriteOutlineTree); when that fails too, or for an outline to be appended, the
    // file is saved without it and *outlineLost (when given) gets the reason. The file
    // takes the permission bits of the one it replaces. The lock is held again when the
    // call returns. sources: the pages' sources, read already or being read; null: the
    // call's own.
    static bool saveDocumentWithUpdate(PdfiumLocker& lock, FPDF_DOCUMENT document, const QString& path,
                                       const PageFileUpdate::Work& work, QString* error,
                                       QString* outlineLost = nullptr, PageSources* sources = nullptr);

    // PDFium's callbacks. fileGetBlock: 1 when the block at position was read whole.
    // writeBlock: 1 when the save file took every byte.
    static int fileGetBlock(void* param, unsigned long position, unsigned char* buffer,
                            unsigned long size);
    static int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size);

    // ---- page operations ---------------------------------------------------------------
    // Each builds one output file from one or two inputs and returns whether the output
    // was saved completely (an outline rewrite afterwards does not change that). They hold
    // the PDFium mutex from the first load to the last close but for the update that
    // gives the written file back what PDFium's page work leaves out (PageFileUpdate),
    // and close every document on every path. When two files are read, the source is
    // opened first, so its load error wins. Page indices are 0-based; indices outside the
    // document are skipped. Links between pages lead to the same pages in the output
    // (those to a page it does not hold lose their action), and pages that hold form
    // fields keep them working, here and in the multi-file operations below. Where the
    // file was written but the links of some of its sources could not be given back,
    // *notice (when given) says so: "The links of these files could not be kept: a.pdf";
    // it is emptied otherwise.

    // Pages fromPage .. toPage (fromPage raised to 0, toPage lowered to the last page);
    // no outline. "Invalid page range" when nothing is left.
    bool extractPageRange(const QString& inputPath, int fromPage, int toPage,
                          const QString& outputPath, QString* error, QString* notice = nullptr);
    // The listed pages in list order (a repeated index repeats the page), with the input's
    // outline carried over with its nesting. Runs on a pool thread. An empty list fails
    // with "No pages selected" before the lock is taken; the lock is released around the
    // outline rewrite.
    bool extractSelectedPages(const QString& inputPath, const QList<int>& pages,
                              const QString& outputPath, QString* error, QString* notice = nullptr);
    // The input without the listed pages (deleted from the highest index down), outline
    // and everything else kept.
    bool deletePages(const QString& inputPath, const QList<int>& pages, const QString& outputPath,
                     QString* error, QString* notice = nullptr);
    // The pages newOrder names, in its order (a page it does not name is left out, one it
    // names twice comes twice). The pages are moved within the input document, so the
    // output keeps everything else of it, as a delete does: its outline (each item on its
    // page's new place; an item on a page left out leads nowhere), its document
    // information, its named destinations and its form.
    bool reorderPages(const QString& inputPath, const QList<int>& newOrder,
                      const QString& outputPath, QString* error, QString* notice = nullptr);
    // The target with one source page inserted at insertAt (clamped to 0 .. target page
    // count). The page is inserted into the target document, which keeps everything else
    // of its own (document information, named destinations, form). A target with an
    // outline keeps it as it is (each item on its page's new place) and gets the source's
    // items on the inserted page after its own; a target without one gets a flat outline:
    // every title of the source on its new page, "Page N" for pages without one (earlier
    // generic titles renumbered).
    bool insertPageFrom(const QString& targetPath, int insertAt, const QString& sourcePath,
                        int sourcePage, const QString& outputPath, QString* error, QString* notice = nullptr);
    // As insertPageFrom, with every page of the source.
    bool insertDocumentAt(const QString& targetPath, int insertAt, const QString& sourcePath,
                          const QString& outputPath, QString* error, QString* notice = nullptr);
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
    // save text, or "Failed to import pages from: <file name>" (also for an input whose
    // pages cannot be read as it lists them: a page tree that leads back into itself,
    // pages PDFium cannot import). Links lead where they led: read by the program's own
    // reader where it reads an input's pages as PDFium does, else by PDFium. When the file
    // was written but links of some inputs could not be given back, *notice (when given)
    // gets "The links of these files could not be kept: <file names>", and when its
    // outline could be neither appended nor written with the whole file, "The bookmarks
    // could not be kept: <reason>" (one line each).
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
    // Whether the title is of that form.
    static bool isGenericPageTitle(const QString& title);
    // Gives such titles, at every level, the number of the page their node is on.
    static void renumberGenericPageTitles(QList<OutlineNode>& outline);
    // Nodes at all levels.
    static int countOutlineNodes(const QList<OutlineNode>& outline);

    // ---- outline rewrite (no PDFium call, any lock state) ------------------------------
    // Gives the PDF in file (complete, open for reading and writing) the outline in place
    // of any it had, through PageFileUpdate: the outline's objects and a new version of
    // the catalogue, the file written again once with them (a file of one revision) or
    // appended to it as an update (any other), so that no object is read beyond those.
    // An empty list, or a file without pages, leaves the file as it is (true). False,
    // with the file cut back to what it was, the failure logged and *why (when given) set,
    // when the file cannot take such an update (encrypted, not readable as it stands) or
    // the write fails (when it fails while the file's bytes are being replaced, the file
    // is left damaged: PageFileUpdate::Result::Damaged).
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
    // PDFium mutex held (through lock, which is let go while the page file gets its
    // update). One page of Extract All: page pageIndex of input (read from inputPath) as
    // a file of its own, started in the batch for path. The failure text, empty on success.
    static QString writePageFile(PdfiumLocker& lock, FPDF_DOCUMENT input, const QString& inputPath, int pageIndex,
                                 const QString& path, SaveBatch& batch, PageSources& sources);
    // insertPageFrom with sourcePage set, insertDocumentAt (every source page) without.
    bool insertPages(const QString& targetPath, int insertAt, const QString& sourcePath,
                     std::optional<int> sourcePage, const QString& outputPath, QString* error, QString* notice);
    // The notice of an operation whose links of the files named (by their names) could
    // not be given back; empty when none.
    static QString linksNotKept(const QStringList& names);
    // The same for the sources an operation read.
    static void tellLinksNotKept(const PageSources& sources, QString* notice);

    // PDFium mutex held. The document information's /Producer (empty when it has none).
    static QString producerOf(FPDF_DOCUMENT document);

    // Hands a failure text to the caller (*error, when given) and, for a call on the
    // editor's own thread, to lastError.
    void fail(QString* error, const QString& text);

    QString m_lastError;   // written and read on the editor's thread only
    bool m_leaveDocuments = false;
};
