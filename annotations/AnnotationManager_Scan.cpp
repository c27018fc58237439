#include "AnnotationManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

QList<int> AnnotationManager::scanOrder(int pageCount, int startPage)
{
    int start = startPage;
    if (start > pageCount - 1)
        start = pageCount - 1;
    if (start < 0)
        start = 0;
    QList<int> order{start};
    for (int k = 1; k <= pageCount - 1; ++k) {
        if (start + k < pageCount)
            order.append(start + k);
        if (start - k >= 0)
            order.append(start - k);
    }
    return order;
}

void AnnotationManager::scanComments(int pageCount, int startPage)
{
    // Runs on a pool thread. The handle is read once: the document must stay open until
    // this returns, which is why its closer cancels the scan and then waits for it.
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc)
        return;
    QElapsedTimer total;
    total.start();

    int scanned = 0;
    int pagesWithAnnots = 0;
    int annotCount = 0;
    for (const int page : scanOrder(pageCount, startPage)) {
        if (m_scanCancelled.load()) {
            qDebug() << "[comments] scan cancelled pages=" << scanned << "of" << pageCount
                     << "ms=" << total.elapsed();
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const QList<AnnotInfo> list = listPage(doc, page);
        const qint64 ms = timer.elapsed();
        if (ms > 150)
            qDebug() << "[comments] slow page=" << page << "ms=" << ms;
        if (!list.isEmpty()) {
            annotCount += list.size();
            ++pagesWithAnnots;
            qDebug() << "[comments] scan page=" << page << "annots=" << list.size();
            emit pageAnnotsLoaded(page, list);
        }
        ++scanned;
        if (scanned % 5 == 0)
            emit scanProgress(scanned, pageCount);
        // The PDFium mutex is free here, so the GUI's renders and overlays get their turn.
        QThread::yieldCurrentThread();
        QThread::msleep(1);
    }
    emit scanProgress(pageCount, pageCount);
    qDebug() << "[comments] scan finished pages=" << pageCount << "pagesWithAnnots=" << pagesWithAnnots
             << "totalAnnots=" << annotCount << "ms=" << total.elapsed();
}
