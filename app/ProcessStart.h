#pragma once

class QCoreApplication;

// What every program of the application does first, the window's and the headless
// merge's alike; on Qt Core alone.

// Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG like any
// other failed write instead of killing the process: saves then report it and clean up.
// Called first in main(), before any thread exists.
void ignoreFileSizeSignal();

// Identity of the application; it also names the settings location.
void setApplicationIdentity(QCoreApplication& app);
