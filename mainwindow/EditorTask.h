#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "DocumentWrite.h"
#include "EditOutcome.h"

// One editor operation the window runs on the pool: what it is called while it runs, the
// tabs that take no change until it has ended, the unsaved changes it writes into working
// copies before the editor reads them, and the editor call itself.
struct EditorTask {
    // The progress label ("Reordering pages…") and the operation's name in a sentence
    // ("page reorder").
    QString label;
    QString what;
    // Serials of the tabs it changes or reads.
    QList<quint64> serials;
    // The first of serials adopts what it writes (a page operation), as opposed to a task
    // that only reads (an extraction).
    bool adopts = false;
    // The task only reads its tabs' documents (an extraction): their markup is not
    // refused while it runs.
    bool readsOnly = false;
    // The files work writes (its output), and the folders it writes files of its own
    // naming into (Extract All's): a discard that ends the process under the task removes
    // what it left half-written there.
    QList<QString> writes;
    QList<QString> folders;
    // Written in order on the pool before work runs (each into its path, removed once the
    // task ends); a failure ends the task with the writer's text.
    QList<DocumentWrite> flushes;
    // The sizes of the flushed documents' files, one per flush, for the progress.
    QList<qint64> flushSizes;
    // Pool thread.
    std::function<EditOutcome()> work;
};
