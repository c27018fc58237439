// Which page images the single-page view accepts, and what a page switch forgets.
// Logic only: the widget is never shown, so nothing is drawn.
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "MipLevels.h"
#include "PageTexture.h"
#include "PdfGpuView.h"
#include "QtPrinters.h"
#include "ViewTestSupport.h"

using namespace viewtest;

namespace {

// Drives a PdfGpuView through its setters and reads the outcome from its getters and from the log
// lines it writes when it takes or refuses an image. The fixture gives each test a fresh view, so
// page, zoom, pan and last accepted width carry over only between calls of one test, and the order
// of those calls is part of what is tested. The later tests leave the widget aside: they check the
// rectangle PageTexture finds between two images, then the miplevels filter, patched over a
// rectangle, on small known values, and against a plain reference written in the test.
class GpuViewState : public ::testing::Test
{
protected:
    // The size enters the expected geometry: the widget centre is (200, 150), which the centring
    // test uses, and a page at 200 % has to overflow 400 x 300 for the reveal test to mean
    // anything.
    void SetUp() override { view.resize(400, 300); }

    // The timer is reached by its object name, so that name is part of what the tests need.
    // findChild gives null when no child matches, and the callers use the result at once.
    QTimer* regionTimer() { return view.findChild<QTimer*>(QStringLiteral("regionTimer")); }

    PdfGpuView view;
};

AnnotVisual squareVisual(int page)
{
    // Only the page index varies. The tests look at how many overlays the view holds, so the rest
    // just has to make a plausible visual.
    AnnotVisual v;
    v.pageIndex = page;
    v.subtype = 5;
    v.rect = QRectF(10, 10, 20, 20);
    return v;
}

}  // namespace

TEST_F(GpuViewState, NewViewIsInWelcomeStateAndBeginLoadingMovesToLoading)
{
    EXPECT_FALSE(view.hasImage());
    EXPECT_FALSE(view.isLoading());
    // Later tests build on this start: a region image passed with scale 1.0 matches a view whose
    // zoom was never set.
    EXPECT_EQ(view.zoom(), 1.0);
    EXPECT_EQ(view.currentPage(), 0);
    view.beginLoading();
    EXPECT_TRUE(view.isLoading());
    EXPECT_FALSE(view.hasImage());
}

TEST_F(GpuViewState, FullImageOfShownPageRefusedBelowNinetyPercentOfLastWidth)
{
    struct Case { int secondWidth; bool accepted; };
    // 90 % of 4000 is 3600, and the limit itself is accepted: 3599 is refused, 3600 taken. Wider
    // images, such as 4400, pass as well.
    for (const Case c : {Case{3500, false}, Case{3599, false}, Case{3600, true}, Case{3700, true}, Case{4400, true}}) {
        SCOPED_TRACE(c.secondWidth);
        // A new view for each case, since an accepted image would become the width the next one is
        // measured against.
        PdfGpuView v;
        v.setPage(2, solidImage(4000, 100, Qt::red), 612, 792);
        // Capturing starts after the first setPage, because accepting that image logs the same
        // "setPage idx= 2" line that is looked for below.
        ViewLogCapture log;
        const QImage second = solidImage(c.secondWidth, 100, Qt::blue);
        v.setPage(2, second, 612, 792);
        EXPECT_EQ(log.has(QStringLiteral("[GpuView] setPage SKIP lowres page= 2 newW= %1 lastW= 4000 lastPage= 2")
                              .arg(c.secondWidth)),
                  !c.accepted);
        EXPECT_EQ(log.has(QStringLiteral("[GpuView] setPage idx= 2")), c.accepted);
    }
}

TEST_F(GpuViewState, SameImageTwiceIsRefusedAsDuplicate)
{
    // Both calls pass the same QImage and so the same cacheKey. Size and page alone do not make a
    // duplicate: another image of equal size is taken as a re-render, as the memory cache test
    // below relies on.
    const QImage image = solidImage(300, 400, Qt::red);
    view.setPage(1, image, 300, 400);
    ViewLogCapture log;
    view.setPage(1, image, 300, 400);
    // Exactly one line: the duplicate is turned away before anything else is logged.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("[GpuView] setPage skip duplicate cacheKey page= 1 key=")))
        << log.lines()[0].toStdString();
}

