#pragma once

class QApplication;

// Identity of the application; it also names the settings location.
void setApplicationIdentity(QApplication& app);

// Global thread pool size, widget style and interface font for a windowed start.
void prepareInterface(QApplication& app);
