#pragma once

#include <QImage>
#include <QOpenGLVertexArrayObject>
#include <QRect>
#include <QSize>
#include <qopengl.h>

#include <vector>

class QOpenGLFunctions;
class QOpenGLShaderProgram;

// The page image as one mipmapped OpenGL texture (the mipmaps keep thin strokes at small
// zoom). A new image of the size the texture holds replaces only the rectangle in which it
// differs from the image sent before, and the mipmap levels are rebuilt over that rectangle
// alone: an edit of a markup changes a few thousand pixels of a twelve-million-pixel page,
// and sending the whole page again with its mipmap chain held the window up for tens of
// milliseconds. Levels are drawn by a shader, or for a small change patched on the
// processor side from copies of the levels and sent by rectangle; both use the integer
// filter of MipLevels.h, so a page updated in parts shows exactly what the same page sent
// whole shows.
//
// A new page image far larger than the view draws it is not sent whole at once: its levels
// are made on the processor (the same integer filter), and only those the drawn size needs
// are sent, coarsest first; the finer ones follow in slices of a bounded number of pixels
// per frame (refine), and only once the zoom needs them. Under a software OpenGL driver,
// sending a 4000-pixel image with its levels held a page flip up for 64-110 ms. The levels
// are taken ready-made when they came with the image (PageLevelStore), and the texture is
// made for no level finer than the one shown: the driver gives a texture the storage of
// its whole chain from its own first level.
//
// All calls need the owning widget's context current, except changedRect.
class PageTexture
{
public:
    PageTexture() = default;
    ~PageTexture();
    PageTexture(const PageTexture&) = delete;
    PageTexture& operator=(const PageTexture&) = delete;

    // Sends an image of four bytes per pixel in blue, green, red, alpha memory order. Returns
    // the rectangle of the image that was sent: the whole image when the texture held none
    // of its size, else the rectangle where it differs from the last image (empty when they
    // are equal), which an image marked as made from the last one names itself
    // (ImageChange.h).
    //
    // shownSize is the size in device pixels at which the page is drawn: levels finer than
    // it needs are left for refine(). An empty size sends every level at once.
    QRect upload(const QImage& image, QSize shownSize = {});

    // Gives the texture the storage of a page image of this size, for the levels a page
    // drawn at shownSize needs, ahead of the image: a view made anew waits for its page
    // to be read, and a new texture's storage is otherwise made in the frame that shows
    // the page. Nothing is done when the texture has that size.
    void reserve(QSize size, QSize shownSize);

    // Sends up to about budgetPixels more of the levels that a page drawn at shownSize
    // needs and the texture does not hold yet; returns whether some remain (the caller
    // draws another frame). Does nothing when none are missing.
    bool refine(QSize shownSize, qint64 budgetPixels);
    // A page drawn at shownSize needs levels finer than the texture holds, and refine()
    // can send them.
    bool lacksLevels(QSize shownSize) const
    {
        return m_texture && m_base > levelNeeded(shownSize) && !m_held.isNull();
    }

    // The finest level the texture holds and samples (0: the full image).
    int baseLevel() const { return m_base; }
    // Pixels sent to the texture since it was made, over all uploads and slices.
    qint64 pixelsSent() const { return m_pixelsSent; }
    // Times the texture's storage was made anew since this object was made.
    int allocations() const { return m_allocations; }
    // Sets of levels taken as made where the image was made, instead of made here.
    int levelSetsTaken() const { return m_levelSetsTaken; }
    // The finest level that a page drawn at shownSize samples.
    int levelNeeded(QSize shownSize) const;
    // At most this many pixels go in the levels a new large image is first shown with.
    static constexpr qint64 kFirstShowPixels = qint64(2) << 20;

    // The texture name, 0 before the first upload.
    GLuint id() const { return m_texture; }
    QSize size() const { return m_size; }

    // Lets go of the image kept for the next comparison (the page is left behind); the
    // next upload sends a whole image. Needs no context.
    void forgetImage()
    {
        m_held = QImage();
        m_levelCopies.clear();
        m_copiesExact = false;
    }

    // Lets go of the processor's copies of the levels (a third of the image's memory); they
    // are made again from the image when finer levels or a patch need them. Needs no context.
    void dropLevelCopies()
    {
        m_levelCopies.clear();
        m_copiesExact = false;
    }

    // Deletes the GL objects and forgets the image; the next upload sends a whole image.
    void release();

    // The smallest rectangle holding every pixel in which the two images differ; the whole
    // of after when their sizes or formats differ or before is null; empty when they are equal.
    // Bytes past the width of a row (row padding) do not count. With enoughPixels above 0,
    // the search stops as soon as the rectangle is known to hold more than that many pixels,
    // and the whole of after is returned.
    static QRect changedRect(const QImage& before, const QImage& after, qint64 enoughPixels = 0);

private:
    void allocate(QOpenGLFunctions& gl, QSize size);
    void makeTexture(QOpenGLFunctions& gl, int finest);
    bool ensureMipProgram();
    void buildMipmaps(QOpenGLFunctions& gl, QRect changed);
    bool patchLevels(QOpenGLFunctions& gl, const QRect& changed);
    bool readLevels(QOpenGLFunctions& gl);
    QSize levelSize(int level) const;
    // The pixels and row length of a level as the processor holds it; null when it does not.
    const uint8_t* levelBits(int level, qsizetype* stride) const;
    // Makes every level below the first from m_held on the processor, in bands spread over
    // idle pool threads, or takes those made with the image (PageLevelStore).
    bool makeLevelCopies();
    // Rewrites the processor's levels over the part of each that reads rect of level 0.
    void patchLevelCopies(const QRect& changed);
    void sendLevelRect(QOpenGLFunctions& gl, int level, const QRect& rect);
    void setBase(QOpenGLFunctions& gl, int level);
    void defineLevelsFrom(QOpenGLFunctions& gl, int level);
    void showReduced(QOpenGLFunctions& gl, int need);
    int firstShownLevel(int need) const;

    GLuint m_texture = 0;
    QSize m_size;
    int m_levels = 0;
    // The image level 0 holds, kept to find what the next one changes; shares its pixels
    // with the view's last image, so it costs no memory of its own.
    QImage m_held;
    // Copies of the levels below the first as the texture holds them, made when a small
    // change first comes (about a third of the page image's memory) and patched with it;
    // empty when the levels were last built on the graphics side.
    std::vector<QImage> m_levelCopies;
    // The copies were made on the processor from m_held (not read back from levels the
    // driver built), so they hold exactly what the integer filter gives.
    bool m_copiesExact = false;
    // The finest level sent whole and sampled; the rows of the level above it sent so far.
    int m_base = 0;
    int m_refineRows = 0;
    // The finest level given storage so far (the level count when none is).
    int m_definedFrom = 0;
    // The finest level the texture can hold: its own level 0 (makeTexture).
    int m_finest = 0;
    qint64 m_pixelsSent = 0;
    int m_levelSetsTaken = 0;
    int m_allocations = 0;

    QOpenGLShaderProgram* m_mipProgram = nullptr;
    bool m_mipProgramTried = false;
    QOpenGLVertexArrayObject m_mipVao;
    GLuint m_framebuffer = 0;
};
