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
    QRect upload(const QImage& image);

    // The texture name, 0 before the first upload.
    GLuint id() const { return m_texture; }
    QSize size() const { return m_size; }

    // Lets go of the image kept for the next comparison (the page is left behind); the
    // next upload sends a whole image. Needs no context.
    void forgetImage()
    {
        m_held = QImage();
        m_levelCopies.clear();
    }

    // Deletes the GL objects and forgets the image; the next upload sends a whole image.
    void release();

    // The smallest rectangle holding every pixel in which the two images differ; the whole
    // of after when their sizes or formats differ or before is null; empty when they are equal.
    // Bytes past the width of a row (row padding) do not count.
    static QRect changedRect(const QImage& before, const QImage& after);

private:
    void allocate(QOpenGLFunctions& gl, QSize size);
    bool ensureMipProgram();
    void buildMipmaps(QOpenGLFunctions& gl, QRect changed);
    bool patchLevels(QOpenGLFunctions& gl, const QRect& changed);
    bool readLevels(QOpenGLFunctions& gl);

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

    QOpenGLShaderProgram* m_mipProgram = nullptr;
    bool m_mipProgramTried = false;
    QOpenGLVertexArrayObject m_mipVao;
    GLuint m_framebuffer = 0;
};