TEST_F(GpuViewState, MissingPageSizeIsTakenFromTheImage)
{
    ViewLogCapture log;
    // One missing side is enough to drop both: the given height of 792 is replaced by the image's
    // 240 as well.
    view.setPage(0, solidImage(320, 240, Qt::red), 0, 792);
    EXPECT_EQ(view.pageSizePt(), QSizeF(320, 240));
    EXPECT_TRUE(log.has(QStringLiteral("[GpuView] auto-fix pageSizePt from image page= 0")));

    PdfGpuView partialView;
    // The negative sides leave the page without a usable size, so the partial image has to supply
    // one.
    partialView.setPendingPage(0, -1, -1);
    log.clear();
    partialView.showPartial(0, solidImage(200, 100, Qt::red), 0.5);
    // The pixel size is divided by the render scale: 200 / 0.5 = 400 and 100 / 0.5 = 200.
    EXPECT_EQ(partialView.pageSizePt(), QSizeF(400, 200));
    EXPECT_TRUE(log.has(QStringLiteral(
        "[GpuView] WARN fallback pageSizePt from PIXEL size (wrong unit!) page= 0 from img QSize(200, 100) scale= 0.5")));
}

TEST_F(GpuViewState, PartialImagesAreRefusedForOtherPagesNullOrNotWider)
{
    // Makes page 3 the current one before any image exists; partial images are matched against
    // this page.
    view.setPendingPage(3, 612, 792);
    ViewLogCapture log;
    view.showPartial(4, solidImage(100, 100, Qt::red), 0.2);
    view.showPartial(3, QImage(), 0.2);
    EXPECT_FALSE(view.hasImage());
    EXPECT_TRUE(log.has(QStringLiteral("[GpuView] showPartial SKIP wrong page= 4 current= 3")));
    EXPECT_TRUE(log.has(QStringLiteral("[GpuView] showPartial SKIP null image page= 3")));

    view.showPartial(3, solidImage(200, 260, Qt::red), 0.3);
    EXPECT_TRUE(view.hasImage());
    EXPECT_TRUE(view.isLoading()) << "the loading caption stays until the full image";
    log.clear();
    // A partial image has to be wider than the last one, so 200 after 200 is refused. The 90 %
    // allowance of full images does not apply here.
    view.showPartial(3, solidImage(200, 260, Qt::blue), 0.3);
    EXPECT_TRUE(log.has(QStringLiteral("[GpuView] showPartial SKIP lowres page= 3 newW= 200 lastW= 200")));

    // Only the full image ends the loading state that setPendingPage began.
    view.setPage(3, solidImage(4000, 5000, Qt::red), 612, 792);
    EXPECT_FALSE(view.isLoading());
}

TEST_F(GpuViewState, ReloadedDocumentAcceptsNarrowerImageOfShownPage)
{
    view.setPage(0, solidImage(4000, 100, Qt::red), 612, 792);
    // The scale equals the untouched zoom of 1.0; with another scale the region would be refused
    // and the check after the reload would prove nothing.
    view.setRegionImage(0, QRect(0, 0, 10, 10), solidImage(10, 10, Qt::red), 1.0);
    ASSERT_TRUE(view.hasRegionImage());
    view.addPendingShape(PendingShape{});
    view.documentReloaded();
    EXPECT_FALSE(view.hasRegionImage());
    EXPECT_TRUE(view.pendingShapes().isEmpty());
    EXPECT_TRUE(view.hasImage()) << "the old image stays until the new one arrives";
    EXPECT_TRUE(regionTimer()->isActive());

    ViewLogCapture log;
    // Half the width of the 4000 pixel image, far under the 3600 needed on the same page. It is
    // taken only because documentReloaded() forgot the last width.
    view.setPage(0, solidImage(2000, 100, Qt::blue), 612, 792);
    EXPECT_FALSE(log.has(QStringLiteral("[GpuView] setPage SKIP")));
    EXPECT_TRUE(log.has(QStringLiteral("[GpuView] setPage idx= 0")));
}

