#include "PdfGpuView.h"
#include "OverlayPainter.h"
#include "ZoomLimits.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Every frame of the page view, with its upload and the whole pass timed: off unless a
// filter rule turns it on ("velmora.frames.debug=true"), as the benchmarks do to tell
// where a page flip's time goes between the hand-over and the swapped frame.
Q_LOGGING_CATEGORY(lcFrames, "velmora.frames", QtInfoMsg)

namespace {

constexpr double kMinZoom = zoomlimits::kMin;
constexpr double kMaxZoom = zoomlimits::kMax;

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
uniform mat4 u_transform;
out vec2 vUV;
void main()
{
    vUV = aUV;
    gl_Position = u_transform * vec4(aPos, 0.0, 1.0);
}
)";

// The page is an opaque white canvas: forcing alpha to 1 keeps the grey background from
// showing through anti-aliased or partly transparent pixels of the page image.
const char* const kFragmentShader = R"(#version 330 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D u_tex;
uniform bool u_hasTex;
uniform vec4 u_bgColor;
void main()
{
    if (u_hasTex)
        fragColor = vec4(texture(u_tex, vUV).rgb, 1.0);
    else
        fragColor = u_bgColor;
}
)";

// A monotonic millisecond clock shared by every view.
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The pixel layouts the uploader sends unchanged: four bytes per pixel, blue, green,
// red, alpha in memory.
bool isUploadFormat(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied
           || format == QImage::Format_RGB32;
}

bool dumpEnabled()
{
    static const bool enabled = qEnvironmentVariableIsSet("VELMORA_DUMP");
    return enabled;
}

}  // namespace

PdfGpuView::PdfGpuView(QWidget* parent)
    : QOpenGLWidget(parent)
    , m_clock(monotonicMs)
{
    m_zoomSettleTimer = new QTimer(this);
    m_zoomSettleTimer->setObjectName(QStringLiteral("zoomSettleTimer"));
    m_zoomSettleTimer->setSingleShot(true);
    m_zoomSettleTimer->setInterval(150);
    connect(m_zoomSettleTimer, &QTimer::timeout, this, &PdfGpuView::onZoomSettled);

    m_regionTimer = new QTimer(this);
    m_regionTimer->setObjectName(QStringLiteral("regionTimer"));
    m_regionTimer->setSingleShot(true);
    m_regionTimer->setInterval(120);
    connect(m_regionTimer, &QTimer::timeout, this, &PdfGpuView::onRegionTimer);

    setFocusPolicy(Qt::StrongFocus);
}

PdfGpuView::~PdfGpuView()
{
    // The base class destroys the context after this destructor has run.
    disconnect(m_contextConnection);
    if (m_program) {
        makeCurrent();
        releaseGlResources();
        doneCurrent();
    }
}

void PdfGpuView::setClock(std::function<qint64()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<qint64()>(monotonicMs);
}

// ---------------------------------------------------------------------------
// OpenGL

void PdfGpuView::initializeGL()
{
    QElapsedTimer timer;
    timer.start();
    initializeOpenGLFunctions();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    m_maxTextureSize = maxSize;

    m_program = new QOpenGLShaderProgram(this);
    m_programReady = m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
                     && m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)
                     && m_program->link();
    if (!m_programReady) {
        // The page quad needs an OpenGL 3.3 context; the overlays still draw without it.
        const QSurfaceFormat f = context()->format();
        qWarning().noquote() << "[GpuView] shader program failed on OpenGL"
                             << QStringLiteral("%1.%2:").arg(f.majorVersion()).arg(f.minorVersion())
                             << m_program->log();
    }
    if (m_programReady) {
        m_program->bind();
        m_program->setUniformValue("u_tex", 0);
        m_transformLoc = m_program->uniformLocation("u_transform");
        m_hasTexLoc = m_program->uniformLocation("u_hasTex");
        m_bgColorLoc = m_program->uniformLocation("u_bgColor");
        m_program->release();
    }

    setUpQuad();

    // Without application-wide context sharing the context goes away when the widget
    // moves to another top-level window; its objects die with it, and the new context
    // needs the page again, which the last accepted image still holds.
    disconnect(m_contextConnection);
    m_contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        m_framebufferSize = QSize();
        makeCurrent();
        releaseGlResources();
        doneCurrent();
    });
    if (m_hasImage && !m_lastImage.isNull() && m_uploadImage.isNull()) {
        m_uploadImage = m_lastImage;
        m_textureDirty = true;
    }
    qDebug().noquote() << QStringLiteral("[perf] initializeGL ms=%1").arg(timer.nsecsElapsed() / 1e6, 0, 'f', 1);
}

