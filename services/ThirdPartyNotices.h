#pragma once

#include <QString>

// The short notices of the open-source components this build links, as HTML for the
// About dialog. The full licence texts are in THIRD-PARTY-LICENSES.txt, which the build
// puts next to the executable.
QString thirdPartyNoticesHtml();

// The full notices file next to the executable.
QString thirdPartyNoticesPath();