TEST_F(GpuViewState, PendingPageForShownPageAndSizeChangesNothing)
{
    view.setPage(0, solidImage(100, 100, Qt::red), 612, 792);
    // The highlights are here to reveal a reset: a page change clears them, so finding them after
    // the repeated call shows that it really did nothing.
    view.setSearchHighlights({QRectF(1, 1, 5, 5)});
    ViewLogCapture log;
    view.setPendingPage(0, 612, 792);
    EXPECT_TRUE(log.has(QStringLiteral("[GpuView] setPendingPage SKIP same page= 0 size= QSizeF(612, 792)")));
    EXPECT_TRUE(view.hasImage());
    EXPECT_EQ(view.searchRects().size(), 1);

    // Same page with its sides swapped: this is neither the skip above nor a page switch, so the
    // size changes while the image stays.
    view.setPendingPage(0, 792, 612);
    EXPECT_EQ(view.pageSizePt(), QSizeF(792, 612));
    EXPECT_TRUE(view.hasImage()) << "a new size of the same page keeps the image";
}

TEST_F(GpuViewState, SwitchingPageForgetsEverythingOfTheOldPage)
{
    view.setPage(0, solidImage(100, 100, Qt::red), 612, 792);
    // The pointer at (10, 10) is far from the widget centre (200, 150), so keeping the point under
    // it fixed has to move the page.
    wheel(&view, QPointF(10, 10), 120, Qt::ControlModifier);  // zooms about a corner: pans
    ASSERT_NE(view.pan(), QPointF(0, 0));
    // Back to 1.0 before the region is set: the region's scale has to match the zoom, and a later
    // setZoom would drop the region again.
    view.setZoom(1.0);
    view.setOverlayVisuals({squareVisual(0)});
    view.setSearchHighlights({QRectF(1, 1, 5, 5)}, 0);
    view.setSelectedAnnotRect(QRectF(1, 1, 5, 5));
    view.addPendingShape(PendingShape{});
    view.setRegionImage(0, QRect(0, 0, 10, 10), solidImage(10, 10, Qt::red), 1.0);
    ASSERT_TRUE(view.hasRegionImage());
    view.setPlaceholder(solidImage(10, 10, Qt::gray));

    ViewLogCapture log;
    view.setPendingPage(1, 612, 792);
    EXPECT_FALSE(view.hasImage());
    EXPECT_TRUE(view.isLoading());
    EXPECT_EQ(view.pan(), QPointF(0, 0));
    EXPECT_TRUE(view.overlayVisuals().isEmpty());
    EXPECT_TRUE(view.searchRects().isEmpty());
    // The first highlight was the current hit, index 0; -1 stands for no hit.
    EXPECT_EQ(view.currentHit(), -1);
    EXPECT_FALSE(view.hasSelectedAnnot());
    EXPECT_TRUE(view.pendingShapes().isEmpty());
    EXPECT_FALSE(view.hasRegionImage());
    EXPECT_TRUE(log.has(QStringLiteral("[find] highlights cleared (page change 0 → 1 )")));

    // The old page's acceptance state is gone too: a narrow image of page 1 is taken.
    view.setPage(1, solidImage(50, 50, Qt::blue), 612, 792);
    // 50 pixels is only half of the old page's 100, so a last width carried over to page 1 would
    // have refused it.
    EXPECT_TRUE(view.hasImage());
}

