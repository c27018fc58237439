#include "PageTexture.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <utility>

#include "ImageChange.h"
#include "MipLevels.h"
#include "PageLevelStore.h"
#include "TaskPool.h"

namespace {

// One triangle that covers the whole viewport, made from the vertex number alone.
const char* const kMipVertexShader = R"(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Each pixel of a level from the level above (the only level the texture's base and
// maximum leave visible), in integers: exactly the filter of MipLevels.cpp, so that levels
// patched on the processor side match levels built here.
const char* const kMipFragmentShader = R"(#version 330 core
uniform sampler2D u_src;
out vec4 fragColor;
// n / d for 0 <= n < 2^24 and d > 0, rounded down: divided as floats (the processor has no
// packed integer division), then corrected by one where the float quotient was off.
int quotient(int n, int d)
{
    int q = int(float(n) / float(d));
    q -= int(q * d > n);
    q += int((q + 1) * d <= n);
    return q;
}
ivec3 tapOf(int x, int src, int dst)
{
    if (src == 2 * dst)
        return ivec3(2 * x, 2 * x + 1, 128);
    if (src <= 1)
        return ivec3(0, 0, 0);
    int at = 512 * x + 128 + quotient(256 * (2 * x + 1) + dst, 2 * dst);
    int first = at >> 8;
    return ivec3(first, min(first + 1, src - 1), at & 255);
}
ivec4 texel(int x, int y)
{
    return ivec4(texelFetch(u_src, ivec2(x, y), 0) * 255.0 + 0.5);
}
void main()
{
    ivec2 srcSize = textureSize(u_src, 0);
    ivec2 dstSize = max(srcSize / 2, ivec2(1));
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec3 tx = tapOf(p.x, srcSize.x, dstSize.x);
    ivec3 ty = tapOf(p.y, srcSize.y, dstSize.y);
    ivec4 upper = texel(tx.x, ty.x) * (256 - tx.z) + texel(tx.y, ty.x) * tx.z;
    ivec4 lower = texel(tx.x, ty.y) * (256 - tx.z) + texel(tx.y, ty.y) * tx.z;
    fragColor = vec4((upper * (256 - ty.z) + lower * ty.z + 32768) >> 16) / 255.0;
}
)";

// A change of at most this share of the page (1 / n of its pixels) has its mipmap levels
// patched on the processor side: drawing each level on the graphics side waits for the
// level above to be finished, a dozen round trips that cost more than the few pixels
// themselves.
constexpr qint64 kPatchShare = 16;

// Handing a page image's forty-odd megabytes back to the system takes the thread that
// frees them several milliseconds (unmapping, then the other cores' address caches), which
// on the GUI thread delays the frame that shows the new page. An image of at least this
// size that the texture was the last to hold is freed on a pool thread.
constexpr qsizetype kFreeElsewhereBytes = qsizetype(4) << 20;

void letGo(QImage image)
{
    if (image.isNull() || !image.isDetached() || image.sizeInBytes() < kFreeElsewhereBytes)
        return;   // freed here, or by its other holders
    TaskPool::instance()->start([last = std::move(image)]() mutable { last = QImage(); });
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

QRect PageTexture::changedRect(const QImage& before, const QImage& after, qint64 enoughPixels)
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
        // The rectangle only grows from here.
        if (enoughPixels > 0 && left <= right && qint64(right - left + 1) * (bottom - top + 1) > enoughPixels)
            return after.rect();
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect PageTexture::upload(const QImage& image, QSize shownSize)
{
    QOpenGLFunctions& gl = *QOpenGLContext::currentContext()->functions();
    QRect changed;
    const bool sameSize = m_texture && image.size() == m_size;
    if (sameSize) {
        const auto marked = m_held.isNull() ? std::nullopt : imagechange::areaSince(image, m_held.cacheKey());
        // A change past the patched share goes whole: the search stops once it is that large
        // (another page than the last compares in a few rows, not twelve million pixels).
        changed = marked ? *marked
                         : changedRect(m_held, image, qint64(m_size.width()) * m_size.height() / kPatchShare);
    } else {
        allocate(gl, image.size());
        changed = image.rect();
    }
    letGo(std::exchange(m_held, image));
    if (changed.isEmpty())
        return changed;
    const bool small = qint64(changed.width()) * changed.height() * kPatchShare
                       <= qint64(m_size.width()) * m_size.height();

    if (small && sameSize && m_base > 0 && m_copiesExact) {
        // Only the coarser levels are held: the change goes into the processor's levels,
        // and out to those the texture holds (and the rows of the next finer one sent so
        // far); the finer levels are sent from the patched copies when they are needed.
        patchLevelCopies(changed);
        gl.glBindTexture(GL_TEXTURE_2D, m_texture);
        QRect rect = changed;
        for (int level = 0; level < m_levels; ++level) {
            if (level > 0)
                rect = miplevels::affectedBelow(rect, levelSize(level));
            if (level >= m_base)
                sendLevelRect(gl, level, rect);
            else if (level == m_base - 1 && m_refineRows > 0)
                sendLevelRect(gl, level, rect & QRect(0, 0, levelSize(level).width(), m_refineRows));
        }
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return changed;
    }
    if (!shownSize.isEmpty() && !(small && sameSize && m_base == 0)) {
        showReduced(gl, levelNeeded(shownSize));
        return changed;
    }

    // Level 0 and every level from it at once. Levels left out before hold nothing yet.
    const QRect sent = m_base > 0 ? image.rect() : changed;
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    if (m_finest > 0)
        makeTexture(gl, 0);
    defineLevelsFrom(gl, 0);
    // Rows are read in place from the image: the row length covers both the rectangle's
    // place in its row and any padding at the end of a row.
    const int rowLength = int(image.bytesPerLine() / 4);
    const bool customRow = rowLength != sent.width();
    if (customRow)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    const uchar* first = image.constBits() + qsizetype(sent.y()) * image.bytesPerLine() + sent.x() * 4;
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, sent.x(), sent.y(), sent.width(), sent.height(), GL_BGRA,
                       GL_UNSIGNED_BYTE, first);
    m_pixelsSent += qint64(sent.width()) * sent.height();
    if (customRow)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (m_base > 0 || !small || !patchLevels(gl, sent)) {
        m_levelCopies.clear();
        m_copiesExact = false;
        buildMipmaps(gl, sent);
    }
    m_base = 0;
    m_refineRows = 0;
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return changed;
}

