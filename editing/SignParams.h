#pragma once

#include <QRectF>
#include <QString>

#include "SecretText.h"

// What the user chose for one signature. Filled on the GUI thread and moved into the
// signing task: the password makes it a record that can be moved but not copied. A visible
// stamp is made exactly when page >= 0 and rect has a positive width and height; there is
// no separate flag.
struct SignParams
{
    QString pfxPath;
    // As typed, not trimmed; handed to OpenSSL as it is held, in UTF-8 (an empty password
    // as "").
    SecretText password;
    // Written into the signature and onto the stamp only when not empty.
    QString reason;
    QString location;
    // 0-based page of the visible stamp; -1 for an invisible signature.
    int page = -1;
    // Stamp rectangle in PDF points of the page's user space: x, y is the lower-left
    // corner; width and height extend right and up.
    QRectF rect;
    int textR = 0;
    int textG = 0;
    int textB = 0;
    // Points; not above 0 means sized to fit the rectangle.
    double fontSize = 0;
    bool fillBackground = false;
    int fillR = 255;
    int fillG = 245;
    int fillB = 200;
};
