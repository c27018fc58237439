/*
 * Teaches GoogleTest to print Qt values in failure messages: strings and byte arrays are written
 * in quotes, the geometry and colour types through their QDebug operators. The overloads stand in
 * the namespace of the Qt types, where GoogleTest finds them by argument-dependent lookup.
 */
#pragma once

// Readable GoogleTest output for the Qt value types tests compare.
#include <QByteArray>
#include <QColor>
#include <QDebug>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <ostream>

template <typename T>
std::string qtDebugString(const T& value)
{
    QString s;
    // The temporary QDebug is destroyed at the end of this statement, which flushes its text into
    // s before s is read.
    QDebug(&s).nospace() << value;
    return s.toStdString();
}

inline void PrintTo(const QString& v, std::ostream* os) { *os << '"' << v.toStdString() << '"'; }
inline void PrintTo(const QByteArray& v, std::ostream* os) { *os << '"' << v.toStdString() << '"'; }
inline void PrintTo(const QSize& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QSizeF& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QPoint& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QPointF& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QRect& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QRectF& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QLineF& v, std::ostream* os) { *os << qtDebugString(v); }
inline void PrintTo(const QColor& v, std::ostream* os) { *os << qtDebugString(v); }
