#pragma once

#include <QImage>
#include <QSize>

// A page image drawn far smaller than it is: smooth image drawing samples it bilinearly,
// two source pixels per step at most, so strokes thinner than the step come and go (a
// "4" loses its stem, underscores vanish). This keeps one copy of the image halved as
// often as needed to be less than twice the drawn size, the mipmap level a GPU would
// pick, made by area averaging so every stroke contributes.
class ReducedPageImage
{
public:
    // The image to draw source from at the target size: source itself when it is less
    // than twice the target in a dimension, else its reduced copy, made on first use and
    // kept until the source or the level needed changes.
    const QImage& forTarget(const QImage& source, QSize target);
    // Bytes of the reduced copy held.
    qint64 bytes() const { return m_reduced.sizeInBytes(); }

    // How many halvings a source of the given size needs for the target.
    static int levelFor(QSize source, QSize target);

private:
    qint64 m_sourceKey = 0;
    int m_level = 0;
    QImage m_reduced;
};
