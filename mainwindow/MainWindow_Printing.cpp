#include "MainWindow.h"

#include <QTimer>

#include <utility>

#include "PrintDialog.h"
#include "WindowDialogs.h"

void MainWindow::onPrintFile()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    // The dialog's event loop delivers whatever finishes meanwhile; a print reads the
    // document from a pool thread, so nothing may reopen it until the dialog has closed.
    printDialogUp = true;
    showPrintDialog(tab->document.get(), this, [this](QDialog* dialog) { return dialogs->exec(dialog); });
    printDialogUp = false;
    if (!heldForPrint.isEmpty()) {
        // From the event loop, in arrival order; a window that is going by then drops them,
        // and its teardown removes the outputs nobody adopted.
        QTimer::singleShot(0, this, [this] {
            while (!printDialogUp && !heldForPrint.isEmpty())
                heldForPrint.takeFirst()();
        });
    }
}

bool MainWindow::holdWhilePrinting(std::function<void()> work)
{
    if (!printDialogUp)
        return false;
    heldForPrint.append(std::move(work));
    return true;
}