TEST_F(GpuViewState, PageFromMemoryCacheOnAnotherPageDropsPendingShapesAndOverlays)
{
    view.setPage(3, solidImage(100, 100, Qt::red), 612, 792);
    view.addPendingShape(PendingShape{});
    view.setOverlayVisuals({squareVisual(3)});
    view.setSearchHighlights({QRectF(1, 1, 5, 5)});

    // Same page again (a re-render): the new image shows the edit, so the pending shape
    // that stood in for it goes; the overlays stay.
    view.setPage(3, solidImage(100, 100, Qt::blue), 612, 792);
    EXPECT_TRUE(view.pendingShapes().isEmpty());
    EXPECT_EQ(view.overlayVisuals().size(), 1);
    // Put back because the re-render just removed it; otherwise the check after the switch to page
    // 4 would pass without testing anything.
    view.addPendingShape(PendingShape{});

    // No setPendingPage comes first, so setPage itself has to notice the new page and clear what
    // belonged to the old one.
    view.setPage(4, solidImage(100, 100, Qt::blue), 612, 792);
    EXPECT_TRUE(view.pendingShapes().isEmpty());
    EXPECT_TRUE(view.overlayVisuals().isEmpty());
    EXPECT_TRUE(view.searchRects().isEmpty());
    EXPECT_TRUE(regionTimer()->isActive()) << "a fresh start asks for the region";
}

TEST_F(GpuViewState, NullFullImageLeavesNeitherImageNorLoading)
{
    view.setPendingPage(0, 612, 792);
    // A null image still counts as the answer to the pending page: the loading state ends instead
    // of staying up with nothing to follow.
    view.setPage(0, QImage(), 612, 792);
    EXPECT_FALSE(view.hasImage());
    EXPECT_FALSE(view.isLoading());
}

TEST_F(GpuViewState, ZoomIsClampedAndDropsTheRegion)
{
    struct Case { double in, out; };
    // The range is 0.1 to 10 with both ends allowed: 25 becomes 10, while 0 and -3 become 0.1.
    for (const Case c : {Case{25, 10}, Case{0, 0.1}, Case{-3, 0.1}, Case{2.5, 2.5}, Case{10, 10}}) {
        view.setZoom(c.in);
        EXPECT_EQ(view.zoom(), c.out) << c.in;
    }
    view.setPage(0, solidImage(100, 100, Qt::red), 612, 792);
    view.setZoom(2.0);
    view.setRegionImage(0, QRect(0, 0, 10, 10), solidImage(10, 10, Qt::red), 2.0);
    ASSERT_TRUE(view.hasRegionImage());
    // The zoom is already 2.0, yet the region goes and the timer runs: setting an equal zoom is
    // not skipped.
    view.setZoom(2.0);
    EXPECT_FALSE(view.hasRegionImage());
    EXPECT_TRUE(regionTimer()->isActive());
}

TEST_F(GpuViewState, RegionImageAcceptedOnlyForShownPageAtCurrentZoom)
{
    view.setPage(2, solidImage(100, 100, Qt::red), 612, 792);
    view.setZoom(2.0);
    const QImage region = solidImage(10, 10, Qt::green);
    // Scales are compared with a tolerance, not for equality: 2e-6 away is refused here and 1e-7
    // away is accepted below, so the limit lies between them. The refused calls each have a single
    // thing wrong: scale, page or image.
    view.setRegionImage(2, QRect(0, 0, 10, 10), region, 2.0 + 2e-6);
    EXPECT_FALSE(view.hasRegionImage());
    view.setRegionImage(1, QRect(0, 0, 10, 10), region, 2.0);
    EXPECT_FALSE(view.hasRegionImage());
    view.setRegionImage(2, QRect(0, 0, 10, 10), QImage(), 2.0);
    EXPECT_FALSE(view.hasRegionImage());
    view.setRegionImage(2, QRect(0, 0, 10, 10), region, 2.0 + 1e-7);
    EXPECT_TRUE(view.hasRegionImage());

    view.invalidateTiles();
    EXPECT_TRUE(view.hasRegionImage()) << "kept until the next region replaces it";
    view.invalidateRegion();
    EXPECT_FALSE(view.hasRegionImage());
}

