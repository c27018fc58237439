#pragma once

#include <QString>

// A name typed into a save dialog without ".pdf" gets it, as file dialogs conventionally
// add the filter's suffix; an empty answer (cancelled) stays empty.
inline QString withPdfSuffix(const QString& path)
{
    if (path.isEmpty() || path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return path;
    return path + QStringLiteral(".pdf");
}
