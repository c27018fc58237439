#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QTextEdit;

// The modal dialog in which the user types the text of a note or text box and, if they
// like, an author name. Single-line for text boxes (a line break cannot be typed there),
// multi-line for notes. The input is returned as typed, an empty text included; the
// caller reads text() and author() only after an accepted exec().
class NoteInputDialog : public QDialog
{
    Q_OBJECT

public:
    NoteInputDialog(const QString& initialText, QWidget* parent, bool singleLine);
    ~NoteInputDialog() override;

    QString text() const;
    QString author() const;
    void setAuthor(const QString& author);
    bool isSingleLine() const { return singleLine; }

    // For tests answering the dialog in place of a user.
    void setTextForTesting(const QString& text);
    void setAuthorForTesting(const QString& author);

private:
    QTextEdit* multiLineEdit = nullptr;   // null in single-line mode
    QLineEdit* singleLineEdit = nullptr;  // null in multi-line mode
    QLineEdit* authorEdit = nullptr;
    bool singleLine = false;
};
