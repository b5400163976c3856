// The program's one way of showing a message: a box with the program's
// caption and icon, the text, an icon that says what kind of message it is,
// and the buttons asked for. Every part of the front end (start-up, the
// main window, the reading view, the dialogs) shows its messages here.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows text over parent (null: over no window) and answers the button the
// user pressed (the box's escape button when it was closed otherwise).
QMessageBox::StandardButton Message_Show(QWidget* parent, const QString& text,
                                         QMessageBox::Icon icon,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// A question with Yes and No: true for Yes.
bool Message_AskYesNo(QWidget* parent, const QString& text,
                      QMessageBox::Icon icon = QMessageBox::Question);
