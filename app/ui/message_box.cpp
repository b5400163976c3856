#include "app/ui/message_box.h"

#include "app/core/strings.h"
#include "app/ui/program_icon.h"

QMessageBox::StandardButton Message_Show(QWidget* parent, const QString& text,
                                         QMessageBox::Icon icon,
                                         QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QString::fromUtf8(kProgramName), text, buttons, parent);
  // Also a box with no window under it (at start-up, at exit) shows the
  // program's icon.
  box.setWindowIcon(ProgramIcon());
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool Message_AskYesNo(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
  return Message_Show(parent, text, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
