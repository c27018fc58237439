#include "PageTexture.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <algorithm>
#include <cstring>

#include "ImageChange.h"

namespace {

// One triangle that covers the whole viewport, made from the vertex number alone.
const char* const kMipVertexShader = R"(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Each pixel of a level is a bilinear sample of the level above (the only level the
// texture's base and maximum leave visible) at the pixel's centre in texture coordinates:
// the box filter of two by two texels where a side is even, and for an odd side the
// sample that keeps each texel where the sampler expects it, so that the levels of a page
// with odd sides do not drift towards its top-left corner.
const char* const kMipFragmentShader = R"(#version 330 core
uniform sampler2D u_src;
out vec4 fragColor;
void main()
{
    vec2 dstSize = vec2(max(textureSize(u_src, 0) / 2, ivec2(1)));
    fragColor = textureLod(u_src, gl_FragCoord.xy / dstSize, 0.0);
}
)";

int levelCount(QSize size)
{
    int levels = 1;
    for (int side = std::max(size.width(), size.height()); side > 1; side /= 2)
        ++levels;
    return levels;
}

QSize nextLevel(QSize size)
{
    return {std::max(1, size.width() / 2), std::max(1, size.height() / 2)};
}

// The pixels of the next level that read any pixel of the rectangle. A level is at most
// half as large as the one above (rounded down), so the sample of pixel x lies between
// texels 2x + 1 and 2x + 2 of the level above and reads nothing outside 2x .. 2x + 2.
QRect nextLevelRect(const QRect& rect, QSize next)
{
    const auto first = [](int v) { return std::max(0, v / 2 - 1); };
    const auto last = [](int v, int size) { return std::min(v / 2, size - 1); };
    return QRect(QPoint(first(rect.left()), first(rect.top())),
                 QPoint(last(rect.right(), next.width()), last(rect.bottom(), next.height())));
}

bool pixelDiffers(const uchar* a, const uchar* b, int x, int bytesPerPixel)
{
    return std::memcmp(a + size_t(x) * bytesPerPixel, b + size_t(x) * bytesPerPixel, size_t(bytesPerPixel)) != 0;
}

}  // namespace

PageTexture::~PageTexture()
{
    // The GL objects go with release(), called with the context current; a program never
    // released still owes its memory.
    delete m_mipProgram;
}

QRect PageTexture::changedRect(const QImage& before, const QImage& after)
{
    if (after.isNull())
        return {};
    if (before.isNull() || before.size() != after.size() || before.format() != after.format()
        || after.depth() % 8 != 0)
        return after.rect();
    if (before.constBits() == after.constBits())
        return {};

    const int w = after.width();
    const int h = after.height();
    const int bytesPerPixel = after.depth() / 8;
    const size_t rowBytes = size_t(w) * size_t(bytesPerPixel);
    const auto rowDiffers = [&](int y) {
        return std::memcmp(before.constScanLine(y), after.constScanLine(y), rowBytes) != 0;
    };

    int top = 0;
    while (top < h && !rowDiffers(top))
        ++top;
    if (top == h)
        return {};
    int bottom = h - 1;
    while (!rowDiffers(bottom))
        --bottom;

    int left = w;
    int right = -1;
    for (int y = top; y <= bottom && (left > 0 || right < w - 1); ++y) {
        if (y != top && y != bottom && !rowDiffers(y))
            continue;
        const uchar* a = before.constScanLine(y);
        const uchar* b = after.constScanLine(y);
        for (int x = 0; x < left; ++x) {
            if (pixelDiffers(a, b, x, bytesPerPixel)) {
                left = x;
                break;
            }
        }
        for (int x = w - 1; x > right; --x) {
            if (pixelDiffers(a, b, x, bytesPerPixel)) {
                right = x;
                break;
            }
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect PageTexture::upload(const QImage& image)
{
    QOpenGLFunctions& gl = *QOpenGLContext::currentContext()->functions();
    QRect changed;
    if (m_texture && image.size() == m_size) {
        const auto marked = m_held.isNull() ? std::nullopt : imagechange::areaSince(image, m_held.cacheKey());
        changed = marked ? *marked : changedRect(m_held, image);
    } else {
        allocate(gl, image.size());
        changed = image.rect();
    }
    m_held = image;
    if (changed.isEmpty())
        return changed;

    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    // Rows are read in place from the image: the row length covers both the rectangle's
    // place in its row and any padding at the end of a row.
    const int rowLength = int(image.bytesPerLine() / 4);
    const bool customRow = rowLength != changed.width();
    if (customRow)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    const uchar* first = image.constBits() + qsizetype(changed.y()) * image.bytesPerLine() + changed.x() * 4;
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, changed.x(), changed.y(), changed.width(), changed.height(), GL_BGRA,
                       GL_UNSIGNED_BYTE, first);
    if (customRow)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    buildMipmaps(gl, changed);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return changed;
}

void PageTexture::allocate(QOpenGLFunctions& gl, QSize size)
{
    if (!m_texture)
        gl.glGenTextures(1, &m_texture);
    m_size = size;
    m_levels = levelCount(size);
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    // The page image is about 4000 pixels on its long side and usually drawn several
    // times smaller: sampled from level 0 alone, thin strokes of small text fall between
    // the samples and drop out. Mipmaps give every zoom a level of about its own size.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, m_levels - 1);
    QSize levelSize = size;
    for (int level = 0; level < m_levels; ++level) {
        gl.glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, levelSize.width(), levelSize.height(), 0, GL_BGRA,
                        GL_UNSIGNED_BYTE, nullptr);
        levelSize = nextLevel(levelSize);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    m_held = QImage();
}

bool PageTexture::ensureMipProgram()
{
    if (m_mipProgramTried)
        return m_mipProgram != nullptr;
    m_mipProgramTried = true;
    auto* program = new QOpenGLShaderProgram;
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kMipVertexShader)
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, kMipFragmentShader) || !program->link()) {
        qWarning().noquote() << "[GpuView] mipmap program failed, the driver builds the levels:" << program->log();
        delete program;
        return false;
    }
    program->bind();
    program->setUniformValue("u_src", 0);
    program->release();
    m_mipProgram = program;
    m_mipVao.create();
    return true;
}

