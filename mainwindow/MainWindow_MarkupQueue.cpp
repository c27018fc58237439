// The markup queue: changes of a tab made while pool work may hold the PDFium mutex for
// long (another tab's page operation, an extraction) are shown at once and written, in the
// order made, once no such work runs. The GUI thread never waits for the mutex for them.
#include "MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

#include "AnnotationLayer.h"
#include "AnnotationManager.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfiumLibrary.h"

namespace {

constexpr int kStatusErrorMs = 4000;
// How soon the queue is tried again while pool work runs: as often as the overlays of
// pages that could not be read.
constexpr int kQueueRetryMs = 250;
// What stands in for a note or a text box not written yet: the annotation subtypes the
// views draw, and the note's icon as the annotation model makes it.
constexpr int kTextSubtype = 1;
constexpr int kFreeTextSubtype = 3;
constexpr double kNoteIconPt = 40.0;
const QColor kNoteColour(255, 220, 0);

// Whether two rectangles (page points) are one annotation's, each mapped or moved in its
// own precision.
bool sameBox(const QRectF& a, const QRectF& b)
{
    constexpr double kSlackPt = 0.5;
    const QRectF box = a.normalized();
    const QRectF other = b.normalized();
    return std::abs(box.left() - other.left()) < kSlackPt && std::abs(box.top() - other.top()) < kSlackPt &&
           std::abs(box.right() - other.right()) < kSlackPt && std::abs(box.bottom() - other.bottom()) < kSlackPt;
}

// Whether the overlay record is of the annotation named by its unique id, or (without one)
// by its rectangle in the page's list.
bool standsFor(const AnnotVisual& visual, const QString& uid, const QRectF& rect)
{
    if (!uid.isEmpty() || !visual.uid.isEmpty())
        return visual.uid == uid;
    return sameBox(visual.rect, rect);
}

// Whether a queued change is a move, still to be written, of the annotation a later one
// is made on: named by its unique id, or, without one, by its index, which such a move
// keeps.
bool movesSame(const QueuedEdit& edit, int pageIndex, const QString& uid, int annotIndex)
{
    if (edit.pageIndex != pageIndex)
        return false;
    return uid.isEmpty() ? edit.movesIndex == annotIndex : edit.hiddenUid == uid;
}

}  // namespace

void MainWindow::queueShape(DocTab* tab, int pageIndex, AnnotTool tool, const AnnotStyle& style,
                            const QList<QPointF>& points, QPointF start, QPointF end)
{
    QueuedEdit edit;
    edit.pageIndex = pageIndex;
    edit.hasShape = true;
    edit.shape = pendingShapeOf(tool, style, points, start, end);
    edit.write = [this, pageIndex, tool, style, points, start, end](DocTab* t) {
        if (t->annotLayer)
            commitShape(t, pageIndex, tool, style, points, start, end);
    };
    queueEdit(tab, std::move(edit));
}

void MainWindow::queueNote(DocTab* tab, int pageIndex, const QString& text, const QString& author, QPointF point)
{
    QueuedEdit edit;
    edit.pageIndex = pageIndex;
    edit.hasVisual = true;
    edit.visual.pageIndex = pageIndex;
    edit.visual.subtype = kTextSubtype;
    // The note's icon stands on the point clicked.
    edit.visual.rect = QRectF(point.x(), point.y() - kNoteIconPt, kNoteIconPt, kNoteIconPt);
    edit.visual.color = kNoteColour;
    edit.visual.contents = text;
    edit.write = [this, pageIndex, text, author, point](DocTab* t) { writeNote(t, pageIndex, text, author, point); };
    queueEdit(tab, std::move(edit));
}

void MainWindow::queueTextBox(DocTab* tab, int pageIndex, const QString& text, const QString& author, float fontSize,
                              const QRectF& box, const QColor& colour)
{
    QueuedEdit edit;
    edit.pageIndex = pageIndex;
    edit.hasVisual = true;
    edit.visual.pageIndex = pageIndex;
    edit.visual.subtype = kFreeTextSubtype;
    edit.visual.rect = box;
    edit.visual.color = colour;
    edit.visual.width = 0;
    edit.visual.contents = text;
    edit.visual.fontSize = fontSize;
    edit.write = [this, pageIndex, text, author, fontSize, box, colour](DocTab* t) {
        writeTextBox(t, pageIndex, text, author, fontSize, box, colour);
    };
    queueEdit(tab, std::move(edit));
}

