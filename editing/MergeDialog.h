#pragma once

#include <QDialog>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>

class PdfEditor;
class QCloseEvent;
class QListWidget;
class QProgressBar;

// Lets the user pick PDF files, put them in order and merge them into a new file. The
// merge runs on the application's task pool through the given editor; the dialog shows its
// progress and its outcome and, after a success, closes itself. While a merge runs the
// whole dialog is disabled and refuses to close.
class MergeDialog : public QDialog
{
    Q_OBJECT

public:
    // The editor is not owned; it must outlive the dialog.
    MergeDialog(PdfEditor* editor, QWidget* parent = nullptr);
    // Waits for a merge still running: its task uses the editor, which the dialog's
    // owner may destroy right after.
    ~MergeDialog() override;

    bool isMerging() const { return m_merging; }
    // The paths in merge order (the rows' user data).
    QStringList paths() const;

public slots:
    void onAddFiles();
    void onRemoveSelected();
    void onMoveUp();
    void onMoveDown();
    void onMerge();

protected:
    void closeEvent(QCloseEvent* event) override;

    // Seams for tests: the file choosers and message boxes the dialog shows. An empty
    // answer means the user cancelled.
    virtual QStringList askInputFiles();
    virtual QString askOutputFile();
    virtual void showWarning(const QString& text);
    virtual void showInformation(const QString& text);

private:
    void renumberItems();
    void onMergeFinished();
    // Pool thread: the merge itself, with copies of everything it reads; the error text
    // goes to *error and a loss the merge got over (its bookmarks) to *notice, read by the
    // GUI thread once the future has finished.
    static bool mergeTask(PdfEditor* editor, QStringList inputs, QString output,
                          std::shared_ptr<QString> error, std::shared_ptr<QString> notice);

    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    PdfEditor* m_editor = nullptr;
    bool m_merging = false;
    QFuture<bool> m_future;
    std::shared_ptr<QString> m_mergeError;   // written by the task, read after it finished
    std::shared_ptr<QString> m_mergeNotice;  // the same
};
