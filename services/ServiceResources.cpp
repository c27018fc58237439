/*
 * Registers the compiled-in resources once, on the first call.
 */
#include "ServiceResources.h"

#include <QtCore/qglobal.h>

void initServiceResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(services);
        return true;
    }();
    (void)registered;
}