void PdfGpuView::prepareOffscreen()
{
    (void)grabFramebuffer();
    m_framebufferSize = isValid() ? framebufferSizeFor(size()) : QSize();
}

QSize PdfGpuView::framebufferSizeFor(QSize logical) const
{
    return logical * devicePixelRatio();
}

void PdfGpuView::resizeEvent(QResizeEvent* event)
{
    // The window composes the view from its framebuffer's texture through a wrapper that
    // the toolkit renews only when the size changes. A framebuffer made anew at the size
    // it had (a view drawn while hidden, then given its pending resize when shown) leaves
    // the wrapper naming the old texture, whose name the window soon reuses for its own
    // contents: the page area showed the window itself, upside down, until a real resize.
    // A framebuffer that already has the size is kept.
    const QSize device = framebufferSizeFor(size());
    if (isValid() && !device.isEmpty() && device == m_framebufferSize) {
        update();
        return;
    }
    QOpenGLWidget::resizeEvent(event);
    m_framebufferSize = isValid() ? device : QSize();
}

bool PdfGpuView::event(QEvent* event)
{
    // On a screen of another pixel ratio the toolkit makes the framebuffer anew on its own.
    if (event->type() == QEvent::ScreenChangeInternal)
        m_framebufferSize = QSize();
    if (event->type() == QEvent::Hide) {
        cancelGesture();
        // A view not shown keeps its texture for a quick return, not the copies of its levels.
        m_pageTexture.dropLevelCopies();
    }
    return QOpenGLWidget::event(event);
}

void PdfGpuView::setUpQuad()
{
    static const GLfloat vertices[] = {
        -1.f, -1.f, 0.f, 0.f,
         1.f, -1.f, 1.f, 0.f,
        -1.f,  1.f, 0.f, 1.f,
         1.f,  1.f, 1.f, 1.f,
    };
    m_vao.create();
    m_vao.bind();
    m_vbo.create();
    m_vbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    m_vbo.bind();
    m_vbo.allocate(vertices, sizeof(vertices));
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    m_vbo.release();
    m_vao.release();
}

// The context is current.
void PdfGpuView::releaseGlResources()
{
    if (!m_program)
        return;
    m_pageTexture.release();
    delete m_program;
    m_program = nullptr;
    m_programReady = false;
    m_vao.destroy();
    m_vbo.destroy();
}

void PdfGpuView::resizeGL(int, int)
{
    update();
}

QPointF PdfGpuView::pageOrigin() const
{
    return {width() / 2.0 - m_pageWidthPt * m_zoom / 2.0 + m_pan.x(),
            height() / 2.0 - m_pageHeightPt * m_zoom / 2.0 + m_pan.y()};
}

QPointF PdfGpuView::widgetToPage(const QPointF& widgetPoint) const
{
    return (widgetPoint - pageOrigin()) / m_zoom;
}

QPointF PdfGpuView::pageToWidget(const QPointF& pagePoint) const
{
    return pagePoint * m_zoom + pageOrigin();
}

QMatrix4x4 PdfGpuView::pageTransform() const
{
    const double pw = m_pageWidthPt * m_zoom;
    const double ph = m_pageHeightPt * m_zoom;
    const QPointF o = pageOrigin();
    QMatrix4x4 m;
    m.ortho(0.f, float(width()), float(height()), 0.f, -1.f, 1.f);
    m.translate(float(o.x() + pw / 2), float(o.y() + ph / 2), 0.f);
    m.scale(float(pw / 2), float(ph / 2), 1.f);
    return m;
}

// Runs inside the paint pass, with the context current.
QSize PdfGpuView::shownTextureSize(QSize textureSize) const
{
    if (m_pageWidthPt <= 0 || m_pageHeightPt <= 0 || textureSize.isEmpty())
        return {};
    // The page's drawn size in device pixels, in the texture's proportions (a texture
    // scaled down to the largest size the driver takes keeps the page's shape).
    const double dpr = devicePixelRatioF();
    return QSize(int(std::ceil(m_pageWidthPt * m_zoom * dpr)), int(std::ceil(m_pageHeightPt * m_zoom * dpr)));
}

