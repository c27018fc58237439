#pragma once

#include <QImage>
#include <QSize>

// A page image drawn far smaller than it is: smooth image drawing samples it bilinearly,
// two source pixels per step at most, so strokes thinner than the step come and go (a
// "4" loses its stem, underscores vanish). This keeps one copy of the image halved as
// often as needed to be less than twice the drawn size, the mipmap level a GPU would
// pick, made by area averaging so every stroke contributes.
//
// The copy is made on a pool thread (reduce()), never by the paint pass: halving a
// full-quality page image copies and converts tens of megabytes, which held the GUI
// thread for hundreds of milliseconds per zoom step with a few pages in view. Until it
// arrives the page is drawn from what is held. The object itself is GUI thread only.
class ReducedPageImage
{
public:
    // What a pool thread needs to make the copy for a level.
    struct Job {
        QImage from;            // the source, or a finer copy of it already held
        int halvings = 0;       // steps from `from` to the level
        qint64 sourceKey = 0;   // the source's cacheKey()
        int level = 0;
    };

    // The image to draw source from at the target size now, never made here: source
    // itself when it is less than twice the target in a dimension, else the copy held for
    // that source (at the level needed, or at another one until that arrives), else
    // source.
    const QImage& toDraw(const QImage& source, QSize target) const;
    // Whether the copy for the target's level is still to be made.
    bool needsCopy(const QImage& source, QSize target) const;
    // The work that makes it: halving the copy held when that one is larger than needed
    // (a zoom-out by steps halves what it has), else the source.
    Job jobFor(const QImage& source, QSize target) const;
    // Takes a copy a job made; ignored unless source is still the image it was made from.
    void adopt(const QImage& source, const Job& job, QImage reduced);

    // The level of the copy held for source; 0 when none is.
    int levelHeld(const QImage& source) const;
    // Bytes of the reduced copy held.
    qint64 bytes() const { return m_reduced.sizeInBytes(); }

    // How many halvings a source of the given size needs for the target.
    static int levelFor(QSize source, QSize target);
    // Halves from `halvings` times by 2 x 2 area averaging, in the format the painter
    // blends fastest. Runs on any thread (a pool thread in the view); logs its time.
    static QImage reduce(QImage from, int halvings);

private:
    qint64 m_sourceKey = 0;
    int m_level = 0;
    QImage m_reduced;
};
