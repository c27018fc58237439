#pragma once

#include <QRect>
#include <QSize>

#include "ProcessStart.h"

class QApplication;
class QWidget;

// Global thread pool size, widget style and interface font for a windowed start.
void prepareInterface(QApplication& app);

// The main window's first size: 1280 x 800, shrunk to what fits in the available area of
// the screen (at a large scale factor 1280 x 800 can be wider than the screen).
QSize firstWindowSize(QSize available);
// The same for a screen of that device pixel ratio. Qt gives the available area in
// device-independent pixels rounded to whole ones, which at a fractional ratio can be
// half a pixel more than the screen (1600 device pixels at 1.5 read as 1067, and 1067
// back at 1.5 is 1601): the size returned fits every screen that reads as available.
QSize firstWindowSize(QSize available, qreal devicePixelRatio);

// Shows the window at its first size on its screen; when its frame then reaches past the
// screen's available area, the frame is shrunk into it and moved to its top-left corner.
void showFirstWindow(QWidget& window);
