#pragma once

class QApplication;

// Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG like any
// other failed write instead of killing the process: saves then report it and clean up.
// Called first in main(), before any thread exists.
void ignoreFileSizeSignal();

// Identity of the application; it also names the settings location.
void setApplicationIdentity(QApplication& app);

// Global thread pool size, widget style and interface font for a windowed start.
void prepareInterface(QApplication& app);