void PdfGpuView::uploadTexture(const QImage& source)
{
    QElapsedTimer timer;
    timer.start();

    // Whatever reaches the view is sent as four-byte BGRA: a disk-cache PNG can decode to
    // 8 or 24 bits per pixel, which read as BGRA would run past the end of its buffer.
    QImage image = isUploadFormat(source.format())
                       ? source
                       : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only the texture is limited, not the page: the quad is sized by the page in points,
    // so a smaller texture is drawn at the same place.
    if (m_maxTextureSize > 0
        && (image.width() > m_maxTextureSize || image.height() > m_maxTextureSize)) {
        qDebug().noquote() << "[GpuView] image" << image.size() << "above max texture size"
                           << m_maxTextureSize << "- scaled down";
        image = image.scaled(m_maxTextureSize, m_maxTextureSize, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }

    m_lastUploadRect = m_pageTexture.upload(image, shownTextureSize(image.size()));

    qDebug().noquote() << QStringLiteral("[perf] texUpload ms=%1 w=%2 h=%3")
                              .arg(timer.elapsed(), 3)
                              .arg(image.width())
                              .arg(image.height());
}

// ---------------------------------------------------------------------------
// What the view shows

void PdfGpuView::beginLoading()
{
    qDebug().noquote() << "[GpuView] beginLoading page=" << m_pageIndex << "hasImage=" << m_hasImage
                       << "pageSizePt=" << QSizeF(m_pageWidthPt, m_pageHeightPt);
    m_loading = true;
    m_noPages = false;
    m_quietLoading = false;
    if (!m_hasImage)
        update();
}

void PdfGpuView::showNoPages()
{
    m_loading = false;
    m_noPages = true;
    m_hasImage = false;
    m_placeholder = QImage();
    update();
}

void PdfGpuView::setPendingPage(int pageIndex, double widthPt, double heightPt)
{
    const QSizeF size(widthPt, heightPt);
    if (pageIndex == m_pageIndex && size == QSizeF(m_pageWidthPt, m_pageHeightPt) && m_hasImage) {
        qDebug().noquote() << "[GpuView] setPendingPage SKIP same page=" << pageIndex << "size=" << size;
        return;
    }
    const bool pageChanged = pageIndex != m_pageIndex;
    qDebug().noquote() << "[GpuView] setPendingPage idx=" << pageIndex << "size=" << size
                       << "pageChanged=" << pageChanged;
    const int oldPage = m_pageIndex;
    m_pageIndex = pageIndex;
    m_pageWidthPt = widthPt;
    m_pageHeightPt = heightPt;
    m_noPages = false;

    if (pageChanged) {
        enterPage();
        m_pan = entryPan();
        clearSearchOnPageChange(oldPage, pageIndex);
        m_hasSelectedAnnot = false;
        m_overlayVisuals.clear();
        dropRegionImage();
        m_hasImage = false;
        m_lastImage = QImage();
        m_lastImagePage = -1;
        // An image of the page left behind that never reached the screen is not uploaded:
        // a 4000-pixel upload would hold the window up for a page no longer shown.
        m_uploadImage = QImage();
        m_textureDirty = false;
        // The texture keeps the image it holds: the page's image arriving later (a disk
        // read past the hold) is compared with it and patched in like one that came in time.
        m_placeholder = QImage();
        m_released = false;
        m_releasedTextureSize = QSize();
        m_reservePosted = false;
        m_quietLoading = false;
        m_loading = true;
        m_pendingShapes.clear();
        qDebug().noquote() << "[GpuView] setPendingPage cleared old image — showing placeholder/loading";
    }
    update();
}

void PdfGpuView::setPlaceholder(const QImage& thumbnail)
{
    m_placeholder = thumbnail;
    update();
}

void PdfGpuView::showPartial(int pageIndex, const QImage& image, double scale)
{
    if (pageIndex != m_pageIndex) {
        qDebug().noquote() << "[GpuView] showPartial SKIP wrong page=" << pageIndex << "current=" << m_pageIndex;
        return;
    }
    if (image.isNull()) {
        qDebug().noquote() << "[GpuView] showPartial SKIP null image page=" << pageIndex;
        return;
    }
    if (m_hasImage && !m_lastImage.isNull() && m_lastImage.width() >= image.width()) {
        qDebug().noquote() << "[GpuView] showPartial SKIP lowres page=" << pageIndex
                           << "newW=" << image.width() << "lastW=" << m_lastImage.width();
        return;
    }
    if (m_panning) {
        qDebug().noquote() << "[perf] skip partial during pan page=" << pageIndex;
        m_stashedPartial = image;
        m_stashedPage = pageIndex;
        m_stashedScale = scale;
        return;
    }
    if ((m_pageWidthPt <= 0 || m_pageHeightPt <= 0) && scale > 0) {
        m_pageWidthPt = image.width() / scale;
        m_pageHeightPt = image.height() / scale;
        qDebug().noquote() << "[GpuView] WARN fallback pageSizePt from PIXEL size (wrong unit!) page="
                           << pageIndex << "from img" << image.size() << "scale=" << scale;
    }
    m_hasImage = true;
    m_lastImage = image;
    m_lastImagePage = pageIndex;
    m_uploadImage = image;
    m_textureDirty = true;
    update();
}

void PdfGpuView::setPage(int pageIndex, const QImage& image, double widthPt, double heightPt)
{
    const bool pageChanged = pageIndex != m_pageIndex;
    // A page let go while the view was not shown comes back where the view left it.
    const bool restoring = m_released && !pageChanged && !image.isNull();
    const bool freshStart = pageChanged || (!m_hasImage && !restoring);

    if (m_lastImagePage == pageIndex) {
        if (m_hasImage && !image.isNull() && !m_lastImage.isNull()
            && image.width() < 0.9 * m_lastImage.width()) {
            qDebug().noquote() << "[GpuView] setPage SKIP lowres page=" << pageIndex
                               << "newW=" << image.width() << "lastW=" << m_lastImage.width()
                               << "lastPage=" << m_lastImagePage;
            return;
        }
        if (!image.isNull() && !m_lastImage.isNull() && image.cacheKey() == m_lastImage.cacheKey()
            && image.size() == m_lastImage.size()) {
            qDebug().noquote() << "[GpuView] setPage skip duplicate cacheKey page=" << pageIndex
                               << "key=" << image.cacheKey() << "lastKey=" << m_lastImage.cacheKey()
                               << "size=" << image.size();
            // A render done in one slice hands its finished image over as its last partial
            // one: nothing needs uploading, but the page has arrived all the same.
            m_pendingShapes.clear();
            if (m_loading || !m_placeholder.isNull()) {
                m_loading = false;
                m_placeholder = QImage();
                update();
            }
            return;
        }
    }

    if ((widthPt <= 0 || heightPt <= 0) && !image.isNull()) {
        widthPt = image.width();
        heightPt = image.height();
        qDebug().noquote() << "[GpuView] auto-fix pageSizePt from image page=" << pageIndex;
    }

    qDebug().noquote() << "[GpuView] setPage idx=" << pageIndex << "pageChanged=" << pageChanged
                       << "imgSize=" << image.size() << "pageSizePt=" << QSizeF(widthPt, heightPt)
                       << "loading=" << m_loading;

    if (dumpEnabled() && !image.isNull()) {
        const QString name = QStringLiteral("gpuview_dump_p%1.png").arg(pageIndex);
        if (image.save(name))
            qDebug().noquote() << "[dump] saved" << ('"' + name + '"') << "w=" << image.width()
                               << "h=" << image.height();
    }

    const int oldPage = m_pageIndex;
    m_pageIndex = pageIndex;
    m_pageWidthPt = widthPt;
    m_pageHeightPt = heightPt;
    m_loading = false;
    m_noPages = false;
    m_hasImage = !image.isNull();
    m_placeholder = QImage();
    if (!image.isNull()) {
        m_released = false;
        m_releasedTextureSize = QSize();
        m_reservePosted = false;
    }
    m_quietLoading = false;
    if (restoring)
        m_regionTimer->start();
    if (!image.isNull()) {
        m_lastImage = image;
        m_lastImagePage = pageIndex;
        m_uploadImage = image;
        m_textureDirty = true;
    }

    // A pending shape stands in for an edit until the page's next image, which is rendered
    // after the edit and shows the page as it now is (with or without the shape).
    if (pageChanged || !image.isNull())
        m_pendingShapes.clear();
    if (pageChanged) {
        enterPage();
        clearSearchOnPageChange(oldPage, pageIndex);
    }
    if (freshStart) {
        m_pan = entryPan();
        m_overlayVisuals.clear();
        m_hasSelectedAnnot = false;
        dropRegionImage();
        m_regionTimer->start();
    }
    update();
}

void PdfGpuView::pageContentChanged()
{
    // The image on screen stays until the new one arrives; that one is taken whatever
    // its width, as an older, sharper image of the page no longer shows what it holds.
    m_lastImagePage = -1;
    invalidateRegion();
}

void PdfGpuView::releasePage()
{
    if (m_released || (!m_hasImage && m_uploadImage.isNull()))
        return;
    const QImage page = m_lastImage.isNull() ? m_uploadImage : m_lastImage;
    m_releasedTextureSize = m_pageTexture.size().isEmpty() ? page.size() : m_pageTexture.size();
    m_reservePosted = false;
    if (m_program) {
        makeCurrent();
        m_pageTexture.release();
        doneCurrent();
    }
    m_pageTexture.forgetImage();
    m_placeholder = standInFor(page);
    m_released = true;
    m_quietLoading = true;
    m_hasImage = false;
    m_loading = true;
    m_lastImage = QImage();
    m_lastImagePage = -1;
    m_uploadImage = QImage();
    m_textureDirty = false;
    m_stashedPartial = QImage();
    m_stashedPage = -1;
    dropRegionImage();
    // The driver frees a deleted texture's storage only once no draw of the context still
    // samples it: a hidden view draws nothing more, so one frame is drawn here without it.
    if (m_program)
        (void)grabFramebuffer();
    qDebug().noquote() << "[GpuView] page released page=" << m_pageIndex;
}

void PdfGpuView::reserveReleasedTexture()
{
    m_reservePosted = false;
    if (!m_released || m_hasImage || m_releasedTextureSize.isEmpty() || !m_program || !isValid())
        return;
    makeCurrent();
    m_pageTexture.reserve(m_releasedTextureSize, shownTextureSize(m_releasedTextureSize));
    doneCurrent();
    m_releasedTextureSize = QSize();
}

void PdfGpuView::takeStateOf(const PdfGpuView& other)
{
    resize(other.size());
    m_pageIndex = other.m_pageIndex;
    m_pageWidthPt = other.m_pageWidthPt;
    m_pageHeightPt = other.m_pageHeightPt;
    m_zoom = other.m_zoom;
    m_pan = other.m_pan;
    m_nextEntry = other.m_nextEntry;
    m_pageEntry = other.m_pageEntry;
    m_clock = other.m_clock;
    m_flipValid = other.m_flipValid;
    m_lastFlipMs = other.m_lastFlipMs;

    m_hasImage = other.m_hasImage;
    m_lastImage = other.m_lastImage;
    m_lastImagePage = other.m_lastImagePage;
    m_uploadImage = other.m_hasImage ? (other.m_lastImage.isNull() ? other.m_uploadImage : other.m_lastImage)
                                     : QImage();
    m_textureDirty = !m_uploadImage.isNull();
    m_placeholder = other.m_placeholder;
    m_loading = other.m_loading;
    m_noPages = other.m_noPages;
    m_fileChanged = other.m_fileChanged;
    m_released = other.m_released;
    m_releasedTextureSize = other.m_releasedTextureSize;
    m_quietLoading = other.m_quietLoading;
    m_dark = other.m_dark;
    m_viewState = other.m_viewState;
    m_tool = other.m_tool;
    restoreToolCursor();

    m_selectedAnnotRect = other.m_selectedAnnotRect;
    m_hasSelectedAnnot = other.m_hasSelectedAnnot;
    m_stashedPartial = other.m_stashedPartial;
    m_stashedScale = other.m_stashedScale;
    m_stashedPage = other.m_stashedPage;
    m_overlayVisuals = other.m_overlayVisuals;
    m_searchRects = other.m_searchRects;
    m_currentHit = other.m_currentHit;
    m_revealPage = other.m_revealPage;
    m_revealRect = other.m_revealRect;
    m_pendingShapes = other.m_pendingShapes;
    update();
}

QImage PdfGpuView::standInFor(const QImage& page)
{
    // Each pixel of the copy is the mean of four pixels spread over the eight by eight block
    // it stands for: a few milliseconds for a full-quality page, where a filtered reduction
    // of all twelve million pixels held the window up for tens of them. It is drawn only
    // until the page itself is back, tens of milliseconds later.
    constexpr int kFactor = 8;
    if (page.isNull() || page.width() < kFactor || page.height() < kFactor)
        return page;
    const QImage source = isUploadFormat(page.format()) ? page : page.convertToFormat(QImage::Format_ARGB32);
    QImage copy(source.width() / kFactor, source.height() / kFactor, source.format());
    for (int y = 0; y < copy.height(); ++y) {
        const auto* upper = reinterpret_cast<const quint32*>(source.constScanLine(y * kFactor + 2));
        const auto* lower = reinterpret_cast<const quint32*>(source.constScanLine(y * kFactor + 6));
        auto* out = reinterpret_cast<quint32*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            const int a = x * kFactor + 2, b = x * kFactor + 6;
            quint32 mean = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const quint32 sum = ((upper[a] >> shift) & 0xff) + ((upper[b] >> shift) & 0xff)
                                    + ((lower[a] >> shift) & 0xff) + ((lower[b] >> shift) & 0xff);
                mean |= ((sum + 2) / 4) << shift;
            }
            out[x] = mean;
        }
    }
    return copy;
}