int PageTexture::levelNeeded(QSize shownSize) const
{
    if (shownSize.isEmpty() || m_levels <= 1)
        return 0;
    int level = 0;
    QSize size = m_size;
    while (level < m_levels - 1) {
        const QSize below = miplevels::next(size);
        if (below.width() < shownSize.width() || below.height() < shownSize.height())
            break;
        size = below;
        ++level;
    }
    return level;
}

QSize PageTexture::levelSize(int level) const
{
    QSize size = m_size;
    for (int i = 0; i < level; ++i)
        size = miplevels::next(size);
    return size;
}

const uint8_t* PageTexture::levelBits(int level, qsizetype* stride) const
{
    const QImage* image = nullptr;
    if (level == 0)
        image = &m_held;
    else if (size_t(level - 1) < m_levelCopies.size())
        image = &m_levelCopies[size_t(level - 1)];
    if (!image || image->isNull())
        return nullptr;
    *stride = image->bytesPerLine();
    return image->constBits();
}

bool PageTexture::makeLevelCopies()
{
    if (m_held.isNull() || m_held.depth() != 32)
        return false;
    // Levels made where the image was made (off this thread, before it was handed over)
    // are taken as they are; else they are made here, over the last page's copies.
    std::vector<QImage> made = PageLevelStore::take(m_held);
    if (made.size() == size_t(std::max(0, m_levels - 1))) {
        // The last page's copies, a third of a page image, are freed off this thread.
        for (QImage& old : m_levelCopies)
            letGo(std::move(old));
        m_levelCopies = std::move(made);
        ++m_levelSetsTaken;
    } else if (!miplevels::makeChain(m_held, m_levelCopies)) {
        return false;
    }
    m_copiesExact = true;
    return true;
}

void PageTexture::patchLevelCopies(const QRect& changed)
{
    QRect rect = changed;
    for (int level = 1; level < m_levels; ++level) {
        QImage& below = m_levelCopies[size_t(level - 1)];
        rect = miplevels::affectedBelow(rect, below.size());
        qsizetype srcStride = 0;
        const uint8_t* src = levelBits(level - 1, &srcStride);
        miplevels::downsample(src, srcStride, levelSize(level - 1), below.bits(), below.bytesPerLine(), rect);
    }
}

// The texture is bound to GL_TEXTURE_2D.
void PageTexture::sendLevelRect(QOpenGLFunctions& gl, int level, const QRect& rect)
{
    qsizetype stride = 0;
    const uint8_t* bits = levelBits(level, &stride);
    if (!bits || rect.isEmpty() || level < m_finest)
        return;
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, int(stride / 4));
    gl.glTexSubImage2D(GL_TEXTURE_2D, level - m_finest, rect.x(), rect.y(), rect.width(), rect.height(), GL_BGRA,
                       GL_UNSIGNED_BYTE, bits + qsizetype(rect.y()) * stride + qsizetype(rect.x()) * 4);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    m_pixelsSent += qint64(rect.width()) * rect.height();
}

