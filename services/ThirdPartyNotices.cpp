/*
 * Turns a fixed table of component notices into an HTML fragment and gives the path of the full
 * licence file. thirdPartyNoticesHtml() walks kNotices in table order, so a new component needs
 * just a new row and appears at that row's place. The table is constant and the text is built
 * afresh on each call, so the two functions share no changing state.
 */
#include "ThirdPartyNotices.h"

#include <QCoreApplication>

namespace {

// One row of the table. The fields are plain pointers to UTF-8 literals, which lets the whole
// table be constexpr. They go into the HTML unescaped, so a row may carry a link, but a literal
// ampersand or angle bracket has to be written as an entity.
struct Notice
{
    // Shown in bold at the start of the entry.
    const char* name;
    // Follows the name on the same line, after a dash.
    const char* licence;
    // Has the second line of the entry to itself.
    const char* holders;
    // Third line of the entry; the Qt row uses it for its source link.
    const char* purpose;
};

// Every component this Linux build links, by the same names as the sections of
// cmake/ThirdPartyLicenses.cmake, which lists the libraries of each.
constexpr Notice kNotices[] = {
    {"Qt 6", "GNU LGPL v3", "Copyright (C) The Qt Company Ltd. and other contributors.",
     "Dynamically linked; source code and relinking information at "
     "<a href=\"https://code.qt.io/\">code.qt.io</a>."},
    {"PDFium", "BSD 3-Clause License",
     "Copyright The PDFium Authors; bundled components under their own licenses (see the full notices).",
     "PDF rendering, annotation, and text extraction."},
    {"QPDF", "Apache License 2.0", "Copyright the QPDF authors and contributors.",
     "PDF split, merge, reorder, and structural editing."},
    {"OpenSSL", "Apache License 2.0", "Copyright the OpenSSL Project Authors.",
     "Digital signatures (PKCS#7) and secure connections."},
    {"FreeType", "FreeType License (FTL)", "Copyright The FreeType Project.",
     "Font loading and glyph rasterisation."},
    {"zlib", "zlib License", "Copyright the zlib authors.", "Lossless compression used by PDFium and QPDF."},
    {"libjpeg-turbo", "BSD 3-Clause / IJG License",
     "Copyright the libjpeg-turbo Project and the Independent JPEG Group.", "JPEG image decoding."},
    {"Little CMS (lcms2)", "MIT License", "Copyright the Little CMS authors.",
     "ICC colour management for colour-accurate rendering."},
    {"oneTBB", "Apache License 2.0", "Copyright the oneTBB project authors.",
     "Work-stealing thread pool for parallel rendering."},
    {"Zstandard (zstd)", "BSD 3-Clause License (or GPL v2)", "Copyright Meta Platforms, Inc. and affiliates.",
     "Compression of the disk cache of rendered pages."},
    {"jemalloc", "BSD 2-Clause License", "Copyright Jason Evans and the jemalloc contributors.",
     "Memory allocator of the program's executables."},
    {"HarfBuzz", "MIT License", "Copyright the HarfBuzz authors.",
     "Font subsetting, so that text written into a document carries only the glyphs it uses."},
    {"Fontconfig", "MIT License", "Copyright Keith Packard and the Fontconfig authors.",
     "Finding a system font that has the glyphs of a text."},
    {"libglvnd", "MIT License", "Copyright NVIDIA Corporation and the libglvnd authors.",
     "Dispatch of OpenGL calls to the system's graphics driver."},
    {"quarnel rendering engine", "MIT / Apache-2.0",
     "Part of Velmora PDF; the libraries it builds on are listed above with their licenses.",
     "Built-in PDF rendering engine."},
};

} // namespace

// The result is a heading, one block per row and a closing paragraph, without an enclosing
// document element, so it can be placed inside a larger HTML text.
QString thirdPartyNoticesHtml()
{
    QString html = QStringLiteral("<h3>Third-party open-source components</h3>");
    bool first = true;
    for (const Notice& notice : kNotices) {
        // Each entry already ends with a line break, so this extra one makes a blank line between
        // entries. It is skipped for the first, which follows the heading directly.
        if (!first)
            html += QStringLiteral("<br>");
        first = false;
        // The four-argument arg() fills all markers in one pass, so a percent sign followed by a
        // digit inside a notice would stay as written.
        html += QStringLiteral("<b>%1</b> — %2<br>%3<br>%4<br>")
                    .arg(QString::fromUtf8(notice.name), QString::fromUtf8(notice.licence),
                         QString::fromUtf8(notice.holders), QString::fromUtf8(notice.purpose));
    }
    html += QStringLiteral(
        "<p style=\"color:#6B7280; font-size:11px;\">"
        "All third-party libraries are used in compliance with their respective licenses.\n"
        "Qt is used under the LGPL v3 via dynamic linking, so the Qt libraries can be replaced\n"
        "or relinked.\n"
        "The full license texts are in THIRD-PARTY-LICENSES.txt next to the program.\n"
        "Velmora PDF contains no proprietary or non-open-source code.</p>");
    return html;
}

// Based on the executable's directory, not the current one, so it does not depend on where the
// program was started. It needs a living QCoreApplication and does not check that the file exists.
QString thirdPartyNoticesPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/THIRD-PARTY-LICENSES.txt");
}
