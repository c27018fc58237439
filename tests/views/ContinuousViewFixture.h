#pragma once

// A continuous view bound to a real renderer on a generated document, shown on the
// offscreen platform with a viewport of an exact size.
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ContinuousView.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "TestFiles.h"

namespace conttest {

constexpr int kRenderWaitMs = 30000;

// count pages of one size, each filled with one colour.
inline QByteArray colouredPages(int count, double w, double h, const QColor& fill, int rotate = 0)
{
    PdfBuilder b;
    for (int i = 0; i < count; ++i) {
        const int page = b.addPage(w, h, rotate);
        if (fill.isValid())
            b.addRect(page, QRectF(0, 0, w, h), fill);   // user space: before the rotation
    }
    return b.bytes();
}

class ContinuousFixture : public ::testing::Test
{
protected:
    void TearDown() override { renderer.cancelPending(); }

    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        const QString path = dir.filePath(name);
        testfiles::write(path, bytes);
        return path;
    }
    // Opens the document and hands it to the renderer, as a tab does.
    void open(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        const QString path = write(bytes, name);
        renderer.setDocument(nullptr);
        ASSERT_TRUE(document.open(path));
        renderer.setDocument(&document);
    }
    // A viewport of exactly w x h pixels: no scroll bars take room from it.
    void show(int w, int h)
    {
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(w, h);
        view.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(view.viewport()->size(), QSize(w, h));
    }
    void bind(double zoom = 1.0, bool withRenderer = true)
    {
        view.setZoom(zoom);
        view.setDocument(&document, withRenderer ? &renderer : nullptr);
    }
    // Every page in the renderer's memory cache, as a small image of one colour: the
    // cache lookups then answer at once and nothing renders.
    void fillRendererCache(const QColor& colour = QColor(200, 230, 255))
    {
        for (int p = 0; p < document.pageCount(); ++p) {
            QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
            image.fill(colour);
            renderer.insertIntoCache(p, image);
        }
    }
    QTimer* timer(const char* name) const { return view.findChild<QTimer*>(QString::fromLatin1(name)); }
    // Waits for a running timer of the view to fire.
    bool waitTimer(const char* name, int timeoutMs = 5000)
    {
        QTimer* t = timer(name);
        if (!t || !t->isActive())
            return false;
        QSignalSpy fired(t, &QTimer::timeout);
        return fired.wait(timeoutMs);
    }
    bool waitImage(int page, int timeoutMs = kRenderWaitMs)
    {
        return QTest::qWaitFor([&] { return view.hasPageImage(page); }, timeoutMs);
    }
    void scrollTo(int y) { view.verticalScrollBar()->setValue(y); }
    QImage grab() { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QTemporaryDir dir;
    PdfDocument document;
    PdfRenderer renderer;   // after the document: destroyed (waiting for its tasks) first
    ContinuousView view;
};

// Colour distance, per channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour of `over` at alpha a (0..255) drawn on `under`.
inline QColor blend(const QColor& under, const QColor& over, int a)
{
    const auto mix = [a](int u, int o) { return (o * a + u * (255 - a)) / 255; };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

}  // namespace conttest
