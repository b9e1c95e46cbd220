/*
 * Runs a message box on the stack in its own event loop, so the caller waits until it closes.
 */
#include "ui/widgets/warning_box.h"

#include <QApplication>
#include <QMessageBox>

void showWarning(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Warning,
                    title.isEmpty() ? QApplication::applicationDisplayName() : title, text,
                    QMessageBox::Ok, parent);
    box.exec();
}
