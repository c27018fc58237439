#include "ThumbnailPanel.h"

#include <QStackedWidget>

#include <QDebug>
#include <QListWidget>

namespace {
constexpr int kCommentContentsShown = 60;   // UTF-16 units of contents in a row

// A list lays its rows out, and asks to be drawn, only from the next pass of the event
// loop: after a tab change that pass comes after the frame showing the new tab, which a
// page view made anew takes hundreds of milliseconds to draw, and the list showed the
// previous tab's rows meanwhile. Laid out here, it is drawn in that same frame.
void layOutNow(QListWidget* list)
{
    list->doItemsLayout();
}
}  // namespace

int ThumbnailPanel::shownTab() const
{
    return pageStack->currentIndex();
}

void ThumbnailPanel::setComments(const QList<AnnotInfo>& annots)
{
    if (!commentList)
        return;
    qDebug() << "[comments] setComments n=" << annots.size();
    commentList->clear();
    for (const AnnotInfo& info : annots) {
        QString text = QStringLiteral("p.%1  %2").arg(info.pageIndex + 1).arg(info.type);
        if (!info.contents.isEmpty())
            text += QStringLiteral("  — ") + info.contents.left(kCommentContentsShown);
        auto* item = new QListWidgetItem(text, commentList);
        item->setData(Qt::UserRole, info.pageIndex);
        item->setData(Qt::UserRole + 1, info.annotIndex);
    }
    if (commentList->count() == 0)
        commentList->addItem(QStringLiteral("(no comments yet)"));
    layOutNow(commentList);
}

void ThumbnailPanel::setCommentsLoading(bool loading)
{
    if (!commentList)
        return;
    commentList->clear();
    if (loading) {
        auto* item = new QListWidgetItem(QStringLiteral("Loading comments…"), commentList);
        item->setFlags(Qt::NoItemFlags);
    }
    layOutNow(commentList);
}

void ThumbnailPanel::setCommentsScanProgress(int done, int total)
{
    if (!commentList || commentList->count() != 1)
        return;
    QListWidgetItem* item = commentList->item(0);
    if (item->flags() != Qt::NoItemFlags)
        return;
    item->setText(QStringLiteral("Scanning comments… %1/%2").arg(done).arg(total));
}

void ThumbnailPanel::selectComment(int pageIndex, int annotIndex)
{
    if (!commentList)
        return;
    const bool wasBlocked = commentList->blockSignals(true);
    bool found = false;
    for (int row = 0; row < commentList->count(); ++row) {
        QListWidgetItem* item = commentList->item(row);
        const QVariant page = item->data(Qt::UserRole);
        const QVariant annot = item->data(Qt::UserRole + 1);
        if (page.isValid() && annot.isValid() && page.toInt() == pageIndex && annot.toInt() == annotIndex) {
            commentList->setCurrentItem(item);
            commentList->scrollToItem(item, QAbstractItemView::EnsureVisible);
            found = true;
            break;
        }
    }
    if (!found)
        commentList->clearSelection();
    qDebug() << "[comments] sync PDF→list page=" << pageIndex << "idx=" << annotIndex
             << (found ? "found=1" : "found=0");
    commentList->blockSignals(wasBlocked);
}

void ThumbnailPanel::onCommentClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    const int annotIndex = item->data(Qt::UserRole + 1).toInt();
    const int pageIndex = item->data(Qt::UserRole).toInt();
    emit commentActivated(pageIndex, annotIndex);
}
