#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QSizeF>

#include <utility>

#include "AnnotVisual.h"
#include "PdfRenderer.h"
#include "ReducedPageImage.h"
#include "ZoomLimits.h"

class PdfDocument;
class QPainter;
class QTimer;

// All pages of one document as one vertical strip. The window owns a single instance and
// re-binds it to the current tab's document and renderer. The view never renders: it asks
// the tab's renderer for full-quality page images (about 4000 pixels on the long side)
// and draws them scaled at every zoom; beyond that resolution it asks for a sharp image
// of the visible part of the centre page. A page that becomes the centre page while
// scrolling is rendered only after scrolling has paused on it for a moment; its two
// neighbours follow once its image is there.
//
// Content pixels: the whole strip at the current zoom, (0, 0) at its top-left corner.
// Viewport pixels: content pixels minus the scroll values. Page points: origin at the
// top-left corner of the page as displayed, y downwards (textRegionSelected is the one
// exception: PDF orientation). GUI thread only.
class ContinuousView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr double kMinZoom = zoomlimits::kMin;
    static constexpr double kMaxZoom = zoomlimits::kMax;
    static constexpr int kPageGap = 12;
    static constexpr int kSideMargin = 40;
    // Pages kept on either side of the visible run; images farther away are dropped.
    static constexpr int kKeepAround = 4;
    static constexpr int kRequestDelayMs = 150;
    static constexpr int kPageReportDelayMs = 80;
    static constexpr int kSharpDelayMs = 180;
    static constexpr int kSettleDelayMs = 400;
    // The full-quality image's long side plus a little: below it the scaled image is sharp.
    static constexpr double kSharpThresholdPx = 4080;

    explicit ContinuousView(QWidget* parent = nullptr);
    ~ContinuousView() override;

    void setDocument(PdfDocument* doc, PdfRenderer* renderer);
    // The document bound is about to be reopened from a page operation's result, in which
    // old page i stands at oldToNew[i] (-1 when gone): the next reopened document set keeps
    // the reader at the same place of the page in view, wherever that page went (a page
    // gone: the one that followed it).
    void followPages(const QList<int>& oldToNew);
    void clearDocument();
    void setZoom(double z);
    void scrollToPage(int page);
    // Brings a rectangle of a page (page points) into view: along each axis on which it is
    // not wholly in view, the strip is scrolled to centre it.
    void revealRect(int page, const QRectF& rectPt);
    void setDarkMode(bool dark);
    void setSearchHighlights(int page, QList<QRectF> rects, int current);
    void clearSearchHighlights();
    void setPageMarkups(int page, QList<AnnotVisual> visuals);
    void invalidatePage(int page);
    // The document's file changed on disk under it, so that no page can be rendered until
    // it is reopened: pages without an image say so, and none is asked for. Cleared when
    // another document, or the same one reopened, is set.
    void setFileChanged(bool changed);

    // Page geometry at the current zoom.
    int pageTop(int i) const;
    int pageLeft(int i) const;
    int pageWidthPx(int i) const;
    int pageHeightPx(int i) const;
    bool isPageVisible(int i) const;
    int primaryPage() const;

    // State, for the main window and for tests.
    PdfDocument* document() const { return m_doc; }
    PdfRenderer* renderer() const { return m_renderer.data(); }
    int pageCount() const { return m_pageCount; }
    QSizeF pageSizePt(int i) const { return m_pageSizes.value(i, QSizeF(-1, -1)); }
    double zoom() const { return m_zoom; }
    QSize contentSize() const { return {m_contentWidth, m_contentHeight}; }
    bool isDarkMode() const { return m_dark; }
    bool showsFileChanged() const { return m_fileChanged; }
    bool hasPageImage(int page) const { return m_images.contains(page); }
    QPixmap pageImage(int page) const { return QPixmap::fromImage(m_images.value(page)); }
    // The image held for the page itself, sharing its pixels with whoever else holds it.
    QImage heldImage(int page) const { return m_images.value(page); }
    // Bytes of page images this view holds that the renderer's memory cache does not
    // share, reduced copies included.
    qint64 ownImageBytes() const;
    QList<int> imagePages() const;
    // The level (halvings) of the reduced copy the page is drawn from, 0 when it is drawn
    // from its image itself; and whether a pool thread is making a copy for it.
    int reducedLevel(int page) const;
    bool isReducing(int page) const { return m_reducing.contains(page); }
    // The scale an image was rendered at; 0 when the page has none or a zoom change
    // forgot it.
    double renderedScale(int page) const { return m_renderedScales.value(page, 0.0); }
    QSet<int> inFlightPages() const { return m_inFlight; }
    // Pages whose render the renderer refused for lack of a slot, to be asked again.
    QSet<int> refusedPages() const { return m_refused; }
    int trackedPrimaryPage() const { return m_trackedPrimary; }
    int lastReportedPage() const { return m_lastReportedPage; }
    int sharpPage() const { return m_sharpPage; }
    QRect sharpRect() const { return m_sharpRect; }
    bool hasSharpImage() const { return !m_sharpImage.isNull(); }
    int highlightPage() const { return m_highlightPage; }
    QList<QRectF> highlightRects() const { return m_highlightRects; }
    int currentHighlight() const { return m_currentHighlight; }
    QList<AnnotVisual> pageMarkups(int page) const { return m_pageMarkups.value(page); }
    bool isSelecting() const { return m_selecting; }
    bool isPanning() const { return m_panning; }