void PdfGpuView::documentReloaded()
{
    m_lastImage = QImage();
    m_lastImagePage = -1;
    m_stashedPartial = QImage();
    m_stashedPage = -1;
    m_stashedScale = 0;
    // A pending shape stands for an annotation of the old file's page: the new file
    // either holds it, and its page image shows it, or (after a page operation) has lost it.
    m_pendingShapes.clear();
    // The region shows the old file's page; the region request goes to the new one.
    invalidateRegion();
    m_fileChanged = false;
}

void PdfGpuView::pageRenumbered(int newIndex)
{
    const int old = m_pageIndex;
    const auto follow = [old, newIndex](int& page) {
        if (page == old)
            page = newIndex;
    };
    follow(m_lastImagePage);
    follow(m_stashedPage);
    follow(m_regionPage);
    follow(m_revealPage);
    m_pageIndex = newIndex;
    if (newIndex >= 0)
        return;
    // Whatever was being drawn, moved or picked belongs to a page the document no longer
    // holds.
    m_shapeDrag = false;
    m_freehand = false;
    m_freehandPoints.clear();
    m_moving = false;
    m_textSelecting = false;
    m_hasSelectedAnnot = false;
    m_pendingShapes.clear();
    restoreToolCursor();
    update();
}

void PdfGpuView::setFileChanged(bool changed)
{
    if (changed == m_fileChanged)
        return;
    m_fileChanged = changed;
    update();
}

