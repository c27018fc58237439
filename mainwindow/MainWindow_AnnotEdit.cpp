// Editing an annotation already on the page: its context menu, a new text for a note or
// text box, and the "Markup properties" dialog with its colour picker. An annotation is
// changed where it is, in what the user changed only, so a refused edit leaves it whole.
#include "MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "AnnotationManager.h"
#include "DocTab.h"
#include "NoteInputDialog.h"
#include "PdfGpuView.h"
#include "PdfiumLibrary.h"
#include "ThumbnailPanel.h"
#include "WindowDialogs.h"

namespace {

constexpr int kEditErrorStatusMs = 4000;

// Half away from zero, as the dialog's values are rounded.
int roundHalfAway(double value)
{
    return int(std::lround(value));
}

QString colorButtonSheet(const QColor& color)
{
    return QStringLiteral("background:%1;color:white;").arg(color.name());
}

}  // namespace

void MainWindow::onAnnotationContextRequested(DocTab* tab, int pageIndex, QPointF point, QPoint globalPos)
{
    // While pool work holds the PDFium mutex the menu is of the page's list as last read:
    // Delete is queued, the entries that read the annotation first say why they wait.
    if (!tab->annotations || !isOpen(tab) || refuseChange(tab))
        return;
    // The tooltip is of the annotation picked before; the menu is about another one.
    hideNoteTip();
    QElapsedTimer timer;
    timer.start();
    if (!tab->annotCache.contains(pageIndex)) {
        // Not read yet, and the mutex is held elsewhere: no menu of nothing.
        if (const PdfiumTurn turn; !turn) {
            tellPageUnread(tab, pageIndex);
            return;
        }
    }
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    const int hit = hitTestAnnotation(annots, point);
    if (hit < 0) {
        dropAnnotSelection(tab);
        return;
    }
    const AnnotInfo entry = annots[hit];
    selectAnnot(tab, pageIndex, hit, entry);
    const AnnotRef ref = selectedAnnot;

    QMenu menu(this);
    QAction* editText = entry.isNote() ? menu.addAction(QStringLiteral("Edit text…")) : nullptr;
    QAction* properties = menu.addAction(QStringLiteral("Properties…"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    qDebug() << "[perf] rightclick handled ms=" << timer.elapsed();
    QAction* chosen = dialogs->execMenu(&menu, globalPos);
    if (!chosen)
        return;
    // The menu may have run an event loop: the tab must still be the current one, and the
    // annotation is found again where it is now.
    int page = -1;
    int index = -1;
    if (currentTab() != tab || !annotStillThere(tab, ref, &page, &index))
        return;
    if (chosen == remove)
        deleteSelectedAnnotation(page, index);
    else if (chosen == editText)
        editTextAnnotation(page, index);
    else if (chosen == properties)
        editAnnotationProperties(page, index);
}

bool MainWindow::annotStillThere(DocTab* tab, const AnnotRef& ref, int* pageIndex, int* annotIndex)
{
    if (locateAnnot(tab, ref, pageIndex, annotIndex))
        return true;
    showNotice(QStringLiteral("The annotation is no longer where it was: nothing was done."), kEditErrorStatusMs);
    return false;
}

void MainWindow::editTextAnnotation(int pageIndex, int annotIndex)
{
    DocTab* tab = currentTab();
    if (!tab || !tab->annotations || annotIndex < 0 || !isOpen(tab) || refuseWhileBusy(tab))
        return;
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (annotIndex >= annots.size())
        return;
    const AnnotInfo entry = annots[annotIndex];
    const AnnotRef ref = annotRef(tab, pageIndex, annotIndex, entry);
    NoteInputDialog dialog(entry.contents, this, entry.type == QLatin1String("FreeText"));
    dialog.setWindowTitle(QStringLiteral("Edit text"));
    dialog.setAuthor(entry.author);
    if (dialogs->exec(&dialog) != QDialog::Accepted)
        return;
    const QString text = dialog.text();
    // Written in a turn of the PDFium mutex, now or once it is free.
    const quint64 serial = tab->serial;
    inPdfiumTurn([this, serial, ref, text] {
        if (DocTab* t = tabBySerial(serial))
            writeAnnotationText(t, ref, text);
    });
}

void MainWindow::writeAnnotationText(DocTab* tab, const AnnotRef& ref, const QString& text)
{
    // The dialog ran an event loop: the tab may be gone or another edit may have moved
    // the annotation in the list.
    int pageIndex = -1;
    int index = -1;
    if (currentTab() != tab || !isOpen(tab) || refuseWhileBusy(tab) || !annotStillThere(tab, ref, &pageIndex, &index))
        return;

    if (tab->annotations->noteId(pageIndex, index) != 0) {
        // A note draws itself with page objects (icon, text): re-creating the bare
        // annotation would lose them, so the manager places the note again.
        if (!tab->annotations->editNoteText(pageIndex, index, text)) {
            refuseEdit(tab);
            return;
        }
    } else if (!tab->annotations->retextAnnotation(pageIndex, index, text)) {
        // Another program's note or text box takes the text in place, all else kept.
        refuseEdit(tab);
        return;
    }
    if (tab->view)
        tab->view->clearSelectedAnnot();
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    hideNoteTip();
    finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
}

int MainWindow::fillOpacityPercent(int alpha)
{
    return std::clamp(roundHalfAway(alpha * 100.0 / 255.0), 0, 100);
}

int MainWindow::fillAlphaOfPercent(int percent)
{
    return std::clamp(roundHalfAway(percent * 255.0 / 100.0), 0, 255);
}

void MainWindow::chooseMarkupColor(QDialog* dialog, QPushButton* button, QColor* color)
{
    const QColor chosen = dialogs->color(dialog, *color, QStringLiteral("Markup color"));
    if (!chosen.isValid())
        return;
    *color = chosen;
    button->setStyleSheet(colorButtonSheet(chosen));
}

void MainWindow::editAnnotationProperties(int pageIndex, int annotIndex)
{
    DocTab* tab = currentTab();
    if (!tab || !tab->annotations || annotIndex < 0 || !isOpen(tab) || refuseWhileBusy(tab))
        return;
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (annotIndex >= annots.size())
        return;
    const AnnotInfo entry = annots[annotIndex];
    const AnnotRef ref = annotRef(tab, pageIndex, annotIndex, entry);

    QColor color = markupStyle.color;
    float width = markupStyle.lineWidth;
    float fontSize = 11;
    bool hasFill = false;
    int fillAlpha = 255;
    QString subtypeName;
    {
        // Read in a turn of the PDFium mutex; held elsewhere for a moment (a render's
        // slice), the dialog comes a moment later. The dialog itself runs outside it.
        const PdfiumTurn turn;
        if (!turn) {
            // One request per tab waits: asked again meanwhile, it opens for the annotation
            // asked for last, once.
            const quint64 serial = tab->serial;
            const bool waiting = propertiesAsked.contains(serial);
            propertiesAsked.insert(serial, ref);
            if (waiting)
                return;
            comeBackSoon([this, serial] {
                const AnnotRef asked = propertiesAsked.take(serial);
                DocTab* t = tabBySerial(serial);
                int page = -1;
                int index = -1;
                if (t && t == currentTab() && annotStillThere(t, asked, &page, &index))
                    editAnnotationProperties(page, index);
            });
            return;
        }
        const int index = resolveAnnotIndex(tab, pageIndex, annotIndex, entry.uid);
        tab->annotations->readStyle(pageIndex, index, &subtypeName, &color, &width, &fontSize, &hasFill, &fillAlpha);
    }
    const bool textBox = entry.type == QLatin1String("FreeText");
    // Only rectangles and ellipses paint an interior; lines, arrows, clouds and freehand
    // strokes are ink, which a fill colour would not change.
    const bool fillable = subtypeName == QLatin1String("Rectangle") || subtypeName == QLatin1String("Ellipse");

    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Markup properties"));
    auto* form = new QFormLayout(&dialog);
    auto* colorButton = new QPushButton(QStringLiteral("Choose…"), &dialog);
    colorButton->setObjectName(QStringLiteral("markupColorButton"));
    colorButton->setStyleSheet(colorButtonSheet(color));
    connect(colorButton, &QPushButton::clicked, &dialog,
            [this, &dialog, colorButton, &color] { chooseMarkupColor(&dialog, colorButton, &color); });
    form->addRow(QStringLiteral("Color"), colorButton);
    QSpinBox* widthBox = nullptr;
    QCheckBox* fillBox = nullptr;
    QSpinBox* opacityBox = nullptr;
    QSpinBox* fontBox = nullptr;
    if (!textBox) {
        widthBox = new QSpinBox(&dialog);
        widthBox->setRange(1, 24);
        widthBox->setValue(std::max(roundHalfAway(width), 1));
        form->addRow(QStringLiteral("Width (px)"), widthBox);
        if (fillable) {
            fillBox = new QCheckBox(&dialog);
            fillBox->setChecked(hasFill);
            form->addRow(QStringLiteral("Fill"), fillBox);
            opacityBox = new QSpinBox(&dialog);
            opacityBox->setRange(0, 100);
            opacityBox->setSuffix(QStringLiteral("%"));
            opacityBox->setValue(fillOpacityPercent(fillAlpha));
            form->addRow(QStringLiteral("Fill opacity"), opacityBox);
        }
    } else {
        fontBox = new QSpinBox(&dialog);
        fontBox->setRange(6, 96);
        fontBox->setValue(roundHalfAway(fontSize));
        form->addRow(QStringLiteral("Font size (pt)"), fontBox);
    }
    const QColor shownColor = color;
    const int shownWidth = widthBox ? widthBox->value() : 0;
    const int shownOpacity = opacityBox ? opacityBox->value() : 0;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialogs->exec(&dialog) != QDialog::Accepted)
        return;
    const float newFontSize = fontBox ? float(fontBox->value()) : fontSize;
    const bool fill = fillBox && fillBox->isChecked();
    const int alpha = opacityBox ? fillAlphaOfPercent(opacityBox->value()) : 255;
    const float newWidth = widthBox ? float(widthBox->value()) : width;
    // Only what the user changed in the dialog is written: the rest of the annotation's
    // look stays as it is, a border width the dialog cannot show included.
    int parts = 0;
    if (color != shownColor)
        parts |= AnnotationManager::StrokeColour;
    if (widthBox && widthBox->value() != shownWidth)
        parts |= AnnotationManager::BorderWidth;
    if (fillBox && (fill != hasFill || opacityBox->value() != shownOpacity))
        parts |= AnnotationManager::Fill;
    const quint64 serial = tab->serial;
    inPdfiumTurn([this, serial, ref, textBox, color, newFontSize, fill, alpha, newWidth, parts] {
        DocTab* t = tabBySerial(serial);
        if (t)
            writeAnnotationStyle(t, ref, textBox, color, newFontSize, fill, alpha, newWidth, parts);
    });
}

void MainWindow::writeAnnotationStyle(DocTab* tab, const AnnotRef& ref, bool textBox, const QColor& color,
                                      float fontSize, bool fill, int alpha, float width, int parts)
{
    // The dialog ran an event loop: find the annotation again.
    int pageIndex = -1;
    int index = -1;
    if (currentTab() != tab || !isOpen(tab) || refuseWhileBusy(tab) || !annotStillThere(tab, ref, &pageIndex, &index))
        return;

    if (textBox) {
        if (!tab->annotations->editInlineNote(pageIndex, index, color, fontSize)) {
            refuseEdit(tab);
            return;
        }
        if (tab->view)
            tab->view->clearSelectedAnnot();
        selectedAnnotPage = -1;
        selectedAnnotIndex = -1;
        finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
        return;
    }
    if (parts == 0)
        return;
    if (!tab->annotations->restyleAnnotation(pageIndex, index, color, fill, width, alpha, parts)) {
        refuseEdit(tab);
        return;
    }
    // Restyled in place: the selection stays on it.
    if (selectedAnnotPage == pageIndex)
        selectAnnotationAt(tab, pageIndex, index);
    finishEdit(tab, pageIndex, EditShow::FastOrSlow, EditKind::Other);
}