bool MainWindow::mustQueueEdits(const DocTab* tab) const
{
    // Behind markup already waiting, in the order made; and while pool work may hold the
    // PDFium mutex for long, which the GUI thread would wait for.
    return !tab->queuedEdits.isEmpty() || pdfiumWorkRunning();
}

void MainWindow::queueEdit(DocTab* tab, QueuedEdit edit)
{
    const QList<quint64>& ids = pageIdsOf(tab);
    edit.pageId = ids.value(edit.pageIndex);
    qDebug() << "[markup] queued page=" << edit.pageIndex << "until the PDFium mutex is free";
    if (tab->queuedEdits.isEmpty())
        editStarted(tab, QStringLiteral("writing of its markup"));
    tab->queuedEdits.append(std::move(edit));
    const QueuedEdit& queued = tab->queuedEdits.constLast();
    tab->modified = true;
    updateTabTitle(tab);
    if (queued.hasShape && tab->view && tab->view->currentPage() == queued.pageIndex) {
        if (tab->view->pendingShapes().isEmpty())
            showQueuedShapes(tab);
        else
            tab->view->addPendingShape(queued.shape);
    }
    if (queued.hasVisual || !queued.hiddenUid.isEmpty() || !queued.hiddenRect.isNull()) {
        const int page = queued.pageIndex;
        feedOverlay(tab, page, tab->overlayCapable.value(page, false), tab->overlayVisuals.value(page), false);
        if (tab->view)
            tab->view->repaint();
    }
    writeQueueLater();
}

void MainWindow::writeQueueLater()
{
    // Behind pool work that may hold the mutex for long, or write or read a document
    // between its holds, the queue looks again now and then; else it is written in the
    // next turn of the mutex, asked for now.
    if (!pdfiumWorkRunning()) {
        askForTurn();
        return;
    }
    startOnce(queuedEditsTimer, kQueueRetryMs, &MainWindow::writeQueuedEdits);
}

QList<AnnotVisual> MainWindow::queuedVisuals(const DocTab* tab, int pageIndex)
{
    QList<AnnotVisual> visuals;
    for (const QueuedEdit& edit : tab->queuedEdits)
        if (edit.hasVisual && edit.pageIndex == pageIndex)
            visuals.append(edit.visual);
    return visuals;
}

QList<AnnotVisual> MainWindow::withoutQueuedChanges(const DocTab* tab, int pageIndex, QList<AnnotVisual> visuals)
{
    QSet<QString> hidden;
    QList<QRectF> hiddenRects;
    for (const QueuedEdit& edit : tab->queuedEdits) {
        if (edit.pageIndex != pageIndex)
            continue;
        if (!edit.hiddenUid.isEmpty())
            hidden.insert(edit.hiddenUid);
        else if (!edit.hiddenRect.isNull())
            hiddenRects.append(edit.hiddenRect);
    }
    visuals.removeIf([&](const AnnotVisual& v) {
        if (!v.uid.isEmpty())
            return hidden.contains(v.uid);
        return std::any_of(hiddenRects.cbegin(), hiddenRects.cend(),
                           [&](const QRectF& r) { return standsFor(v, QString(), r); });
    });
    return visuals;
}

std::optional<AnnotInfo> MainWindow::queueableAnnotation(DocTab* tab, int pageIndex, int annotIndex)
{
    // The page's list as last read (it cannot be read again while the mutex is held).
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (annotIndex < 0 || annotIndex >= annots.size())
        return std::nullopt;
    AnnotInfo entry = annots[annotIndex];
    entry.annotIndex = annotIndex;
    if (entry.uid.isEmpty()) {
        const bool shifted = std::any_of(tab->queuedEdits.cbegin(), tab->queuedEdits.cend(), [&](const QueuedEdit& e) {
            return e.pageIndex == pageIndex && e.shiftsFrom >= 0 && e.shiftsFrom <= annotIndex;
        });
        if (shifted) {
            showNotice(QStringLiteral("This annotation can be changed once the changes made on its page meanwhile "
                                      "have been written."),
                       kStatusErrorMs);
            return std::nullopt;
        }
        // Moved by a change queued before, it is found where that move puts it.
        for (const QueuedEdit& e : std::as_const(tab->queuedEdits))
            if (movesSame(e, pageIndex, QString(), annotIndex))
                entry.rect = e.movedRect;
    }
    return entry;
}

