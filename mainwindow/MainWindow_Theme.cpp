#include "MainWindow.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

#include "ContinuousView.h"
#include "FindBar.h"
#include "PdfGpuView.h"

QString MainWindow::lightStyleSheet()
{
    return QStringLiteral(
        "QMainWindow, QWidget { background: #F5F5F5; color: #1F2937; }"
        "QSplitter::handle { background: #B0B8C1; width: 2px; height: 2px; }"
        "QToolBar { background: #FFFFFF; border-bottom: 2px solid #CBD5E1; spacing: 2px; padding: 2px 8px; }"
        "QToolBar::separator { background: #CBD5E1; width: 1px; margin: 4px 3px; }"
        "QToolButton { color: #000000; padding: 2px 6px; border-radius: 3px; border: none; background: transparent; }"
        // A button under the mouse is tinted, not filled like a mode switched on: the
        // toolbar closes up under a still mouse when Finalize Signature goes.
        "QToolButton:checked { background: #2563EB; color: white; }"
        "QToolButton:hover:!checked { background: #DBEAFE; color: #1E3A8A; }"
        "QToolButton:pressed { background: #1D4ED8; }"
        "QToolButton:disabled { color: #9CA3AF; }"
        "QToolButton#qt_toolbar_ext_button { background: #CBD5E1; padding: 0px; }"
        "QToolButton#qt_toolbar_ext_button:hover { background: #93C5FD; }"
        "QTabWidget::pane { border: none; background: transparent; }"
        "QTabBar { background: #F1F5F9; border-bottom: none; }"
        "QTabBar::tab { background: #E2E8F0; color: #475569; padding: 5px 14px; min-width: 80px; "
        "border-right: 1px solid #CBD5E1; }"
        "QTabBar::tab:selected { background: white; color: #111827; border-bottom: 2px solid #2563EB; }"
        "QTabBar::tab:hover:!selected { background: #F1F5F9; color: #1F2937; }"
        // The strip's scroll buttons: the style draws their arrows in the text colour, partly
        // transparent, so the fill is dark enough for them to stand at 4.5:1, hovered or
        // disabled (at an end of the strip, told by its grey) too.
        // The scroller holds both at their own width: narrower, they overlapped and the
        // strip's edge cut the arrows to a few pixels.
        "QTabBar::scroller { width: 48px; }"
        "QTabBar QToolButton { background: #1E3A8A; color: white; border: none; border-radius: 2px; "
        "padding: 0px; min-width: 0px; }"
        "QTabBar QToolButton:hover { background: #172554; }"
        "QTabBar QToolButton:disabled { background: #334155; color: white; }"
        "QPushButton#sidebarTab { background: #E2E8F0; color: #475569; border: none; "
        "border-bottom: 1px solid #CBD5E1; border-radius: 0; padding: 3px 2px; font-size: 11px; }"
        "QPushButton#sidebarTab:checked { background: white; color: #111827; border-bottom: 2px solid #2563EB; }"
        "QPushButton#sidebarTab:hover:!checked { background: #F1F5F9; color: #1F2937; }"
        "QStatusBar { background: #FFFFFF; color: #6B7280; border-top: 2px solid #CBD5E1; }"
        "QListWidget, QTreeWidget { background: white; alternate-background-color: #F5F7FA; color: #1F2937; "
        "border: none; outline: none; "
        "border-right: 1px solid #E2E8F0; }"
        "QListWidget::item:hover, QTreeWidget::item:hover { background: #EFF6FF; }"
        "QListWidget::item:selected, QTreeWidget::item:selected { background: #DBEAFE; color: #1E40AF; }"
        "QScrollBar:vertical { background: #F1F5F9; width: 8px; border: none; }"
        "QScrollBar::handle:vertical { background: #94A3B8; border-radius: 4px; min-height: 20px; }"
        "QScrollBar:horizontal { background: #F1F5F9; height: 8px; border: none; }"
        "QScrollBar::handle:horizontal { background: #94A3B8; border-radius: 4px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QMenu { background: white; color: #1F2937; border: 1px solid #CBD5E1; }"
        "QMenu::item:selected { background: #DBEAFE; color: #1E40AF; }"
        "QMenu::separator { background: #CBD5E1; height: 1px; margin: 2px 0; }"
        "QDialog, QMessageBox { background: #F9FAFB; color: #1F2937; }"
        "QPushButton { background: #F1F5F9; color: #374151; border: 1px solid #CBD5E1; border-radius: 3px; "
        "padding: 4px 14px; }"
        "QPushButton:hover { background: #E2E8F0; }"
        "QPushButton:pressed { background: #2563EB; color: white; border-color: #2563EB; }"
        "QPushButton:default { border-color: #2563EB; color: #2563EB; }"
        "QTextEdit, QLineEdit { background: white; color: #1F2937; border: 1px solid #CBD5E1; border-radius: 3px; "
        "padding: 3px 6px; }"
        "QTextEdit:focus, QLineEdit:focus { border-color: #2563EB; }"
        "QLabel { background: transparent; }");
}

