#pragma once

#include <QImage>
#include <QList>
#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <functional>

#include "AnnotTool.h"
#include "AnnotVisual.h"
#include "PageTexture.h"
#include "PendingShape.h"

class QOpenGLShaderProgram;
class QPainter;
class QTimer;

// The single-page view of one document tab. It shows one page image, rendered elsewhere
// and handed in by the main window, as an OpenGL texture at a zoom and pan offset, and
// paints the overlays (search hits, the selected annotation, annotation visuals, pending
// shapes, gesture rubber bands) with QPainter on top. It never edits the document: user
// gestures become signals.
//
// Page points have their origin at the top-left corner of the page as displayed, y
// downwards; widget positions are logical widget pixels. GUI thread only.
class PdfGpuView : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    explicit PdfGpuView(QWidget* parent = nullptr);
    ~PdfGpuView() override;

    // What the view shows.
    void beginLoading();
    // The document opened but has no pages: the view says so instead of "Loading…".
    void showNoPages();
    void setPendingPage(int pageIndex, double widthPt, double heightPt);
    void setPlaceholder(const QImage& thumbnail);
    void showPartial(int pageIndex, const QImage& image, double scale);
    void setPage(int pageIndex, const QImage& image, double widthPt, double heightPt);
    void setZoom(double zoom);
    void setRegionImage(int pageIndex, QRect regionPx, const QImage& image, double scale);
    void invalidateRegion();
    void invalidateTiles();
    void setDarkMode(bool dark);
    void setViewState(int state);
    void centerOn(const QRectF& pageRect);
    // Brings a rectangle of a page (page points) into view: along each axis on which it
    // is not wholly in view, the view is panned to centre it. For a page the view does
    // not show yet (the window may keep the previous one up until the new one is read),
    // that is done when the page comes; the view keeps doing so for this page when its
    // image arrives, until another page is shown.
    void revealRect(int pageIndex, const QRectF& pageRect);
    // Draws the view once while it is hidden, at its present size and in its present state,
    // so that its OpenGL context, shaders and glyphs are made before it is first shown.
    void prepareOffscreen();
    // Where the view enters the next page it is given when that page is taller than the
    // view: reading forward starts at its top, reading backward at its bottom, so a flip
    // never skips part of a page. Applies to the next page change only.
    enum class PageEntry { Centre, Top, Bottom };
    void setNextPageEntry(PageEntry entry);
    // The tab's document was reopened from another file: the next full image of the
    // shown page is accepted whatever its width, pending shapes are dropped and the sharp
    // region is asked for again.
    void documentReloaded();
    // The tab's document was replaced by the result of a page operation, in which the page
    // this view shows stands at newIndex, or is gone (-1). The view keeps showing it under
    // its new index, so that markup drawn on it goes where the page went; a page gone ends
    // every gesture under way and takes no new one until another page is given.
    void pageRenumbered(int newIndex);
    // The document's file changed on disk under it, so that no page can be rendered until
    // it is reopened: a page still to come says so instead of "Loading…". Cleared by
    // documentReloaded().
    void setFileChanged(bool changed);
    // The shown page's content was edited and its new image requested: the next full
    // image of the page is accepted whatever its width, and the pending shapes are
    // dropped when it arrives.
    void pageContentChanged();
    // The view is not shown: lets go of the page's texture and image, keeping a copy an
    // eighth of its size that stands in for the page, without the loading caption, until
    // the page is given again (beginLoading() brings the caption back for a page that has
    // to be rendered). That page is taken back where the view was: its pan, overlays and
    // selection stay.
    void releasePage();
    // The page was let go by releasePage() and has not been given again.
    bool pageReleased() const { return m_released; }
    // A view made to replace \a other (whose OpenGL context is to go with it) takes what
    // \a other shows and where: page, its size, zoom, pan, overlays, tool, mode and stand-in.
    // Its own context is made when it is first shown; a page \a other still held is
    // uploaded then. Gestures under way and the sharp region are not taken.
    void takeStateOf(const PdfGpuView& other);

    // Tools and gestures.
    void setTool(int toolId);
    void beginSignaturePick();

    // Overlays.
    void setSelectedAnnotRect(const QRectF& pageRect);
    void clearSelectedAnnot();
    void setSearchHighlights(const QList<QRectF>& rects);
    void setSearchHighlights(const QList<QRectF>& rects, int currentIndex);
    void clearSearchHighlights();
    void setOverlayVisuals(const QList<AnnotVisual>& visuals);
    void clearOverlayVisuals();
    // Takes the markup style's colour, line width and fill colour.
    template <typename Style>
    void addPendingShape(int tool, const Style& style, const QList<QPointF>& points,
                         double x1, double y1, double x2, double y2)
    {
        PendingShape shape;
        shape.tool = tool;
        shape.color = style.color;
        shape.width = float(style.lineWidth);
        shape.fillColor = style.fillColor;
        shape.x1 = x1;
        shape.y1 = y1;
        shape.x2 = x2;
        shape.y2 = y2;
        shape.points = points;
        addPendingShape(shape);
    }
    void addPendingShape(const PendingShape& shape);
    // The shape stands for nothing any more: its annotation is drawn another way.
    void removePendingShape(const PendingShape& shape);

    // State, for the main window's logs and decisions.
    int currentPage() const { return m_pageIndex; }
    double zoom() const { return m_zoom; }
    QPointF pan() const { return m_pan; }
    QSizeF pageSizePt() const { return {m_pageWidthPt, m_pageHeightPt}; }
    bool hasImage() const { return m_hasImage; }
    bool isLoading() const { return m_loading; }
    // The image last given has not reached the texture yet (no paint since).
    bool uploadPending() const { return m_textureDirty && !m_uploadImage.isNull(); }
    // The rectangle of the image that the last texture upload sent (empty when its pixels
    // were those the texture already held).
    QRect lastUploadRect() const { return m_lastUploadRect; }
    // The finest level of the page texture held, and the pixels sent to it so far.
    int textureBaseLevel() const { return m_pageTexture.baseLevel(); }
    qint64 texturePixelsSent() const { return m_pageTexture.pixelsSent(); }
    // The page texture's name (0 before the first upload).
    GLuint pageTextureId() const { return m_pageTexture.id(); }
    // Times the page texture's storage was made anew by this view.
    int textureAllocations() const { return m_pageTexture.allocations(); }
    // Sets of reduced levels taken as made with the image, instead of made in the frame.
    int textureLevelSetsTaken() const { return m_pageTexture.levelSetsTaken(); }
    // At most this many pixels of finer levels go to the texture in one frame.
    static constexpr qint64 kRefinePixelsPerFrame = qint64(1) << 20;
    bool showsNoPages() const { return m_noPages; }
    bool showsFileChanged() const { return m_fileChanged; }
    int tool() const { return m_tool; }
    bool isSignaturePickActive() const { return m_signaturePick; }
    bool hasSelectedAnnot() const { return m_hasSelectedAnnot; }
    QRectF selectedAnnotRect() const { return m_selectedAnnotRect; }
    QList<QRectF> searchRects() const { return m_searchRects; }
    int currentHit() const { return m_currentHit; }
    QList<AnnotVisual> overlayVisuals() const { return m_overlayVisuals; }
    QList<PendingShape> pendingShapes() const { return m_pendingShapes; }
    bool hasRegionImage() const { return !m_regionImage.isNull(); }
    // A drag of the mouse is under way (a shape, a freehand line, a text selection, a move,
    // a pan or a signature's rectangle).
    bool gestureUnderWay() const
    {
        return m_shapeDrag || m_freehand || m_textSelecting || m_moving || m_panning || m_signatureDrag;
    }

    QPointF widgetToPage(const QPointF& widgetPoint) const;
    QPointF pageToWidget(const QPointF& pagePoint) const;

    // The annotation tool a shape drawn with a MarkupToolId creates.
    static AnnotTool annotToolFor(int toolId);

    // The millisecond clock the wheel's page-flip throttle reads (a monotonic clock by
    // default); tests put their own in its place.
    void setClock(std::function<qint64()> clock);