void MainWindow::refuseQueuedEdit(DocTab* tab, int pageIndex)
{
    showNotice(QStringLiteral("An annotation changed on page %1 of \"%2\" could not be found again once the changes "
                              "made before had been written: that change was not kept.")
                   .arg(pageIndex + 1)
                   .arg(QFileInfo(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath).fileName()),
               kStatusErrorMs);
    // What stood in for the change goes, and a selection of the annotation with it.
    if (selectedAnnot.serial == tab->serial && selectedAnnotPage == pageIndex)
        dropAnnotSelection(tab);
    refreshOverlay(tab, pageIndex);
    if (tab->view)
        tab->view->repaint();
}

int MainWindow::findQueuedAnnotation(DocTab* tab, int pageIndex, const AnnotInfo& entry)
{
    if (!entry.uid.isEmpty())
        return tab->annotations->findAnnotByUid(pageIndex, entry.uid);
    // No change queued before it moved the page's list: the annotation is still at its
    // index, unless the page is not what it was.
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    const int index = entry.annotIndex;
    if (index < 0 || index >= annots.size() || annots[index].type != entry.type ||
        !sameBox(annots[index].rect, entry.rect))
        return -1;
    return index;
}

bool MainWindow::queueAnnotationDelete(DocTab* tab, int pageIndex, int annotIndex)
{
    const std::optional<AnnotInfo> entry = queueableAnnotation(tab, pageIndex, annotIndex);
    if (!entry)
        return false;
    const bool note = entry->isNote();
    QueuedEdit edit;
    edit.pageIndex = pageIndex;
    edit.hiddenUid = entry->uid;
    edit.hiddenRect = entry->rect.normalized();
    edit.shiftsFrom = annotIndex;
    edit.write = [this, pageIndex, found = *entry, note](DocTab* t) {
        if (!t->annotations)
            return;
        // Not where the changes queued before leave it: nothing else is deleted instead.
        const int index = findQueuedAnnotation(t, pageIndex, found);
        if (index < 0) {
            refuseQueuedEdit(t, pageIndex);
            return;
        }
        if (!t->annotations->deleteAnnotation(pageIndex, index)) {
            showStatus(t->annotations->lastError(), kStatusErrorMs);
            return;
        }
        finishEdit(t, pageIndex, note ? EditShow::Rerender : EditShow::FastOrSlow, EditKind::Other);
    };
    dropAnnotSelection(tab);
    hideNoteTip();
    queueEdit(tab, std::move(edit));
    return true;
}

bool MainWindow::queueAnnotationMove(DocTab* tab, int pageIndex, int annotIndex, double dx, double dy)
{
    const std::optional<AnnotInfo> entry = queueableAnnotation(tab, pageIndex, annotIndex);
    if (!entry)
        return false;
    QueuedEdit edit;
    edit.pageIndex = pageIndex;
    edit.hiddenUid = entry->uid;
    edit.hiddenRect = entry->rect.normalized();
    // Moved in place, the annotation keeps its index and so do those after it; only a note
    // of this program, placed again, goes to the end of the page's list (any note counts
    // here: which ones are this program's is read through PDFium, not at hand now).
    edit.shiftsFrom = entry->isNote() && !entry->signatureDraft ? annotIndex : -1;
    // Drawn where it was dropped: dx points right and dy up, page points go down.
    const QPointF shift(dx, -dy);
    if (edit.hiddenUid.isEmpty() && edit.shiftsFrom < 0) {
        edit.movesIndex = annotIndex;
        edit.movedRect = edit.hiddenRect.translated(shift);
    }
    // An annotation moved before, its move still queued, is drawn from where that move put
    // it, and only here.
    QList<AnnotVisual> shown = tab->overlayVisuals.value(pageIndex);
    for (auto it = tab->queuedEdits.rbegin(); it != tab->queuedEdits.rend(); ++it) {
        if (!it->hasVisual || !movesSame(*it, pageIndex, edit.hiddenUid, annotIndex))
            continue;
        shown = {it->visual};
        it->hasVisual = false;
        break;
    }
    for (const AnnotVisual& visual : std::as_const(shown)) {
        if (!standsFor(visual, edit.hiddenUid, edit.hiddenRect))
            continue;
        edit.hasVisual = true;
        edit.visual = visual;
        edit.visual.rect.translate(shift);
        for (QList<QPointF>& path : edit.visual.inkPaths)
            for (QPointF& point : path)
                point += shift;
        for (QRectF& quad : edit.visual.quads)
            quad.translate(shift);
        break;
    }
    edit.write = [this, pageIndex, found = *entry, dx, dy](DocTab* t) {
        if (!t->annotations)
            return;
        const int index = findQueuedAnnotation(t, pageIndex, found);
        if (index < 0) {
            refuseQueuedEdit(t, pageIndex);
            return;
        }
        // A selection of the annotation follows it to its new place (a note of this
        // program to the end of the page's list), as a move made at once does.
        const bool selected = selectedAnnot.serial == t->serial && selectedAnnotPage == pageIndex &&
                              (found.uid.isEmpty() ? selectedAnnotIndex == index : selectedAnnot.uid == found.uid);
        const bool note = isOwnNote(t, pageIndex, index, annotsForPage(t, pageIndex).value(index));
        moveAnnotationAt(t, pageIndex, index, dx, dy);
        if (selected && tabBySerial(t->serial) == t)
            selectAnnotationAt(t, pageIndex, note ? -1 : index);
    };
    if (tab->view && edit.hasVisual)
        tab->view->setSelectedAnnotRect(edit.visual.rect.normalized());
    queueEdit(tab, std::move(edit));
    return true;
}