// The texture is bound to GL_TEXTURE_2D.
void PageTexture::setBase(QOpenGLFunctions& gl, int level)
{
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level - m_finest);
    m_base = level;
}

void PageTexture::showReduced(QOpenGLFunctions& gl, int need)
{
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    if (!makeLevelCopies()) {
        // No memory for the levels on this side: the image and its levels go at once.
        m_levelCopies.clear();
        m_copiesExact = false;
        if (m_finest > 0)
            makeTexture(gl, 0);
        defineLevelsFrom(gl, 0);
        sendLevelRect(gl, 0, m_held.rect());
        buildMipmaps(gl, m_held.rect());
        setBase(gl, 0);
        m_refineRows = 0;
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const int base = firstShownLevel(need);
    // A texture without storage is made for this level; one with storage is kept unless
    // it cannot hold a level this fine.
    if (m_definedFrom == m_levels ? m_finest != base : base < m_finest)
        makeTexture(gl, base);
    setBase(gl, base);
    defineLevelsFrom(gl, base);
    for (int level = base; level < m_levels; ++level)
        sendLevelRect(gl, level, QRect(QPoint(0, 0), levelSize(level)));
    setBase(gl, base);
    m_refineRows = 0;
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// The level the drawn size needs, or a coarser one when that one is too large to go in one
// frame: refine() sends the finer ones after.
int PageTexture::firstShownLevel(int need) const
{
    int base = need;
    while (base < m_levels - 1) {
        const QSize size = levelSize(base);
        if (qint64(size.width()) * size.height() <= kFirstShowPixels)
            break;
        ++base;
    }
    return base;
}

void PageTexture::reserve(QSize size, QSize shownSize)
{
    if (size.isEmpty() || (m_texture && m_size == size))
        return;
    QOpenGLFunctions& gl = *QOpenGLContext::currentContext()->functions();
    allocate(gl, size);
    const int base = shownSize.isEmpty() ? 0 : firstShownLevel(levelNeeded(shownSize));
    makeTexture(gl, base);
    setBase(gl, base);
    defineLevelsFrom(gl, base);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

bool PageTexture::refine(QSize shownSize, qint64 budgetPixels)
{
    if (!m_texture || m_base == 0)
        return false;
    const int need = levelNeeded(shownSize);
    if (m_base <= need)
        return false;
    QOpenGLFunctions& gl = *QOpenGLContext::currentContext()->functions();
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    qint64 sent = 0;
    if (m_base - 1 < m_finest) {
        // The texture holds no level this fine: it is made again for the finest the zoom
        // needs, and the levels it held go again first.
        if (m_levelCopies.empty() && !makeLevelCopies()) {
            gl.glBindTexture(GL_TEXTURE_2D, 0);
            return false;
        }
        makeTexture(gl, need);
        setBase(gl, m_base);
        defineLevelsFrom(gl, m_base);
        for (int level = m_base; level < m_levels; ++level) {
            const QSize size = levelSize(level);
            sendLevelRect(gl, level, QRect(QPoint(0, 0), size));
            sent += qint64(size.width()) * size.height();
        }
    }
    while (m_base > need && sent < budgetPixels) {
        const int level = m_base - 1;
        qsizetype stride = 0;
        // Copies let go of are made again; an image let go of is sent again by the next upload.
        if (!levelBits(level, &stride) && (level == 0 || !makeLevelCopies()))
            break;
        const QSize size = levelSize(level);
        defineLevelsFrom(gl, level);
        // Whole rows within the budget; one row at least in a frame.
        const qint64 rowsInBudget = (budgetPixels - sent) / std::max(1, size.width());
        if (rowsInBudget == 0 && sent > 0)
            break;
        const int rows = int(std::clamp<qint64>(rowsInBudget, 1, size.height() - m_refineRows));
        sendLevelRect(gl, level, QRect(0, m_refineRows, size.width(), rows));
        sent += qint64(rows) * size.width();
        m_refineRows += rows;
        if (m_refineRows >= size.height()) {
            setBase(gl, level);
            m_refineRows = 0;
        }
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return m_base > need && !m_held.isNull();
}

void PageTexture::allocate(QOpenGLFunctions& gl, QSize size)
{
    // A texture of another size goes whole: its levels' storage with it.
    m_size = size;
    m_levels = miplevels::count(size);
    makeTexture(gl, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    letGo(std::exchange(m_held, QImage()));
    m_levelCopies.clear();
    m_copiesExact = false;
    m_base = 0;
    m_refineRows = 0;
}

// A texture name made anew (the last one deleted) for levels finest to the coarsest, with
// no storage yet; left bound to GL_TEXTURE_2D. The texture's own level 0 is level finest:
// a software driver gives a new texture the storage of its whole chain from its level 0,
// so a page shown at the size of level 2 would hold sixteen times the memory it samples,
// which took 50-80 ms to make. finest is lowered (the texture made again) only when a
// finer level is needed.
void PageTexture::makeTexture(QOpenGLFunctions& gl, int finest)
{
    if (m_texture)
        gl.glDeleteTextures(1, &m_texture);
    gl.glGenTextures(1, &m_texture);
    m_finest = finest;
    m_definedFrom = m_levels;
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    // The page image is about 4000 pixels on its long side and usually drawn several
    // times smaller: sampled from level 0 alone, thin strokes of small text fall between
    // the samples and drop out. Mipmaps give every zoom a level of about its own size.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, m_levels - 1 - finest);
}

// The texture is bound to GL_TEXTURE_2D. Levels get their storage when they are first
// filled: at the zoom of a whole page the finest two, four fifths of the texture's memory,
// are never made. The finest is given storage first, with the base level set to it: a
// software driver sizes a texture's storage by the first level given, and storage sized
// from a coarse one was made again, whole, with the next finer one.
void PageTexture::defineLevelsFrom(QOpenGLFunctions& gl, int level)
{
    level = std::max(level, m_finest);
    if (level < m_definedFrom && m_definedFrom == m_levels)
        ++m_allocations;
    for (int k = level; k < m_definedFrom; ++k) {
        const QSize size = levelSize(k);
        gl.glTexImage2D(GL_TEXTURE_2D, k - m_finest, GL_RGBA8, size.width(), size.height(), 0, GL_BGRA,
                        GL_UNSIGNED_BYTE, nullptr);
    }
    m_definedFrom = std::min(m_definedFrom, level);
}

// The texture is bound to GL_TEXTURE_2D; m_held is the image level 0 now holds.
bool PageTexture::patchLevels(QOpenGLFunctions& gl, const QRect& changed)
{
    if (m_levels <= 1)
        return true;
    // Levels the driver built follow its own filter, which the processor cannot repeat.
    if (!m_mipProgram && !m_copiesExact)
        return false;
    if (m_levelCopies.empty() && !readLevels(gl))
        return false;

    const uint8_t* src = m_held.constBits();
    qsizetype srcStride = m_held.bytesPerLine();
    QSize srcSize = m_size;
    QRect rect = changed;
    for (int level = 1; level < m_levels; ++level) {
        QImage& below = m_levelCopies[size_t(level - 1)];
        rect = miplevels::affectedBelow(rect, below.size());
        uint8_t* bits = below.bits();
        miplevels::downsample(src, srcStride, srcSize, bits, below.bytesPerLine(), rect);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, below.width());
        gl.glTexSubImage2D(GL_TEXTURE_2D, level, rect.x(), rect.y(), rect.width(), rect.height(), GL_BGRA,
                           GL_UNSIGNED_BYTE, bits + qsizetype(rect.y()) * below.bytesPerLine() + rect.x() * 4);
        src = bits;
        srcStride = below.bytesPerLine();
        srcSize = below.size();
    }
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

// Copies every level below the first out of the texture, once per page image: the levels
// are then patched from these copies as the image changes in parts.
bool PageTexture::readLevels(QOpenGLFunctions& gl)
{
    std::vector<QImage> copies;
    for (QSize size = miplevels::next(m_size); int(copies.size()) < m_levels - 1; size = miplevels::next(size)) {
        copies.emplace_back(size, QImage::Format_ARGB32);
        if (copies.back().isNull())
            return false;
    }
    GLint previousFramebuffer = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    if (!m_framebuffer)
        gl.glGenFramebuffers(1, &m_framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    bool read = true;
    for (int level = 1; level < m_levels && read; ++level) {
        QImage& copy = copies[size_t(level - 1)];
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, level);
        read = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (read)
            gl.glReadPixels(0, 0, copy.width(), copy.height(), GL_BGRA, GL_UNSIGNED_BYTE, copy.bits());
    }
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    if (read)
        m_levelCopies = std::move(copies);
    return read;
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
        const QSize dst = miplevels::next(src);
        rect = miplevels::affectedBelow(rect, dst);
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
    m_definedFrom = 0;
    m_finest = 0;
    m_held = QImage();
    m_levelCopies.clear();
    m_copiesExact = false;
    m_base = 0;
    m_refineRows = 0;
    delete m_mipProgram;
    m_mipProgram = nullptr;
    m_mipProgramTried = false;
    m_mipVao.destroy();
}
