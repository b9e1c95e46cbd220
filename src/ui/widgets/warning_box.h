#pragma once

#include <QString>

class QWidget;

// A modal warning with an OK button over `parent`, titled with the program's name unless told
// otherwise; returns when the operator has closed it.
void showWarning(QWidget* parent, const QString& text, const QString& title = QString());