signals:
    void pageChanged(int pageIndex);
    void zoomChanged(double scale);
    void textRegionSelected(int pageIndex, QRectF pageRectPts, QPoint globalPos);
    void regionNeeded(int pageIndex, double scale, QRect regionPx);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A content point held by the page it lies on, in page points, or by its distance in
    // pixels below a page when it lies in the gap after it. A zoom change scales the pages
    // but neither the gaps between them nor the rounding of each page's height, so a
    // content offset scaled by the zoom ratio drifts by about a gap per page above it.
    struct ZoomAnchor {
        int page = -1;
        double xPt = 0;
        double yPt = 0;
        int belowPagePx = -1;   // 0 or more: in the gap below the page, this far down
    };
    ZoomAnchor anchorAt(QPointF viewportPos) const;
    // Scrolls so that the anchor's point lies under viewportPos again at the current zoom.
    void restoreAnchor(const ZoomAnchor& anchor, QPointF viewportPos);
    // The zoom change itself: the new zoom about a viewport point, laid out and scrolled.
    void zoomAbout(double z, QPointF viewportPos);

    void relayout();
    void updateScrollBars();
    // The first run of visible pages; (-1, -1) when none is.
    std::pair<int, int> visibleRun() const;
    double fullQualityScale(int page) const;

    void connectRenderer();
    void disconnectRenderer();
    void dropSharpRegion();
    void applyZoomChange();
    void dropPageImages();
    void readPageSizes();

    void requestVisiblePages();
    void pruneImages();
    // The strip's images count in the renderer's memory budget: while the renderer's
    // cache and the bytes only this view holds exceed it, the images farthest from the
    // centre page that only this view holds go, never those on screen.
    void keepImagesInBudget();
    qint64 ownImageBytes(int page) const;
    void dropImage(int page);
    void onSettleTimeout();
    void prefetchNeighbors();
    void onContinuousPageReady(int idx, const QImage& image, double renderedScale);
    void requestSharpRegion();
    void onRegionReady(int page, double scale, QRect regionPx, const QImage& image);
    void reportZoom();
    void reportPage();

    // Asks the renderer for a page; a refusal for lack of a render slot is remembered.
    void requestRender(int page);
    // Asks again for refused pages still wanted (the centre page, its neighbours, or on
    // screen) and still without an image, until the renderer refuses again.
    void retryRefused();
    bool isWanted(int page) const;

    // Starts, on the pool, the reduced copies the last paint pass found missing: one job at
    // a time per page; the copy is drawn once it lands.
    void startReductions();

    // Paint-pass layers.
    void drawPages(QPainter& painter) const;
    void drawSearchHighlights(QPainter& painter) const;
    void drawMarkups(QPainter& painter) const;
    void drawSelection(QPainter& painter) const;
    void reportTextRegion(const QPoint& globalPos);

    PdfDocument* m_doc = nullptr;
    // Guarded: a renderer destroyed with its tab while still bound is not called.
    QPointer<PdfRenderer> m_renderer;
    // The bound document's PdfDocument::openSerial() when it was bound: a re-bind of the
    // same objects after a reload is told apart from a plain re-bind by it.
    quint64 m_docSerial = 0;
    int m_pageCount = 0;
    QList<QSizeF> m_pageSizes;
    QList<int> m_pageTops;
    int m_contentWidth = 0;
    int m_contentHeight = 0;
    // Shared with the renderer's memory cache while it holds the same image: the strip
    // then costs no memory of its own for the page.
    QHash<int, QImage> m_images;
    // Reduced copies of the images drawn much smaller than they are; made on the pool for
    // the pages the paint pass draws, dropped with their images.
    mutable QHash<int, ReducedPageImage> m_reduced;
    // Pages the paint pass drew from a copy not yet made, with the size drawn; taken by
    // startReductions() after the pass.
    mutable QList<std::pair<int, QSize>> m_copiesWanted;
    // Pages whose copy a pool thread is making, with the cacheKey() of the image it is
    // made from.
    QHash<int, qint64> m_reducing;
    QHash<int, double> m_renderedScales;
    QSet<int> m_inFlight;
    QSet<int> m_refused;
    double m_zoom = 1.0;
    bool m_dark = false;
    bool m_fileChanged = false;
    bool m_panning = false;
    QPoint m_lastPanPos;
    bool m_selecting = false;
    QPoint m_selStart;
    QPoint m_selEnd;
    int m_lastReportedPage = -1;
    // Set by followPages() for the next reopened document: the page to show at its new
    // index and how far into it the strip was scrolled; page -1 when none.
    int m_followPage = -1;
    int m_followOffset = 0;
    QTimer* m_requestTimer = nullptr;
    QTimer* m_pageTimer = nullptr;
    QTimer* m_sharpTimer = nullptr;
    QMetaObject::Connection m_pageReadyConnection;
    QMetaObject::Connection m_regionReadyConnection;
    QMetaObject::Connection m_regionNeededConnection;
    QMetaObject::Connection m_slotFreedConnection;
    int m_sharpPage = -1;
    double m_sharpZoom = 0;
    QRect m_sharpRect;
    QPixmap m_sharpImage;
    QTimer* m_settleTimer = nullptr;
    int m_trackedPrimary = -1;
    double m_trackedZoom = -1.0;
    QHash<int, QList<AnnotVisual>> m_pageMarkups;
    int m_highlightPage = -1;
    QList<QRectF> m_highlightRects;
    int m_currentHighlight = -1;
};
