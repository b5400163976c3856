/*
 * A dialog that shows the progress of long work; which widgets it builds depends on the Kind given
 * at construction. When a WorkerShared is given, a timer started in showEvent polls it through
 * Tick, and Tick accepts the dialog once the worker is over. Layout progress comes from
 * SetProgress instead. Cancel and Escape go through reject, which records the cancel and stops the
 * timer. In the Turn kind, keys the dialog does not take are forwarded to the owner through
 * handOn_.
 */
#include "app/window/progress_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/strings.h"
#include "app/core/worker.h"

ProgressDialog::ProgressDialog(Kind kind, WorkerShared* shared, QWidget* parent)
    : QDialog(parent), kind_(kind), shared_(shared) {
  setWindowTitle(kind == Kind::Find         ? QStringLiteral("Searching...")
                 : kind == Kind::Pagination ? QStringLiteral("Paginating Document...")
                 : kind == Kind::Printing   ? QStringLiteral("Printing...")
                 : kind == Kind::Turn
                     ? QString::fromUtf8(Resource_String(StringId::WaitingForTurnTitle))
                     : QStringLiteral("Formatting Page..."));
  // The wait for a turn is modal by its own filter (turn_wait.h).
  setModal(kind != Kind::Turn);
  auto* layout = new QVBoxLayout(this);
  // Only Turn has a message label; SetMessage does nothing for other kinds.
  if (kind == Kind::Turn) {
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    layout->addWidget(message_);
  }
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  percent_ = new QLabel(QStringLiteral("0%"), this);
  percent_->setAlignment(Qt::AlignCenter);
  layout->addWidget(percent_);
  if (kind == Kind::Turn) {
    // How long the other writer takes is not known: a bar without an end.
    bar_->setRange(0, 0);
    percent_->hide();
  }
  if (kind == Kind::Pagination || kind == Kind::Printing) {
    auto* row = new QHBoxLayout();
    countCaption_ = new QLabel(kind == Kind::Pagination ? QStringLiteral("Paginated page count:")
                                                        : QStringLiteral("Printing page:"),
                               this);
    count_ = new QLabel(this);
    row->addWidget(countCaption_);
    row->addWidget(count_);
    row->addStretch();
    layout->addLayout(row);
    // Shown with the first count.
    countCaption_->hide();
  }
  if (kind == Kind::Layout) {
    auto* note = new QLabel(
        QStringLiteral(
            "Click Cancel to view the page now and have formatting continue in the background."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  // Cancel must not take Enter; keyPressEvent decides what Enter does.
  buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(280);

  // Without shared values no timer is connected, and showEvent returns early.
  if (shared_ != nullptr) {
    timer_.setInterval(static_cast<int>(kWorkerDialogTickMs));
    connect(&timer_, &QTimer::timeout, this, &ProgressDialog::Tick);
  }
}

void ProgressDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shared_ == nullptr) return;
  timer_.start();
  // A worker that ended while the dialog was opening closes it at once.
  QTimer::singleShot(0, this, &ProgressDialog::Tick);
}

void ProgressDialog::Tick() {
  // A queued or late tick after the dialog is hidden does nothing.
  if (shared_ == nullptr || !isVisible()) return;
  const WorkerTick t = Worker_Tick(*shared_);
  if (t.over) {
    timer_.stop();
    ShowPercent(100);
    // accept makes exec return Accepted, which RunProgressDialog reports as true.
    accept();
    return;
  }
  ShowPercent(t.percent);
  // count_ exists only for Pagination and Printing. Because lastPages_ starts at -1, the first
  // count, even 0, shows the caption.
  if (count_ != nullptr && t.pages != lastPages_) {
    if (lastPages_ <= 0) countCaption_->show();
    // With a known total this reads e.g. "3 of 12"; otherwise just the count.
    count_->setText(t.total > 0 ? QStringLiteral("%1 of %2").arg(t.pages).arg(t.total)
                                : QString::number(t.pages));
    lastPages_ = t.pages;
  }
}

void ProgressDialog::SetProgress(std::uint32_t done, std::uint32_t total) {
  if (!isVisible()) return;
  ShowPercent(Worker_Percent(done, total));
}

void ProgressDialog::SetMessage(const QString& text) {
  if (message_ != nullptr) message_->setText(text);
}

void ProgressDialog::ShowPercent(int percent) {
  // lastPercent_ starts at -1, so the first value, even 0, is applied; repeated values skip the
  // widget updates.
  if (percent == lastPercent_) return;
  percent_->setText(QStringLiteral("%1%").arg(percent));
  bar_->setValue(percent);
  lastPercent_ = percent;
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (kind_ == Kind::Turn && event->key() != Qt::Key_Escape) {
    // Enter presses the focused button; other keys that no control took
    // go on to the owner.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); enter && button != nullptr) {
      button->click();
    } else if (handOn_ && !enter) {
      // Recording the key lets keyReleaseEvent forward only releases whose press was forwarded.
      handedOn_.insert(event->key());
      handOn_(*event);
    }
    event->accept();
    return;
  }
  // Enter would end the dialog as if it were done; only Cancel stops work.
  if (enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ProgressDialog::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeat releases are not forwarded. remove succeeds only for a recorded press, so each
  // press forwards at most one release.
  if (kind_ == Kind::Turn && handOn_ && !event->isAutoRepeat() && handedOn_.remove(event->key())) {
    handOn_(*event);
    event->accept();
    return;
  }
  QDialog::keyReleaseEvent(event);
}

void ProgressDialog::reject() {
  // cancelled_ lets Layout and Turn owners tell Cancel from other closes, and stopping the timer
  // ends the ticks.
  cancelled_ = true;
  timer_.stop();
  QDialog::reject();
}

bool RunProgressDialog(ProgressDialog::Kind kind, WorkerShared& shared, QWidget* parent) {
  // exec blocks in a local event loop, and the dialog is destroyed when the function returns.
  ProgressDialog dialog(kind, &shared, parent);
  return dialog.exec() == QDialog::Accepted;
}
