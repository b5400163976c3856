// Driving modal dialogs from tests: an action runs on the next modal window
// of a given type once it is up (its own event loop is running), and the
// window's picture is kept in the artifact folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/pictures.h"

// Runs action on the next active modal window of type T. The returned flag
// turns true once the action ran; a window that never comes is given up
// after timeoutMs (the flag then stays false). A window that must not come
// is checked with a ModalWatch over the calls that could open it.
template <class T>
std::shared_ptr<bool> WhenModal(std::function<void(T*)> action, int timeoutMs = kHangCeilingMs) {
  auto ran = std::make_shared<bool>(false);
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action, ran, clock, timeoutMs] {
    T* window = qobject_cast<T*>(QApplication::activeModalWidget());
    if (window == nullptr || !window->isVisible()) {
      if (clock->elapsed() > timeoutMs) {
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    timer->stop();
    timer->deleteLater();
    *ran = true;
    action(window);
  });
  timer->start();
  return ran;
}

// The print dialog chooses a PDF file and a range, as its fields would.
inline void AnswerPrintDialog(QPrintDialog* dialog, const std::string& pdf,
                              QPrinter::PrintRange range, int from, int to) {
  dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
  dialog->printer()->setOutputFileName(QString::fromStdString(pdf));
  dialog->printer()->setPrintRange(range);
  if (range == QPrinter::PageRange) dialog->printer()->setFromTo(from, to);
  dialog->done(QDialog::Accepted);
}

// Answers the next print dialog with a print to the PDF file at pdf; the
// flag turns true once it did.
inline std::shared_ptr<bool> WhenPrintDialogPrintsTo(const std::string& pdf) {
  return WhenModal<QPrintDialog>([pdf](QPrintDialog* dialog) {
    dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog->printer()->setOutputFileName(QString::fromStdString(pdf));
    dialog->done(QDialog::Accepted);
  });
}