signals:
    void zoomChanged(double scale);
    void scrolledToPage(int pageIndex);
    void noteRequested(int pageIndex, QPointF pdfPoint);
    void noteEditRequested(int pageIndex, int annotIndex);
    void textRegionSelected(int pageIndex, QRectF pageRectPts, QPoint globalPos);
    void shapeCommitRequested(int pageIndex, AnnotTool tool, QPointF start, QPointF end);
    void textBoxRequested(int pageIndex, QRectF rectPdf);
    void annotationPickRequested(int pageIndex, QPointF pdfPoint);
    void annotationContextRequested(int pageIndex, QPointF pdfPoint, QPoint globalPos);
    void annotationMoveRequested(int pageIndex, double dx, double dy);
    void signatureRectPicked(int pageIndex, QRectF rectPt);
    // The pick ended without a rectangle: Escape, a drag too short, another tool.
    void signaturePickAbandoned();
    void freehandCommitRequested(int pageIndex, QList<QPointF> points);
    void tilesNeeded(int page, double scale, QRect viewportPx);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private slots:
    void onZoomSettled();
    void onRegionTimer();

private:
    QPointF pageOrigin() const;
    QSize framebufferSizeFor(QSize logical) const;
    // A copy of a page image an eighth of its size, made quickly.
    static QImage standInFor(const QImage& page);
    // Gives the page texture the storage of the page let go, with the context made current
    // outside a frame: a frame of its own would add its composition and swap before the
    // page, and the frame that shows the page would otherwise make it.
    void reserveReleasedTexture();
    // The pan that shows the current page's entry edge at its zoom.
    QPointF entryPan() const;
    // The pan, from base, that shows m_revealRect (base itself without one).
    QPointF panRevealing(QPointF base) const;
    void enterPage();
    QMatrix4x4 pageTransform() const;
    void uploadTexture(const QImage& image);
    // The size in device pixels at which the page is drawn now (empty before its size is
    // known); levels of the texture finer than it needs are sent only when it needs them.
    QSize shownTextureSize(QSize textureSize) const;
    void setUpQuad();
    void releaseGlResources();
    void dropRegionImage();
    void clearSearchOnPageChange(int oldPage, int newPage);
    void restoreToolCursor();
    // Drops a drag under way without making anything of it: the view was hidden (another
    // tab shown) before the button came up, and its release will never reach the view.
    void cancelGesture();
    bool flipAllowed() const;
    void recordFlip();
    QRectF selectedAnnotWidgetBox() const;

    // Paint-pass layers.
    void drawQuad();
    void drawSearchHighlights(QPainter& painter) const;
    void drawSelectedAnnot(QPainter& painter) const;
    void drawPendingShapes(QPainter& painter) const;
    void drawAnnotVisuals(QPainter& painter) const;
    void drawGestureOverlays(QPainter& painter) const;
    void drawLoading(QPainter& painter);
    void drawNoPages(QPainter& painter) const;
    void drawWelcome(QPainter& painter) const;

    QOpenGLShaderProgram* m_program = nullptr;
    bool m_programReady = false;
    QOpenGLVertexArrayObject m_vao;
    QOpenGLBuffer m_vbo{QOpenGLBuffer::VertexBuffer};
    PageTexture m_pageTexture;
    QRect m_lastUploadRect;
    int m_transformLoc = -1;
    int m_hasTexLoc = -1;
    int m_bgColorLoc = -1;
    QMetaObject::Connection m_contextConnection;
    // Largest texture side of the context, read when it is made.
    int m_maxTextureSize = 0;
    // Device pixels of the framebuffer the base class made last; empty when unknown or
    // when the base class may have made another since.
    QSize m_framebufferSize;

    QImage m_uploadImage;
    bool m_textureDirty = false;

    int m_pageIndex = 0;
    double m_pageWidthPt = -1;
    double m_pageHeightPt = -1;
    double m_zoom = 1.0;
    QPointF m_pan;
    PageEntry m_nextEntry = PageEntry::Centre;
    PageEntry m_pageEntry = PageEntry::Centre;
    // The rectangle revealRect() keeps in view on its page; page -1 when none.
    int m_revealPage = -1;
    QRectF m_revealRect;

    std::function<qint64()> m_clock;
    bool m_flipValid = false;
    qint64 m_lastFlipMs = 0;

    QImage m_lastImage;
    int m_lastImagePage = -1;
    QImage m_placeholder;
    bool m_hasImage = false;
    bool m_loading = false;
    bool m_noPages = false;   // set by showNoPages() until the next page or loading
    bool m_fileChanged = false;
    bool m_released = false;  // set by releasePage() until the page is given again
    // The size of the texture let go by releasePage(): the view showing that page again
    // gives a texture of this size its storage once its stand-in's frame is out, while the
    // page is read (reserveReleasedTexture). Empty once the page is back or another is
    // asked for.
    QSize m_releasedTextureSize;
    bool m_reservePosted = false;
    // The page is on its way from memory or the disk cache: its stand-in shows without the
    // loading caption. Set by releasePage(), cleared by beginLoading() and any new page.
    bool m_quietLoading = false;
    bool m_dark = false;
    int m_tool = 0;
    int m_viewState = 0;

    bool m_panning = false;
    QPointF m_lastPanPos;

    bool m_shapeDrag = false;
    QPointF m_dragStart;
    QPointF m_dragEnd;

    bool m_textSelecting = false;
    QPointF m_selStart;
    QPointF m_selEnd;

    QRectF m_selectedAnnotRect;
    bool m_hasSelectedAnnot = false;

    bool m_signaturePick = false;
    bool m_signatureDrag = false;
    QPointF m_sigStart;
    QPointF m_sigEnd;

    bool m_moving = false;
    QPointF m_movePressPos;
    QRectF m_moveStartRect;

    bool m_freehand = false;
    QList<QPointF> m_freehandPoints;
    QPointF m_lastFreehandPos;

    QImage m_stashedPartial;
    double m_stashedScale = 0;
    int m_stashedPage = -1;

    QList<AnnotVisual> m_overlayVisuals;
    QList<QRectF> m_searchRects;
    int m_currentHit = -1;
    QList<PendingShape> m_pendingShapes;

    QTimer* m_zoomSettleTimer = nullptr;
    QTimer* m_regionTimer = nullptr;

    int m_regionPage = -1;
    double m_regionScale = 0;
    QRect m_regionRect;
    QImage m_regionImage;
};