TEST_F(GpuViewState, CenterOnPutsTheRectangleCentreAtTheWidgetCentre)
{
    view.setPage(0, solidImage(100, 100, Qt::red), 600, 800);
    view.setZoom(2.0);
    view.centerOn(QRectF(100, 100, 50, 20));
    // Pan is the offset from a page centred in the widget. The page centre is (300, 400) and the
    // rectangle's is (125, 110), so at zoom 2 the pan is (300 - 125) * 2 = 350 and (400 - 110) * 2
    // = 580.
    EXPECT_EQ(view.pan(), QPointF(600 - 125 * 2, 800 - 110 * 2));
    EXPECT_EQ(view.pageToWidget(QPointF(125, 110)), QPointF(200, 150));
}

TEST_F(GpuViewState, ARevealedRectangleIsInViewWhenItsPageComesAndStaysWhenItsImageArrives)
{
    // At 200 % a 612 x 792 page is four times the view's 400 x 300 in each direction.
    view.setZoom(2.0);
    view.setPage(0, solidImage(40, 52, Qt::white), 612, 792);
    // Out of view while the pan is zero: the centred page starts at (-412, -642), which puts this
    // rectangle at x 388 to 508 and y -562 to -534, above the view and past its right edge.
    const QRectF nearTop(400, 40, 60, 14);
    const auto inView = [&](const QRectF& r) {
        return QRectF(view.rect()).contains(QRectF(view.pageToWidget(r.topLeft()), view.pageToWidget(r.bottomRight())));
    };
    // The page covers the view: no background beside the page's edge near the rectangle.
    const auto covered = [&] {
        // Plain centring would fail this: bringing the rectangle's middle, y 47, to the widget
        // centre puts the page's top edge at 150 - 94 = 56, with background above it. The reveal
        // has to stop at the page's edge.
        return QRectF(view.pageToWidget({0, 0}), view.pageToWidget({612, 792})).contains(QRectF(view.rect()));
    };

    struct Case {
        const char* name;
        std::function<void()> show;   // the window showing page 3
    };
    // The two ways a page can come: announced first with its image to follow, or with its image at
    // once. The request has to be honoured by both.
    const Case cases[] = {
        {"pending page", [&] { view.setPendingPage(3, 612, 792); }},
        {"page from the memory cache", [&] { view.setPage(3, solidImage(40, 52, Qt::white), 612, 792); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns to page 0 so that page 3 arrives as a real page change in each case, with the
        // pan back at zero.
        view.setPage(0, solidImage(40, 52, Qt::white), 612, 792);
        // Asked for before the view shows the page: the window may hold the old page up
        // until the new one is read from the disk cache.
        view.revealRect(3, nearTop);
        EXPECT_EQ(view.pan(), QPointF(0, 0)) << "page 0 stays as it was";
        c.show();
        EXPECT_TRUE(inView(nearTop));
        EXPECT_TRUE(covered());
        // A second image for the page already shown must leave the pan alone; resetting it here
        // would undo the reveal.
        view.setPage(3, solidImage(400, 520, Qt::white), 612, 792);
        EXPECT_TRUE(inView(nearTop)) << "after the image arrived";
    }
    // Another page shown first: the request is forgotten.
    view.revealRect(5, nearTop);
    // Page 4 uses up the request for page 5, so page 5 then opens centred, with no pan.
    view.setPendingPage(4, 612, 792);
    view.setPendingPage(5, 612, 792);
    EXPECT_EQ(view.pan(), QPointF(0, 0));
    // On the page shown, at once; a rectangle already in view moves nothing.
    view.revealRect(5, nearTop);
    EXPECT_TRUE(inView(nearTop));
    const QPointF pan = view.pan();
    // At zoom 2 the rectangle moves by 40 pixels left and 8 down and is still inside the view, so
    // an unchanged pan is expected, not a new centring.
    view.revealRect(5, nearTop.translated(-20, 4));
    EXPECT_EQ(view.pan(), pan);
}

TEST_F(GpuViewState, SetToolClearsSelectionAndSetsCursor)
{
    view.setSelectedAnnotRect(QRectF(1, 1, 2, 2));
    view.setTool(4);
    EXPECT_FALSE(view.hasSelectedAnnot());
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    // Tool 0 has to set the arrow itself, or the cross of tool 4 would stay.
    view.setTool(0);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST(PageTextureChanges, RectangleHoldsEveryChangedPixelAndNothingMore)
{
    // The format is fixed because a difference in format alone makes the whole image count as
    // changed, as one case below checks.
    const QImage base = solidImage(40, 30, Qt::white, QImage::Format_ARGB32);
    const auto edited = [&](std::initializer_list<QPoint> pixels) {
        // Each edit works on its own copy, so base stays white for the other cases.
        QImage image = base.copy();
        for (const QPoint& p : pixels)
            image.setPixel(p, qRgb(10, 20, 30));
        return image;
    };
    // Rows padded past their width: bytes beyond the last pixel are no part of the picture.
    std::vector<uchar> paddedA(44 * 4 * 30, 0xff), paddedB(44 * 4 * 30, 0xff);
    for (int y = 0; y < 30; ++y)
        paddedB[size_t(y) * 44 * 4 + 40 * 4] = 0;
    // These images use the vectors' memory without copying it, so the vectors have to outlive them
    // and the cases that hold them.
    const QImage padA(paddedA.data(), 40, 30, 44 * 4, QImage::Format_ARGB32);
    const QImage padB(paddedB.data(), 40, 30, 44 * 4, QImage::Format_ARGB32);

    struct Case {
        const char* name;
        QImage before;
        QImage after;
        QRect expected;
        qint64 enoughPixels = 0;   // the search stops past this many pixels (0: never)
    };
    // An empty rectangle means no change, and the full rectangle means the image cannot be
    // patched. For the limit, (12, 9) and (14, 11) span 3 x 3 = 9 pixels, which is not past 9,
    // while (5, 20) and (30, 3) span 26 x 18 = 468, past 100.
    const Case cases[] = {
        {"same image", base, base, QRect()},
        {"equal copy", base, base.copy(), QRect()},
        {"first pixel", base, edited({{0, 0}}), QRect(0, 0, 1, 1)},
        {"last pixel", base, edited({{39, 29}}), QRect(39, 29, 1, 1)},
        {"spread pixels", base, edited({{5, 20}, {30, 3}, {12, 9}}), QRect(QPoint(5, 3), QPoint(30, 20))},
        {"row padding only", padA, padB, QRect()},
        {"nothing before", QImage(), base, base.rect()},
        {"other size", solidImage(40, 31, Qt::white, QImage::Format_ARGB32), base, base.rect()},
        {"other format", base.convertToFormat(QImage::Format_RGB32), base, base.rect()},
        // A change larger than is patched stops the search: another page goes whole.
        {"within enough", base, edited({{12, 9}, {14, 11}}), QRect(12, 9, 3, 3), 9},
        {"past enough", base, edited({{5, 20}, {30, 3}}), base.rect(), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageTexture::changedRect(c.before, c.after, c.enoughPixels), c.expected);
    }
}

namespace {

// Every level below an image, made whole.
std::vector<QImage> levelsOf(const QImage& image)
{
    std::vector<QImage> levels;
    const QImage* above = &image;
    // count() includes the image itself as level 0, so the result holds one entry fewer and
    // levels[0] is level 1.
    for (int level = 1; level < miplevels::count(image.size()); ++level) {
        QImage below(miplevels::next(above->size()), QImage::Format_ARGB32);
        miplevels::downsample(above->constBits(), above->bytesPerLine(), above->size(), below.bits(),
                              below.bytesPerLine(), below.rect());
        levels.push_back(below);
        // Set again after each push_back, which may move the stored images; the old pointer is not
        // used past that point.
        above = &levels.back();
    }
    return levels;
}

}  // namespace

TEST(MipLevelFilter, PatchingTheLevelsOverAChangedRectangleGivesTheLevelsOfTheWholeImage)
{
    struct Case {
        QSize size;
        QRect changed;
    };
    // Even and odd sides, changes at the edges and in the middle, a one-pixel-wide page.
    const Case cases[] = {{{64, 48}, {20, 10, 7, 5}},  {{37, 29}, {0, 0, 3, 2}},  {{37, 29}, {36, 28, 1, 1}},
                          {{33, 64}, {10, 30, 12, 1}}, {{1, 7}, {0, 3, 1, 1}},    {{255, 3}, {100, 0, 50, 3}}};
    // A fixed seed gives the same pixels on each run, so a failing case can be repeated.
    QRandomGenerator random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(qtDebugString(c.size) + " " + qtDebugString(c.changed));
        QImage before(c.size, QImage::Format_ARGB32);
        // Noise rather than a flat colour: a texel left stale or sampled from the wrong place then
        // almost surely differs.
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                before.setPixel(x, y, random.generate());
        QImage after = before.copy();
        // QRect's bottom() and right() are the last row and column inside it, hence <=.
        for (int y = c.changed.top(); y <= c.changed.bottom(); ++y)
            for (int x = c.changed.left(); x <= c.changed.right(); ++x)
                after.setPixel(x, y, random.generate());

        // Starts from the old image's levels, so a texel the patch misses keeps its old value and
        // shows up in the comparison.
        std::vector<QImage> patched = levelsOf(before);
        const QImage* above = &after;
        QRect rect = c.changed;
        for (QImage& below : patched) {
            // The rectangle moves down one level at a time: what changed in the level above gives
            // what to remake in this one. It has to be mapped before downsample, which takes its
            // rectangle in the lower level's pixels. One that is too small leaves stale texels;
            // one larger than needed gives the same result.
            rect = miplevels::affectedBelow(rect, below.size());
            miplevels::downsample(above->constBits(), above->bytesPerLine(), above->size(), below.bits(),
                                  below.bytesPerLine(), rect);
            // The next level is made from this patched one, so the change travels down through all
            // of them.
            above = &below;
        }
        const std::vector<QImage> whole = levelsOf(after);
        ASSERT_EQ(patched.size(), whole.size());
        for (size_t level = 0; level < whole.size(); ++level)
            EXPECT_EQ(patched[level], whole[level]) << "level " << level + 1;
    }
}

TEST(MipLevelFilter, EvenSidesAverageAndOddSidesKeepTheirCentre)
{
    const auto below = [](const QImage& image) {
        QImage level(miplevels::next(image.size()), QImage::Format_ARGB32);
        miplevels::downsample(image.constBits(), image.bytesPerLine(), image.size(), level.bits(),
                              level.bytesPerLine(), level.rect());
        return level;
    };
    // The channels try the rounding: red 101 / 4 = 25.25 gives 25, green 1 / 4 gives 0, and blue
    // 510 / 4 = 127.5 goes up to 128.
    QImage square(2, 2, QImage::Format_ARGB32);
    square.setPixel(0, 0, qRgba(10, 0, 255, 255));
    square.setPixel(1, 0, qRgba(20, 0, 255, 255));
    square.setPixel(0, 1, qRgba(30, 1, 0, 255));
    square.setPixel(1, 1, qRgba(41, 0, 0, 255));
    EXPECT_EQ(below(square).pixel(0, 0), qRgba(25, 0, 128, 255));   // rounded averages

    // Three texels down to one: the middle one, not a mix drifting to the left.
    QImage row(3, 1, QImage::Format_ARGB32);
    // The neighbours are black, so any weight given to them would darken the result.
    row.setPixel(0, 0, qRgba(0, 0, 0, 255));
    row.setPixel(1, 0, qRgba(200, 100, 50, 255));
    row.setPixel(2, 0, qRgba(0, 0, 0, 255));
    EXPECT_EQ(below(row).pixel(0, 0), qRgba(200, 100, 50, 255));

    // An odd side's samples spread evenly from its first texel to its last.
    EXPECT_EQ(miplevels::tap(0, 7, 3).first, 0);
    // Three samples over seven texels lie (7 - 1) / (3 - 1) = 3 apart, at 0, 3 and 6. The middle
    // one falls exactly on a texel, so its weight is 0, and the last stays inside the row.
    EXPECT_EQ(miplevels::tap(1, 7, 3).first, 3);
    EXPECT_EQ(miplevels::tap(1, 7, 3).weight, 0);
    EXPECT_EQ(miplevels::tap(2, 7, 3).second, 6);
}

TEST(MipLevelFilter, EverySideGivesTheBilinearSampleWrittenOutFromItsTaps)
{
    // The filter written out from its taps, one byte at a time, for every side; even sides
    // and odd ones each take a packed path that must give the same bytes.
    const auto reference = [](const QImage& above) {
        const QSize size = miplevels::next(above.size());
        QImage below(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            const miplevels::Tap ty = miplevels::tap(y, above.height(), size.height());
            for (int x = 0; x < size.width(); ++x) {
                const miplevels::Tap tx = miplevels::tap(x, above.width(), size.width());
                // All four bytes of a pixel are filtered alike, alpha included, so their order in
                // memory does not matter.
                for (int c = 0; c < 4; ++c) {
                    const auto texel = [&](int px, int py) { return int(above.constScanLine(py)[px * 4 + c]); };
                    // Weights are in 256ths and the row sums are left unrounded, at most 255 * 256
                    // = 65280.
                    const int upper = texel(tx.first, ty.first) * (256 - tx.weight) + texel(tx.second, ty.first) * tx.weight;
                    const int lower =
                        texel(tx.first, ty.second) * (256 - tx.weight) + texel(tx.second, ty.second) * tx.weight;
                    // Rounds once, at the end: the sum carries a factor of 256 * 256, and 32768 is
                    // half of that. With both weights 128, the values 10, 20 over 30, 41 give
                    // (3840 + 9088) * 128 + 32768 = 1687552, which shifts down to 25. Rounding
                    // each row first could give other bytes.
                    below.scanLine(y)[x * 4 + c] = uint8_t((upper * (256 - ty.weight) + lower * ty.weight + 32768) >> 16);
                }
            }
        }
        return below;
    };
    QRandomGenerator random(11);
    // Both sides even, both odd, and one of each in either direction, since the two directions
    // choose their path by their own side.
    for (const QSize size : {QSize(64, 48), QSize(2, 2), QSize(130, 66), QSize(64, 49), QSize(37, 48), QSize(37, 29),
                            QSize(3, 1), QSize(129, 130)}) {
        SCOPED_TRACE(qtDebugString(size));
        QImage image(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), size.width());
        QImage below(miplevels::next(size), QImage::Format_ARGB32);
        miplevels::downsample(image.constBits(), image.bytesPerLine(), size, below.bits(), below.bytesPerLine(),
                              below.rect());
        EXPECT_EQ(below, reference(image));
        // A band of rows and columns alone, as the levels are made in bands.
        if (below.width() < 3 || below.height() < 2)
            continue;
        QImage band = below.copy();
        // Wipes the copied result; otherwise a downsample that wrote nothing would still match.
        band.fill(Qt::black);
        // Starts away from the first row and column and stops short of the last column: a 32 x 24
        // level gives 30 x 12 pixels from (1, 1). The smallest level let through, 3 x 2, still
        // leaves one pixel.
        const QRect part(1, 1, below.width() - 2, below.height() / 2);
        // The target pointer is the start of the whole level, not of the band; the rectangle alone
        // says which pixels to write.
        miplevels::downsample(image.constBits(), image.bytesPerLine(), size, band.bits(), band.bytesPerLine(), part);
        EXPECT_EQ(band.copy(part), below.copy(part));
    }
}
