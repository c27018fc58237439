#include "MainWindow.h"

#include "PrintDialog.h"
#include "WindowDialogs.h"

void MainWindow::onPrintFile()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    showPrintDialog(tab->document.get(), this, [this](QDialog* dialog) { return dialogs->exec(dialog); });
}
