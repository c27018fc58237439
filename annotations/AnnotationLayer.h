#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QPointF>
#include <QString>

#include "AnnotStyle.h"
#include "AnnotTool.h"
#include "PdfiumApi.h"

class AnnotationManager;

// Turns one finished drawing gesture on a page view into one markup annotation in the
// document PDFium holds in memory. Writes nothing to disk: saving is the manager's.
// GUI thread only.
class AnnotationLayer : public QObject
{
    Q_OBJECT

public:
    explicit AnnotationLayer(QObject* parent = nullptr);
    ~AnnotationLayer() override;

    // The document new annotations go into (not owned). No lock, no PDFium call.
    void setDocument(FPDF_DOCUMENT document) { m_document = document; }
    FPDF_DOCUMENT document() const { return m_document; }

    // Source of the unique ids ("VLUID") of new annotations (not owned); while null, new
    // annotations carry no unique id.
    void setManager(AnnotationManager* manager) { m_manager = manager; }
    AnnotationManager* manager() const { return m_manager; }

    // Unique id written on the annotation created last; empty until one was made with a
    // manager.
    QString lastUid() const { return m_lastUid; }

    // The part of its page (page points, origin at the top-left corner) that the
    // annotation created last can paint on: its rectangle and every point of its strokes,
    // grown for the stroke width, joins and anti-aliasing. Empty until one was made, and
    // for tools whose drawing is not bounded by those (a note's icon).
    QRectF lastPaintArea() const { return m_lastPaintArea; }

    // Creates at most one annotation on the page for the tool, under one hold of the
    // PDFium mutex. (x1, y1) and (x2, y2) are the start and end of the drag in page
    // points; Freehand reads only points (page points) and ignores them. True when an
    // annotation was created, which is also when annotationAdded is emitted (after the
    // lock is released). Select, Stamp and unnamed tools create nothing.
    bool addAnnotation(int pageIndex, AnnotTool tool, const AnnotStyle& style, const QList<QPointF>& points,
                       double x1, double y1, double x2, double y2);

signals:
    void annotationAdded(int pageIndex);

private:
    FPDF_DOCUMENT m_document = nullptr;
    AnnotationManager* m_manager = nullptr;
    QString m_lastUid;
    QRectF m_lastPaintArea;
};