void PdfGpuView::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    dropRegionImage();
    m_regionTimer->start();
    update();
}

void PdfGpuView::setRegionImage(int pageIndex, QRect regionPx, const QImage& image, double scale)
{
    if (image.isNull() || pageIndex != m_pageIndex || std::abs(scale - m_zoom) > 1e-6)
        return;
    m_regionPage = pageIndex;
    m_regionScale = scale;
    m_regionRect = regionPx;
    m_regionImage = image;
    update();
}

void PdfGpuView::invalidateRegion()
{
    dropRegionImage();
    update();
    m_regionTimer->start();
}

void PdfGpuView::invalidateTiles()
{
    m_regionTimer->start();
    update();
}

void PdfGpuView::setDarkMode(bool dark)
{
    m_dark = dark;
    update();
}

void PdfGpuView::setViewState(int state)
{
    m_viewState = state;
    update();
}

void PdfGpuView::centerOn(const QRectF& pageRect)
{
    m_pan = QPointF(m_pageWidthPt * m_zoom / 2 - (pageRect.x() + pageRect.width() / 2) * m_zoom,
                    m_pageHeightPt * m_zoom / 2 - (pageRect.y() + pageRect.height() / 2) * m_zoom);
    update();
}

void PdfGpuView::revealRect(int pageIndex, const QRectF& pageRect)
{
    m_revealPage = pageIndex;
    m_revealRect = pageRect.normalized();
    if (pageIndex != m_pageIndex)
        return;
    m_pan = panRevealing(m_pan);
    update();
}

