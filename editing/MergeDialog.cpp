/*
 * Lets the user gather PDF files in a list, order them, and merge them into one output file in
 * that order. Each row carries its full path as item data, which the merge reads; the visible text
 * is only a number and a file name, rewritten whenever rows change. A merge runs on a pool thread
 * while the dialog is disabled, and its result comes back to the GUI thread through a future
 * watcher. The two message strings are shared between the task and the dialog, which reads them
 * only after the task has finished.
 */
#include "MergeDialog.h"

#include <QAbstractItemModel>
#include <QCloseEvent>
#include <QCollator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

#include "PdfEditor.h"
#include "PdfSuffix.h"
#include "TaskPool.h"

namespace {

const QString kTitle = QStringLiteral("Velmora");
const QString kPdfFilter = QStringLiteral("PDF Files (*.pdf)");

// Numeric, case-insensitive collation in the user's locale. Qt's collator ignores the
// numeric mode in the C locale (file10 would sort before file2), so a user without a
// locale gets English collation instead.
QCollator fileCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

MergeDialog::MergeDialog(PdfEditor* editor, QWidget* parent) : QDialog(parent), m_editor(editor)
{
    setWindowTitle(QStringLiteral("Merge PDFs — Velmora"));
    resize(520, 380);

    auto* hint = new QLabel(QStringLiteral("Drag rows to reorder  •  Add files then click Merge"), this);
    hint->setStyleSheet(QStringLiteral("color: gray; font-size: 11px; padding: 4px;"));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSpacing(1);
    // A drag changes the order without passing through the buttons' slots, by a move
    // or by an insertion and a removal.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this, &MergeDialog::renumberItems);
    connect(m_list->model(), &QAbstractItemModel::rowsInserted, this, &MergeDialog::renumberItems);
    connect(m_list->model(), &QAbstractItemModel::rowsRemoved, this, &MergeDialog::renumberItems);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->hide();

    auto* add = new QPushButton(QStringLiteral("Add Files…"), this);
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    auto* up = new QPushButton(QStringLiteral("▲ Up"), this);
    auto* down = new QPushButton(QStringLiteral("▼ Down"), this);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(8);
    buttons->addWidget(up);
    buttons->addWidget(down);
    buttons->addStretch();

    auto* merge = new QPushButton(QStringLiteral("Merge…"), this);
    merge->setDefault(true);
    merge->setStyleSheet(QStringLiteral("font-weight: bold; padding: 6px 20px;"));

    auto* middle = new QHBoxLayout;
    middle->addWidget(m_list, 1);
    middle->addLayout(buttons, 0);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_progress, 1);
    bottom->addWidget(merge, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    connect(add, &QPushButton::clicked, this, &MergeDialog::onAddFiles);
    connect(remove, &QPushButton::clicked, this, &MergeDialog::onRemoveSelected);
    connect(up, &QPushButton::clicked, this, &MergeDialog::onMoveUp);
    connect(down, &QPushButton::clicked, this, &MergeDialog::onMoveDown);
    connect(merge, &QPushButton::clicked, this, &MergeDialog::onMerge);
    // Emitted on the pool thread with the PDFium mutex held: queued, the bar is updated
    // here on the GUI thread, in order and before the watcher reports the end.
    connect(m_editor, &PdfEditor::progress, m_progress, &QProgressBar::setValue, Qt::QueuedConnection);
}

MergeDialog::~MergeDialog()
{
    // The task uses the editor through a plain pointer, so the dialog does not go away while it
    // runs. With no merge started the future is an empty one and this returns at once.
    m_future.waitForFinished();
}

QStringList MergeDialog::paths() const
{
    QStringList result;
    // The path comes from the item data, not the text, which holds the row number and lacks the
    // directory.
    for (int row = 0; row < m_list->count(); ++row)
        result.append(m_list->item(row)->data(Qt::UserRole).toString());
    return result;
}

void MergeDialog::onAddFiles()
{
    QStringList chosen = askInputFiles();
    const QCollator collator = fileCollator();
    // Only the newly chosen files are sorted; they go after the rows already listed, whose order
    // the user may have set by hand. In one directory file2.pdf comes before file10.pdf. Whole
    // paths are compared, so files of different directories are ordered by directory first.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    for (const QString& path : chosen) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
    }
    // Creating an item inserts its row, and so renumbers the list, before its path is set. Without
    // this last call the final file added would show a number and no name.
    renumberItems();
}