void MainWindow::moveAnnotationAt(DocTab* tab, int pageIndex, int index, double dx, double dy)
{
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (index >= annots.size())
        return;
    const AnnotInfo entry = annots[index];
    if (isOwnNote(tab, pageIndex, index, entry)) {
        if (!tab->annotations->moveNote(pageIndex, index, dx, dy)) {
            showStatus(tab->annotations->lastError(), kStatusErrorMs);
            return;
        }
        finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
        return;
    }
    if (!tab->annotations->moveAnnotation(pageIndex, index, toUserSpaceShift(tab, pageIndex, dx, dy))) {
        showStatus(tab->annotations->lastError(), kStatusErrorMs);
        // The move shown meanwhile did not happen.
        refreshOverlay(tab, pageIndex);
        return;
    }
    finishEdit(tab, pageIndex, entry.isNote() ? EditShow::Rerender : EditShow::FastOrSlow, EditKind::Move);
}

void MainWindow::showQueuedShapes(DocTab* tab)
{
    // A new image of the page drops the view's pending shapes: the queued ones are drawn
    // again until they are written.
    if (!tab->view || !tab->view->pendingShapes().isEmpty())
        return;
    const int page = tab->view->currentPage();
    for (const QueuedEdit& edit : std::as_const(tab->queuedEdits))
        if (edit.hasShape && edit.pageIndex == page)
            tab->view->addPendingShape(edit.shape);
}

void MainWindow::writeQueuedEdits()
{
    // A menu or dialog open on the annotations of a page holds their indices in the page's
    // list, which a change written now would move: the queue waits until it has closed.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        if (hasQueuedEdits())
            startOnce(queuedEditsTimer, kQueueRetryMs, &MainWindow::writeQueuedEdits);
        return;
    }
    bool waiting = false;
    QList<quint64> serials;
    for (const DocTab* listed : std::as_const(docTabs))
        serials.append(listed->serial);
    for (quint64 serial : std::as_const(serials)) {
        DocTab* tab = tabBySerial(serial);
        if (!tab || tab->queuedEdits.isEmpty())
            continue;
        while (tab && !tab->queuedEdits.isEmpty()) {
            if (pdfiumWorkRunning())
                break;
            // Written in a turn of the mutex, never waited for: held elsewhere, the change
            // waits for the turn asked for it.
            const PdfiumTurn turn;
            if (!turn)
                break;
            QueuedEdit edit = tab->queuedEdits.takeFirst();
            if (!isOpen(tab)) {
                // Its document failed to reopen: there is nothing to write the markup into.
                tab->queuedEdits.clear();
                showNotice(QStringLiteral("The markup made on \"%1\" meanwhile was not kept: the document is not "
                                          "open.")
                               .arg(QFileInfo(tab->filePath).fileName()),
                           kStatusErrorMs);
                break;
            }
            // Nothing moves the tab's pages while its markup waits; should they have moved,
            // the change is not written on whatever page stands there now.
            if (pageIdsOf(tab).value(edit.pageIndex) != edit.pageId) {
                showNotice(QStringLiteral("Page %1 of \"%2\" changed before the markup made on it could be written: "
                                          "it was not kept.")
                               .arg(edit.pageIndex + 1)
                               .arg(QFileInfo(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath)
                                        .fileName()),
                           kStatusErrorMs);
                continue;
            }
            // A selection on the page follows its annotation through the change: it is
            // located again by its unique id (or its place) before any use.
            edit.write(tab);
            tab = tabBySerial(serial);
        }
        if (!tab)
            continue;
        if (tab->queuedEdits.isEmpty()) {
            qDebug() << "[markup] queued markup written";
            editEnded(serial);
        } else {
            waiting = true;
            showQueuedShapes(tab);
        }
    }
    if (waiting)
        writeQueueLater();
}