QPointF PdfGpuView::panRevealing(QPointF base) const
{
    if (m_revealPage != m_pageIndex || m_revealRect.isNull() || !(m_zoom > 0))
        return base;
    // Widget position of the page's top-left corner under the pan base.
    const double left = width() / 2.0 - m_pageWidthPt * m_zoom / 2.0 + base.x();
    const double top = height() / 2.0 - m_pageHeightPt * m_zoom / 2.0 + base.y();
    const QRectF shown(left + m_revealRect.x() * m_zoom, top + m_revealRect.y() * m_zoom,
                       m_revealRect.width() * m_zoom, m_revealRect.height() * m_zoom);
    // Centred, but a page larger than the view along the axis keeps covering it: no
    // background shows beyond the page's edge near the rectangle.
    const auto centred = [](double pan, double offCentre, double pagePx, double viewPx) {
        const double free = (pagePx - viewPx) / 2;
        pan += offCentre;
        return free > 0 ? std::clamp(pan, -free, free) : pan;
    };
    QPointF pan = base;
    if (shown.left() < 0 || shown.right() > width())
        pan.setX(centred(base.x(), width() / 2.0 - shown.center().x(), m_pageWidthPt * m_zoom, width()));
    if (shown.top() < 0 || shown.bottom() > height())
        pan.setY(centred(base.y(), height() / 2.0 - shown.center().y(), m_pageHeightPt * m_zoom, height()));
    return pan;
}

