#include "Startup.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

void prepareInterface(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"Noto Sans", "Segoe UI", "Helvetica Neue", "Helvetica", "Arial"}) {
        if (installed.contains(QLatin1String(family), Qt::CaseSensitive)) {
            app.setFont(QFont(QLatin1String(family), 9));
            break;
        }
    }
}

QSize firstWindowSize(QSize available)
{
    return QSize(1280, 800).boundedTo(available.expandedTo(QSize(1, 1)));
}

namespace {

// The largest length whose device pixels fit on every screen of `length` rounded
// device-independent pixels at this ratio: Qt rounds halves up both ways.
int fittingLength(int length, qreal ratio)
{
    if (!(ratio > 0) || length <= 0)
        return length;
    // The fewest device pixels that still read as `length`.
    const qint64 fewest = qint64(std::ceil((length - 0.5) * ratio - 1e-9));
    int fit = length;
    while (fit > 1 && qint64(std::floor(fit * ratio + 0.5)) > fewest)
        --fit;
    return fit;
}

QSize fittingSize(QSize available, qreal ratio)
{
    return {fittingLength(available.width(), ratio), fittingLength(available.height(), ratio)};
}

}  // namespace

QSize firstWindowSize(QSize available, qreal devicePixelRatio)
{
    return firstWindowSize(fittingSize(available, devicePixelRatio));
}

void showFirstWindow(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen) {
        window.resize(1280, 800);
        window.show();
        return;
    }
    const QRect available = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    window.resize(firstWindowSize(available.size(), ratio));
    window.show();
    const QRect frame = window.frameGeometry();
    const QSize fits = fittingSize(available.size(), ratio);
    if (available.contains(frame) && frame.width() <= fits.width() && frame.height() <= fits.height())
        return;
    // The decorations are known only once the window is shown.
    const QSize decorations = frame.size() - window.size();
    window.resize(firstWindowSize(fits - decorations));
    window.move(available.topLeft());
}
