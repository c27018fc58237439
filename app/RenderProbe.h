#pragma once

#include <QSize>
#include <QString>
#include <QVector>

#include <cstdio>

// One level of the render probe.
struct ProbeResult {
    int size = 0;       // requested long side in pixels
    int width = 0;      // bitmap size in pixels
    int height = 0;
    qint64 ms = 0;      // render time
    bool timedOut = false;
};

// Headless rendering-cost report for one page (1-based), written to out; failures go to
// err as one RENDER_PROBE_FAIL line. Returns the exit code (0 or 1).
int runRenderProbe(const QString& file, const QString& pageArgument, FILE* out, FILE* err);

// The bitmap size of a probe level: longSide pixels on the page's long side (a square
// page counts as landscape), the other side scaled and truncated, at least 1.
QSize probeBitmapSize(double pageWidth, double pageHeight, int longSide);

// The COST line for the levels measured so far.
QString classifyProbe(const QVector<ProbeResult>& results);
