#pragma once

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include "AnnotTool.h"

class QTimer;

// The page widget of the "Welcome" tab, shown while no document is open: a grey page
// with an invitation to open a file, painted on the CPU. Documents are shown by the
// OpenGL single-page view and the continuous view.
class PdfView : public QWidget
{
    Q_OBJECT

public:
    explicit PdfView(QWidget* parent = nullptr);
    ~PdfView() override;

    double zoom() const { return m_zoom; }
    QPointF pan() const { return m_pan; }

signals:
    void zoomChanged(double scale);
    void scrolledToPage(int pageIndex);
    void noteRequested(int pageIndex, QPointF pdfPoint);
    void noteEditRequested(int pageIndex, int annotIndex);
    void shapeCommitRequested(int pageIndex, AnnotTool tool, QPointF start, QPointF end);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onZoomSettled();

private:
    // No part of the application gives the welcome page a page to show; while it has
    // none and is not loading, it shows the invitation.
    QPixmap m_page;
    bool m_loading = false;
    double m_zoom = 1.0;
    QPointF m_pan;
    bool m_panning = false;
    QPointF m_lastPanPos;
    QTimer* m_zoomTimer = nullptr;
};