void PdfGpuView::setNextPageEntry(PageEntry entry)
{
    m_nextEntry = entry;
}

void PdfGpuView::enterPage()
{
    if (m_revealPage != m_pageIndex)
        m_revealPage = -1;
    m_pageEntry = m_nextEntry;
    m_nextEntry = PageEntry::Centre;
}

QPointF PdfGpuView::entryPan() const
{
    const double excess = m_pageHeightPt * m_zoom - height();
    if (excess <= 0 || m_pageEntry == PageEntry::Centre)
        return panRevealing({0, 0});
    return panRevealing({0, m_pageEntry == PageEntry::Top ? excess / 2 : -excess / 2});
}

void PdfGpuView::dropRegionImage()
{
    m_regionPage = -1;
    m_regionImage = QImage();
}

void PdfGpuView::clearSearchOnPageChange(int oldPage, int newPage)
{
    m_searchRects.clear();
    m_currentHit = -1;
    qDebug().noquote() << "[find] highlights cleared (page change" << oldPage << "→" << newPage << ")";
}

// ---------------------------------------------------------------------------
// Paint pass

void PdfGpuView::paintGL()
{
    QElapsedTimer timer;
    timer.start();
    qCDebug(lcFrames).noquote() << "[frame] paint start page=" << m_pageIndex;
    qint64 uploadNs = 0;

    if (m_textureDirty && !m_uploadImage.isNull()) {
        uploadTexture(m_uploadImage);
        uploadNs = timer.nsecsElapsed();
        m_uploadImage = QImage();
        m_textureDirty = false;
        // A large page goes up at a coarse level first; the finer levels its zoom needs
        // follow from the next frame on, which nothing else is sure to ask for (the region
        // timer may have run out while the page was on its way, as behind a busy GUI thread).
        if (m_hasImage && m_pageTexture.lacksLevels(shownTextureSize(m_pageTexture.size())))
            update();
    } else if (m_hasImage && m_pageTexture.id()
               && m_pageTexture.refine(shownTextureSize(m_pageTexture.size()), kRefinePixelsPerFrame)) {
        // The zoom needs finer levels than the texture holds: one slice a frame.
        update();
    }

    const float grey = m_dark ? 30.f / 255.f : 80.f / 255.f;
    glClearColor(grey, grey, grey, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);

    const bool pageSized = m_pageWidthPt > 0 && m_pageHeightPt > 0;
    if (m_hasImage) {
        if (!m_pageTexture.id())
            qDebug().noquote() << "[GpuView] WARN: hasImage=true but texture=0, page" << m_pageIndex;
        if (!pageSized)
            qDebug().noquote() << "[GpuView] WARN: hasImage=true but pageSizePt is EMPTY (page index"
                               << m_pageIndex << ") - no path set the page size";
        if (m_pageTexture.id() && pageSized && m_programReady)
            drawQuad();
    }

    const bool gestureInProgress = m_textSelecting || m_shapeDrag || m_signatureDrag;
    if (!(m_hasImage && !pageSized && !gestureInProgress)) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (!m_hasImage && !m_loading) {
            if (m_noPages)
                drawNoPages(painter);
            else
                drawWelcome(painter);
            return;
        }
        if (m_hasImage && pageSized) {
            const QPointF o = pageOrigin();
            const double pw = m_pageWidthPt * m_zoom;
            const double ph = m_pageHeightPt * m_zoom;
            painter.fillRect(QRectF(o.x() + pw, o.y() + 4, 4, ph), QColor(0, 0, 0, 80));
            painter.fillRect(QRectF(o.x() + 4, o.y() + ph, pw, 4), QColor(0, 0, 0, 80));

            if (m_regionPage == m_pageIndex && std::abs(m_regionScale - m_zoom) < 1e-6
                && !m_regionImage.isNull()) {
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing, false);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                painter.drawImage(QPoint(int(std::lround(m_regionRect.x() + o.x())),
                                         int(std::lround(m_regionRect.y() + o.y()))),
                                  m_regionImage);
                painter.restore();
            }

            drawSearchHighlights(painter);
            drawSelectedAnnot(painter);
            drawPendingShapes(painter);
            drawAnnotVisuals(painter);
        }
        drawGestureOverlays(painter);
        if (m_loading)
            drawLoading(painter);
    }

    if (m_released && !m_hasImage && !m_releasedTextureSize.isEmpty() && !m_reservePosted && isVisible()) {
        // The stand-in is on its way to the screen: the page's texture gets its storage
        // once this frame is out, outside any frame, while the page is read.
        m_reservePosted = true;
        QTimer::singleShot(0, this, &PdfGpuView::reserveReleasedTexture);
    }
    qCDebug(lcFrames).noquote() << QStringLiteral("[frame] paint end page=%1 upload ms=%2 pass ms=%3")
                                       .arg(m_pageIndex)
                                       .arg(uploadNs / 1e6, 0, 'f', 2)
                                       .arg(timer.nsecsElapsed() / 1e6, 0, 'f', 2);
    const qint64 ms = timer.elapsed();
    if (ms > 15)
        qDebug().noquote() << "[perf] paint ms=" << ms << "zoom=" << m_zoom << "tiles=" << 0
                           << "annots=" << 0 << "panning=" << m_panning;
}

