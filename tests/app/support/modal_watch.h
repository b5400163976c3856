// A watch for the next modal window of a type, for as long as the watch
// lives: the window is handed to an action once it is up (polled every
// 10 ms), and seen() tells whether it came. A window that must NOT come is
// checked by a watch over exactly the calls that could open it: a modal
// window opens and closes within the call that opens it, so no time is
// waited for it.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

class ModalWatch {
 public:
  template <typename T>
  static std::unique_ptr<ModalWatch> For(std::function<void(T*)> act) {
    auto watch = std::make_unique<ModalWatch>();
    ModalWatch* w = watch.get();
    w->timer_.setInterval(10);
    QObject::connect(&w->timer_, &QTimer::timeout, [w, act] {
      if (auto* t = dynamic_cast<T*>(QApplication::activeModalWidget())) {
        w->timer_.stop();
        w->seen_ = true;
        act(t);
      }
    });
    w->timer_.start();
    return watch;
  }
  bool seen() const { return seen_; }

 private:
  QTimer timer_;
  bool seen_ = false;
};
