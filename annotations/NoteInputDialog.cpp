/*
 * Builds the dialog once in the constructor and afterwards only moves text in and out of its
 * fields. The mode passed in decides which of the two editors is created, and later access to the
 * note's text tests the same flag, so the pointer left null is not used. OK and Cancel merely end
 * the dialog; the fields keep their contents either way.
 */
#include "NoteInputDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

NoteInputDialog::NoteInputDialog(const QString& initialText, QWidget* parent, bool singleLine)
    : QDialog(parent), singleLine(singleLine)
{
    setWindowTitle(QStringLiteral("Add Note"));
    setMinimumWidth(420);
    // A window that themes itself does so through the application's style sheet, which
    // has rules for dialogs in its light and its dark theme: the dialog takes those. Its
    // own dark sheet, for a program without a theme, stood out dark on the light theme.
    if (qApp->styleSheet().isEmpty())
        setStyleSheet(QStringLiteral(
            "QDialog { background:#2D2D30; color:#D4D4D4; }"
            "QLabel  { color:#D4D4D4; }"
            "QTextEdit, QLineEdit { background:#3C3F41; color:#D4D4D4; border:1px solid #555;  border-radius:3px; "
            "padding:4px; }"
            "QDialogButtonBox QPushButton { background:#3C3F41; color:#D4D4D4; padding:4px 14px;  border:1px solid "
            "#555; border-radius:3px; }"
            "QDialogButtonBox QPushButton:hover { background:#007ACC; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 12, 12, 12);

    layout->addWidget(new QLabel(QStringLiteral("Note:"), this));
    // Stands for whichever editor gets made, so that layout and focus are set the same way in both
    // modes.
    QWidget* editor = nullptr;
    if (singleLine) {
        singleLineEdit = new QLineEdit(initialText, this);
        singleLineEdit->setMinimumWidth(280);
        editor = singleLineEdit;
    } else {
        multiLineEdit = new QTextEdit(this);
        // Set as plain text, so a note such as "<b>x</b>" is shown as typed and not read as HTML.
        multiLineEdit->setPlainText(initialText);
        multiLineEdit->setMinimumHeight(100);
        editor = multiLineEdit;
    }
    layout->addWidget(editor);
    // Set before the dialog is shown: Qt remembers it and gives the editor the keyboard when the
    // window becomes active.
    editor->setFocus(Qt::OtherFocusReason);

    layout->addWidget(new QLabel(QStringLiteral("Author (optional):"), this));
    authorEdit = new QLineEdit(this);
    layout->addWidget(authorEdit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

NoteInputDialog::~NoteInputDialog() = default;

QString NoteInputDialog::text() const
{
    // toPlainText() drops formatting that pasted rich text brought along and separates lines with
    // "\n".
    return singleLine ? singleLineEdit->text() : multiLineEdit->toPlainText();
}

QString NoteInputDialog::author() const
{
    return authorEdit->text();
}

void NoteInputDialog::setAuthor(const QString& author)
{
    authorEdit->setText(author);
}

void NoteInputDialog::setTextForTesting(const QString& text)
{
    if (singleLine)
        singleLineEdit->setText(text);
    else
        multiLineEdit->setPlainText(text);
}

void NoteInputDialog::setAuthorForTesting(const QString& author)
{
    authorEdit->setText(author);
}