void PdfGpuView::drawQuad()
{
    m_program->bind();
    m_program->setUniformValue(m_transformLoc, pageTransform());
    m_program->setUniformValue(m_hasTexLoc, true);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_pageTexture.id());
    if (!m_vao.isCreated())
        setUpQuad();
    m_vao.bind();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_vao.release();
    glBindTexture(GL_TEXTURE_2D, 0);
    m_program->release();
}

void PdfGpuView::drawWelcome(QPainter& painter) const
{
    OverlayPainter::drawWelcome(painter, rect());
}

void PdfGpuView::drawNoPages(QPainter& painter) const
{
    painter.fillRect(rect(), m_dark ? QColor(30, 30, 30) : QColor(235, 235, 235));
    QFont font = painter.font();
    font.setPointSize(18);
    painter.setFont(font);
    painter.setPen(m_dark ? QColor(230, 230, 230) : QColor(40, 40, 40));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("This document has no pages."));
}

void PdfGpuView::drawLoading(QPainter& painter)
{
    if (!m_hasImage) {
        if (m_pageWidthPt > 0 && m_pageHeightPt > 0) {
            const QRectF page(pageOrigin(), QSizeF(m_pageWidthPt * m_zoom, m_pageHeightPt * m_zoom));
            painter.fillRect(page, Qt::white);
            if (!m_placeholder.isNull()) {
                // A thumbnail drawn several times its size: filtered, not in blocks.
                painter.save();
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(page, m_placeholder);
                painter.restore();
                qDebug().noquote() << "[perf] placeholder shown page=" << m_pageIndex << "source=thumb";
            } else {
                qDebug().noquote() << "[perf] placeholder shown page=" << m_pageIndex << "source=blank";
            }
        } else {
            painter.fillRect(rect(), QColor(0, 0, 0, 80));
        }
    }
    if (m_fileChanged) {
        OverlayPainter::drawFileChangedNotice(painter, rect(), 16);
        return;
    }
    if (m_quietLoading)
        return;
    QFont font = painter.font();
    font.setPointSize(26);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Loading…"));
}