// The texture is bound to GL_TEXTURE_2D.
void PageTexture::buildMipmaps(QOpenGLFunctions& gl, QRect changed)
{
    if (m_levels <= 1)
        return;
    if (!ensureMipProgram()) {
        gl.glGenerateMipmap(GL_TEXTURE_2D);
        return;
    }

    GLint viewport[4];
    gl.glGetIntegerv(GL_VIEWPORT, viewport);
    GLint previousFramebuffer = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    const bool blend = gl.glIsEnabled(GL_BLEND);
    const bool scissor = gl.glIsEnabled(GL_SCISSOR_TEST);

    if (!m_framebuffer)
        gl.glGenFramebuffers(1, &m_framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    m_mipProgram->bind();
    m_mipVao.bind();

    bool drawn = true;
    QSize src = m_size;
    QRect rect = changed;
    for (int level = 1; level < m_levels; ++level) {
        const QSize dst = nextLevel(src);
        rect = nextLevelRect(rect, dst);
        // Only the level read is visible to the sampler, so the level written is never
        // read in the same pass.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level - 1);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level - 1);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, level);
        if (level == 1 && gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            drawn = false;
            break;
        }
        gl.glViewport(0, 0, dst.width(), dst.height());
        gl.glScissor(rect.x(), rect.y(), rect.width(), rect.height());
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        src = dst;
    }
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);

    m_mipVao.release();
    m_mipProgram->release();
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, m_levels - 1);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (!scissor)
        gl.glDisable(GL_SCISSOR_TEST);
    if (blend)
        gl.glEnable(GL_BLEND);
    if (!drawn) {
        qWarning().noquote() << "[GpuView] texture levels cannot be drawn to, the driver builds them";
        delete m_mipProgram;
        m_mipProgram = nullptr;
        gl.glGenerateMipmap(GL_TEXTURE_2D);
    }
}

void PageTexture::release()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context) {
        QOpenGLFunctions& gl = *context->functions();
        if (m_texture)
            gl.glDeleteTextures(1, &m_texture);
        if (m_framebuffer)
            gl.glDeleteFramebuffers(1, &m_framebuffer);
    }
    m_texture = 0;
    m_framebuffer = 0;
    m_size = QSize();
    m_levels = 0;
    m_held = QImage();
    delete m_mipProgram;
    m_mipProgram = nullptr;
    m_mipProgramTried = false;
    m_mipVao.destroy();
}
