#pragma once

#include <QRect>
#include <QSize>

class QApplication;
class QWidget;

// Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG like any
// other failed write instead of killing the process: saves then report it and clean up.
// Called first in main(), before any thread exists.
void ignoreFileSizeSignal();

// Identity of the application; it also names the settings location.
void setApplicationIdentity(QApplication& app);

// Global thread pool size, widget style and interface font for a windowed start.
void prepareInterface(QApplication& app);

// The main window's first size: 1280 x 800, shrunk to what fits in the available area of
// the screen (at a large scale factor 1280 x 800 can be wider than the screen).
QSize firstWindowSize(QSize available);

// Shows the window at its first size on its screen; when its frame then reaches past the
// screen's available area, the frame is shrunk into it and moved to its top-left corner.
void showFirstWindow(QWidget& window);