void MergeDialog::onRemoveSelected()
{
    const int row = m_list->currentRow();
    // With no current row the index is -1 and nothing is removed. takeItem gives the item up to
    // the caller, so it has to be deleted here.
    if (row >= 0)
        delete m_list->takeItem(row);
    renumberItems();
}

void MergeDialog::onMoveUp()
{
    const int row = m_list->currentRow();
    if (row > 0) {
        QListWidgetItem* item = m_list->takeItem(row);
        // The list owns the item again from here on. Row 2 goes back in at 1, and the row that was
        // there becomes 2.
        m_list->insertItem(row - 1, item);
        m_list->setCurrentRow(row - 1);
    }
    renumberItems();
}

void MergeDialog::onMoveDown()
{
    const int row = m_list->currentRow();
    if (row >= 0 && row < m_list->count() - 1) {
        QListWidgetItem* item = m_list->takeItem(row);
        // The index counts rows after the removal: with a, b, c and row 0 taken, b and c remain,
        // and inserting at 1 gives b, a, c.
        m_list->insertItem(row + 1, item);
        m_list->setCurrentRow(row + 1);
    }
    renumberItems();
}

void MergeDialog::renumberItems()
{
    // Changing a text neither inserts, removes nor moves a row, so the model signals connected to
    // this slot do not call it again.
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        item->setText(QStringLiteral("%1. %2").arg(row + 1).arg(QFileInfo(item->data(Qt::UserRole).toString()).fileName()));
    }
}

void MergeDialog::onMerge()
{
    if (m_list->count() < 2) {
        showWarning(QStringLiteral("Add at least 2 PDF files to merge."));
        return;
    }
    const QStringList inputs = paths();
    const QString output = withPdfSuffix(askOutputFile());
    // Leaving here, before any state is changed, keeps the dialog usable after a cancelled file
    // choice.
    if (output.isEmpty())
        return;

    m_merging = true;
    // Keeps the list and the buttons from being used until onMergeFinished enables them again, so
    // a second merge cannot start meanwhile.
    setEnabled(false);
    m_progress->setValue(0);
    m_progress->show();

    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, &MergeDialog::onMergeFinished);
    // Fresh strings for each merge, so no message of an earlier attempt remains. The task holds
    // its own shared pointers to them.
    m_mergeError = std::make_shared<QString>();
    m_mergeNotice = std::make_shared<QString>();
    m_future = QtConcurrent::run(TaskPool::instance(), &MergeDialog::mergeTask, m_editor, inputs,
                                 output, m_mergeError, m_mergeNotice);
    // Set after finished is connected, so that even a merge that ends at once is reported.
    watcher->setFuture(m_future);
}

// Runs on the pool thread and works on its arguments alone, touching no widget.
bool MergeDialog::mergeTask(PdfEditor* editor, QStringList inputs, QString output, std::shared_ptr<QString> error,
                            std::shared_ptr<QString> notice)
{
    return editor->mergeFiles(inputs, output, error.get(), notice.get());
}

void MergeDialog::onMergeFinished()
{
    auto* watcher = static_cast<QFutureWatcher<bool>*>(sender());
    const bool merged = watcher->result();
    // Deleted later, not now, because the watcher is still emitting the signal that called this
    // slot.
    watcher->deleteLater();

    m_merging = false;
    setEnabled(true);
    m_progress->setValue(100);
    m_progress->hide();

    if (merged) {
        // A merged file saved without its bookmarks says so.
        showInformation(m_mergeNotice->isEmpty() ? QStringLiteral("Merge complete!")
                                                 : QStringLiteral("Merge complete!\n\n") + *m_mergeNotice);
        accept();
    } else {
        // The dialog stays open with its list as it was, so the user can change it and merge
        // again.
        showInformation(QStringLiteral("Merge failed:\n") + *m_mergeError);
    }
}

void MergeDialog::closeEvent(QCloseEvent* event)
{
    // A close request is refused during a merge, since closing would not stop the task.
    if (m_merging) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QStringList MergeDialog::askInputFiles()
{
    return QFileDialog::getOpenFileNames(this, QStringLiteral("Select PDF Files"), QString(), kPdfFilter);
}

QString MergeDialog::askOutputFile()
{
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save Merged PDF"), QString(), kPdfFilter);
}

void MergeDialog::showWarning(const QString& text)
{
    QMessageBox::warning(this, kTitle, text, QMessageBox::Ok);
}

void MergeDialog::showInformation(const QString& text)
{
    QMessageBox::information(this, kTitle, text, QMessageBox::Ok);
}
