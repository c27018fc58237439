#pragma once

// Registers the icons compiled into this library. A static library's resource object is
// dropped by the linker unless something refers to it, so every user of ":/icons/..."
// calls this first; repeated calls are harmless.
void initServiceResources();