QString MainWindow::darkStyleSheet()
{
    return QStringLiteral(
        "QMainWindow, QWidget { background: #1E1E1E; color: #D4D4D4; }"
        "QSplitter::handle { background: #333; width: 1px; }"
        "QToolBar { background: #2D2D30; border-bottom: 1px solid #111; spacing: 2px; padding: 2px 8px; }"
        "QToolButton { color: #D4D4D4; padding: 2px 6px; border-radius: 3px; border: none; background: transparent; }"
        // The overflow button draws the style's dark chevron: it stands on a light patch.
        "QToolButton#qt_toolbar_ext_button { background: #C8CCD2; padding: 0px; }"
        "QToolButton#qt_toolbar_ext_button:hover { background: #E5E7EB; }"
        "QToolButton:checked { background: #1177BB; color: white; }"
        "QToolButton:hover:!checked { background: #3E3E42; color: white; }"
        "QToolButton:pressed { background: #005f9e; }"
        "QToolButton:disabled { color: #6B6B6B; }"
        "QTabWidget::pane { border: none; }"
        "QTabBar::tab { background: #2D2D30; color: #AAA; padding: 5px 14px; min-width: 80px; }"
        "QTabBar::tab:selected { background: #1E1E1E; color: white; border-bottom: 2px solid #007ACC; }"
        "QTabBar::tab:hover:!selected { background: #3E3E42; }"
        "QTabBar::scroller { width: 48px; }"
        "QTabBar QToolButton { background: #0B3F66; color: white; border: none; border-radius: 2px; "
        "padding: 0px; min-width: 0px; }"
        "QTabBar QToolButton:hover { background: #06304D; }"
        "QTabBar QToolButton:disabled { background: #3E3E42; color: white; }"
        "QPushButton#sidebarTab { background: #2D2D30; color: #9DA5B4; border: none; "
        "border-bottom: 1px solid #333; border-radius: 0; padding: 3px 2px; font-size: 11px; }"
        "QPushButton#sidebarTab:checked { background: #1E1E1E; color: white; border-bottom: 2px solid #007ACC; }"
        "QPushButton#sidebarTab:hover:!checked { background: #3E3E42; color: #D4D4D4; }"
        "QStatusBar { background: #2D2D30; color: #9DA5B4; }"
        // Lists that alternate their rows take the dark alternate too, not the palette's
        // light one under light text.
        "QListWidget, QTreeWidget { background: #1E1E1E; alternate-background-color: #262629; color: #D4D4D4; "
        "border: none; outline: none; }"
        "QListWidget::item:hover, QTreeWidget::item:hover { background: #2A2D2E; }"
        "QListWidget::item:selected, QTreeWidget::item:selected { background: #094771; color: white; }"
        "QScrollBar:vertical { background: #252526; width: 8px; border: none; }"
        "QScrollBar::handle:vertical { background: #555; border-radius: 4px; min-height: 20px; }"
        "QScrollBar:horizontal { background: #252526; height: 8px; border: none; }"
        "QScrollBar::handle:horizontal { background: #555; border-radius: 4px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QMenu { background: #2D2D30; color: #D4D4D4; border: 1px solid #555; }"
        "QMenu::item:selected { background: #094771; }"
        "QMenu::separator { background: #555; height: 1px; margin: 2px 0; }"
        "QDialog, QMessageBox { background: #2D2D30; color: #D4D4D4; }"
        "QPushButton { background: #3E3E42; color: #D4D4D4; border: 1px solid #555; border-radius: 3px; "
        "padding: 4px 14px; }"
        "QPushButton:hover { background: #4E4E52; }"
        "QPushButton:pressed { background: #007ACC; border-color: #007ACC; }"
        "QPushButton:default { border-color: #007ACC; }"
        "QTextEdit, QLineEdit { background: #252526; color: #D4D4D4; border: 1px solid #555; border-radius: 3px; "
        "padding: 3px 6px; }"
        "QTextEdit:focus, QLineEdit:focus { border-color: #007ACC; }"
        // The style draws a check box's box in the window's own dark greys: outlined
        // light here, and filled with the accent when checked.
        "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #9DA5B4; border-radius: 2px; "
        "background: #252526; }"
        "QCheckBox::indicator:hover { border-color: #D4D4D4; }"
        "QCheckBox::indicator:checked { background: #1177BB; border-color: #D4D4D4; }"
        "QCheckBox::indicator:disabled { border-color: #555; }"
        "QLabel { background: transparent; }");
}

void MainWindow::applyTheme(bool dark)
{
    darkMode = dark;
    // Links in labels and text views take the palette's colours, which the style sheets
    // leave alone: the style's blue stands 2:1 against the dark theme's dialogs. These
    // stand at 4.5:1 at least against each theme's dialogs, pages and text fields.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Link, dark ? QColor(0x6C, 0xB6, 0xFF) : QColor(0x1D, 0x4E, 0xD8));
    palette.setColor(QPalette::LinkVisited, dark ? QColor(0xC4, 0xA7, 0xFF) : QColor(0x6D, 0x28, 0xD9));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(dark ? darkStyleSheet() : lightStyleSheet());
    for (DocTab* tab : std::as_const(docTabs))
        if (tab->view)
            tab->view->setDarkMode(dark);
    if (continuousView)
        continuousView->setDarkMode(dark);
    if (findBar)
        findBar->setDarkMode(dark);
}
