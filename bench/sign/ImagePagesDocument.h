#pragma once

#include <QByteArray>

// A document of the given number of pages, each a line of text ("Page N" and the caption)
// above a 256 × 256 RGB image of noise that compresses to nothing: about 196 KB a page, so
// that the signing benchmarks handle files of real size. The same pages every time.
QByteArray imagePagesDocument(int pages, const QByteArray& caption = {});
