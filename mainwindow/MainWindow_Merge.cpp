#include "MainWindow.h"

#include <QPointer>

#include "MergeDialog.h"
#include "WindowDialogs.h"

void MainWindow::onMergeFiles()
{
    // On the heap and watched: should the window go while the dialog runs, the window
    // destroys it as a child, and it must not be deleted a second time here.
    QPointer<MergeDialog> dialog = new MergeDialog(editor, this);
    dialogs->exec(dialog);
    delete dialog.data();
}
