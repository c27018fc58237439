#pragma once

class QThreadPool;

// The pool the application's own tasks run on: opening, scans, searches, page operations,
// saves, signing, printing, reopening and closing documents, cache writes. Not Qt's
// global pool: Qt's raster painting cuts large fills and image scalings into parts that it
// runs on the global pool while the painting thread waits for them, so a global pool
// whose threads all ran long tasks of ours would hold the window's painting until one of
// them ended. The global pool is left to Qt.
class TaskPool
{
public:
    // At least 4 threads, more on machines with more cores; lives as long as the process
    // (LingeringPools). Thread-safe.
    static QThreadPool* instance();
};
