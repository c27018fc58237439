#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QList>
#include <QMenu>
#include <QPair>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"

// A panel that records the pool calls of its thumbnail request policy instead of making
// them (unless forwarding is asked for).
class RecordingPanel : public ThumbnailPanel
{
public:
    struct Call {
        bool prefetch = false;
        int a = 0;   // page, or first page of a prefetch
        int b = 0;   // priority, or last page of a prefetch
        bool operator==(const Call&) const = default;
    };

    // Called directly: without a drag in progress the application delivers no drag events.
    using ThumbnailPanel::eventFilter;

    bool forward = false;
    QList<Call> calls;

    QList<Call> prefetches() const
    {
        QList<Call> out;
        for (const Call& c : calls)
            if (c.prefetch)
                out.append(c);
        return out;
    }
    QList<Call> requests() const
    {
        QList<Call> out;
        for (const Call& c : calls)
            if (!c.prefetch)
                out.append(c);
        return out;
    }

protected:
    void requestFromPool(int pageIndex, int priority) override
    {
        calls.append({false, pageIndex, priority});
        if (forward)
            ThumbnailPanel::requestFromPool(pageIndex, priority);
    }
    void prefetchFromPool(int first, int last) override
    {
        calls.append({true, first, last});
        if (forward)
            ThumbnailPanel::prefetchFromPool(first, last);
    }
};

inline void PrintTo(const RecordingPanel::Call& c, std::ostream* os)
{
    *os << (c.prefetch ? "prefetch(" : "request(") << c.a << ", " << c.b << ")";
}

// One generated document opened from a temporary file, with a renderer beside it.
struct OpenedDocument {
    QTemporaryDir dir;
    QString path;
    PdfDocument document;
    PdfRenderer renderer;

    explicit OpenedDocument(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        path = dir.filePath(name);
        testfiles::write(path, bytes);
        EXPECT_TRUE(document.open(path)) << path.toStdString();
        renderer.setDocument(&document);
    }
};

// Runs answer on the next popup menu or modal dialog of type W once it is open (the
// caller then opens it with a blocking exec).
template <typename W>
void whenOpen(std::function<void(W*)> answer)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        W* widget = qobject_cast<W*>(QApplication::activePopupWidget());
        if (!widget)
            widget = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!widget)
            return;
        timer->stop();
        timer->deleteLater();
        answer(widget);
    });
    timer->start();
}
