// The reduced copies the continuous view draws small pages from: which work makes the copy
// a size needs, and which copy is drawn while it is made.
#include <QImage>

#include <gtest/gtest.h>

#include "ReducedPageImage.h"

namespace {

// Each call fills a new image, so two results have equal pixels but different cache keys.
QImage page()
{
    QImage image(800, 1000, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// Makes the copy a job describes, as the view's pool thread does, and hands it over.
void make(ReducedPageImage& reduced, const QImage& source, QSize target)
{
    // The job carries the image to start from and the number of halvings, while adopt() is also
    // given the source the copy is meant for.
    const ReducedPageImage::Job job = reduced.jobFor(source, target);
    reduced.adopt(source, job, ReducedPageImage::reduce(job.from, job.halvings));
}

TEST(ReducedPageImage, AZoomOutHalvesTheCopyItHoldsAndAZoomInStartsFromTheSource)
{
    const QImage source = page();
    ReducedPageImage reduced;
    EXPECT_FALSE(reduced.needsCopy(source, QSize(500, 600))) << "drawn from the source itself";
    // Addresses are compared, since toDraw() must hand back the source itself and not an equal
    // copy.
    EXPECT_EQ(&reduced.toDraw(source, QSize(500, 600)), &source);

    // One halving of 800x1000 gives 400x500, which still covers 300x400; a second would give
    // 200x250, too small.
    ASSERT_TRUE(reduced.needsCopy(source, QSize(300, 400)));
    EXPECT_EQ(&reduced.toDraw(source, QSize(300, 400)), &source) << "nothing held yet";
    make(reduced, source, QSize(300, 400));
    EXPECT_EQ(reduced.levelHeld(source), 1);
    EXPECT_EQ(reduced.toDraw(source, QSize(300, 400)).size(), QSize(400, 500));

    struct Step {
        QSize target;
        int level;
        bool fromHeld;   // halving the copy held rather than the source
        int halvings;
    };
    // Each step starts from the copy the step before left. Level 1 is 400x500, so 90x110 takes two
    // halvings to 100x125 (level 3), and 40x50 one more to 50x62 (level 4). Going back to 300x400
    // needs more pixels than level 4 has, so the source is halved once.
    const Step steps[] = {
        {QSize(90, 110), 3, true, 2},
        {QSize(40, 50), 4, true, 1},
        {QSize(300, 400), 1, false, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.level);
        ASSERT_TRUE(reduced.needsCopy(source, s.target));
        const ReducedPageImage::Job job = reduced.jobFor(source, s.target);
        EXPECT_EQ(job.level, s.level);
        EXPECT_EQ(job.halvings, s.halvings);
        EXPECT_EQ(job.from.cacheKey() != source.cacheKey(), s.fromHeld);
        EXPECT_NE(&reduced.toDraw(source, s.target), &source) << "the copy held stands in meanwhile";
        reduced.adopt(source, job, ReducedPageImage::reduce(job.from, job.halvings));
        EXPECT_EQ(reduced.levelHeld(source), s.level);
        EXPECT_EQ(reduced.toDraw(source, s.target).width(), source.width() >> s.level);
    }
}

TEST(ReducedPageImage, ACopyOfAnImageReplacedMeanwhileIsNeverDrawn)
{
    const QImage first = page();
    ReducedPageImage reduced;
    const ReducedPageImage::Job job = reduced.jobFor(first, QSize(100, 120));
    // Same size and colour as the first image, so only its identity can tell that the job belongs
    // to another one.
    const QImage second = page();
    reduced.adopt(second, job, ReducedPageImage::reduce(job.from, job.halvings));
    // Level 0 means no copy is held for this image, so the source is drawn.
    EXPECT_EQ(reduced.levelHeld(second), 0);
    EXPECT_EQ(&reduced.toDraw(second, QSize(100, 120)), &second);

    make(reduced, second, QSize(100, 120));
    EXPECT_EQ(reduced.levelHeld(second), 3);
    EXPECT_EQ(reduced.levelHeld(first), 0) << "held for the other image only";
    EXPECT_EQ(&reduced.toDraw(first, QSize(100, 120)), &first);
}

}  // namespace
