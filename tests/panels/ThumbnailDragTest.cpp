// A pointer drag in the Thumbnails tab, on a real display: the list starts the drag
// itself, as its source, and takes it back through its own drag-move and drop handling,
// the way a user's drag arrives.
#include <QDrag>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "PdfBuilder.h"

namespace {

QList<int> rowPages(const QListWidget* list)
{
    QList<int> pages;
    for (int row = 0; row < list->count(); ++row)
        pages.append(list->item(row)->data(Qt::UserRole).toInt());
    return pages;
}

struct DragRun {
    bool dragged = false;   // the list started a drag
    QRect marker;           // the drop marker just before the release; null when hidden
};

// Presses on one point of the list's viewport, moves the pointer past the drag distance
// so that the list starts its drag, then on to the other point, and releases there. The
// moves after the drag has started arrive inside the drag's own event loop, as a user's
// do.
DragRun pointerDrag(QListWidget* list, QPoint from, QPoint to)
{
    QWidget* viewport = list->viewport();
    QWindow* window = viewport->window()->windowHandle();
    const auto inWindow = [&](QPoint p) { return viewport->mapTo(viewport->window(), p); };
    DragRun run;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!list->findChild<QDrag*>())
            return;
        poll.stop();
        run.dragged = true;
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(window, inWindow(from + (to - from) * step / 8));
        const QWidget* marker = viewport->findChild<QWidget*>(QStringLiteral("thumbnailDropMarker"));
        if (marker && marker->isVisible())
            run.marker = marker->geometry();
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(to));
    });
    QTest::mousePress(window, Qt::LeftButton, {}, inWindow(from));
    // The first move with the button held arms the drag, the next one past the drag
    // distance starts it; that one returns when the drag has ended.
    QTest::mouseMove(window, inWindow(from + QPoint(0, 3)));
    poll.start(0);
    QTest::mouseMove(window, inWindow(from + QPoint(0, 30)));
    poll.stop();
    if (!run.dragged)
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(from + QPoint(0, 30)));
    return run;
}

}  // namespace

TEST(ThumbnailDrag, APointerDragReordersThePagesAroundTheThumbnailUnderThePointer)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(4, 200, 300));
    ThumbnailPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy reordered(&panel, &ThumbnailPanel::pagesReordered);

    // Two thumbnails a line drop beside a picture; one a line (the window's narrow
    // panel) above or below it.
    enum Half { Before, After };
    struct Case { int width; QList<int> selected; int pressed; int onto; Half half; QList<int> order; };
    const Case cases[] = {
        {300, {2}, 2, 0, Before, {2, 0, 1, 3}},      // page 3 before page 1
        {300, {0}, 0, 2, After, {1, 2, 0, 3}},       // page 1 after page 3, across a line break
        {300, {0, 2}, 2, 3, After, {1, 3, 0, 2}},    // two selected pages, in their order
        {200, {2}, 2, 0, Before, {2, 0, 1, 3}},
        {200, {0}, 0, 1, After, {1, 0, 2, 3}},
    };
    for (const Case& c : cases) {
        panel.resize(c.width, 900);
        panel.setDocument(&doc.document, &doc.renderer, nullptr, true);
        auto* list = panel.findChild<QListWidget*>(QStringLiteral("thumbnailList"));
        ASSERT_NE(list, nullptr);
        const bool oneColumn = c.width < 250;
        ASSERT_EQ(list->visualItemRect(list->item(1)).left() == list->visualItemRect(list->item(0)).left(), oneColumn);
        for (int row : c.selected)
            list->item(row)->setSelected(true);
        reordered.clear();
        const QRect onto = list->visualItemRect(list->item(c.onto));
        const int sign = c.half == Before ? -1 : 1;
        const QPoint to = onto.center() + (oneColumn ? QPoint(0, sign * onto.height() / 4)
                                                     : QPoint(sign * onto.width() / 4, 0));
        const DragRun run = pointerDrag(list, list->visualItemRect(list->item(c.pressed)).center(), to);
        ASSERT_TRUE(run.dragged) << "onto " << c.onto;
        // The marker stands in the gap on the side of the picture the drop goes to.
        ASSERT_FALSE(run.marker.isNull()) << "onto " << c.onto;
        if (oneColumn) {
            EXPECT_LE(std::abs(run.marker.center().y() - (c.half == Before ? onto.top() : onto.bottom())), 4);
            EXPECT_EQ(run.marker.width(), onto.width());
        } else {
            EXPECT_LE(std::abs(run.marker.center().x() - (c.half == Before ? onto.left() : onto.right())), 4);
            EXPECT_EQ(run.marker.height(), onto.height());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reordered.isEmpty(); }, 10000)) << "onto " << c.onto;
        EXPECT_EQ(reordered.first().first().value<QList<int>>(), c.order) << "onto " << c.onto;
        EXPECT_EQ(rowPages(list), c.order) << "onto " << c.onto;
        EXPECT_FALSE(list->viewport()->findChild<QWidget*>(QStringLiteral("thumbnailDropMarker"))->isVisible());
    }

    // Released over empty space: the drag is refused there and nothing moves.
    panel.resize(300, 900);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, true);
    auto* list = panel.findChild<QListWidget*>(QStringLiteral("thumbnailList"));
    reordered.clear();
    const QPoint empty(list->viewport()->width() / 2, list->viewport()->height() - 5);
    ASSERT_FALSE(list->indexAt(empty).isValid());
    const DragRun run = pointerDrag(list, list->visualItemRect(list->item(1)).center(), empty);
    ASSERT_TRUE(run.dragged);
    EXPECT_TRUE(run.marker.isNull());
    QTest::qWait(0);
    EXPECT_TRUE(reordered.isEmpty());
    EXPECT_EQ(rowPages(list), (QList<int>{0, 1, 2, 3}));
}
