// The ceiling of every wait in the front end's tests for something that must
// come (a window, a worker at its gate, a repaint): it only ends a hang, so
// that a fault fails its test instead of stopping the run, and never decides
// a pass. Generous for a machine busy on every core with the sanitizers on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

constexpr int kHangCeilingMs = 120000;

// Ends the test program, failing it, when a step that must end (a close, a
// save) is still running after the ceiling: a thread of its own watches,
// since a UI thread stuck in a system call runs no timer. Destroyed in time,
// it does nothing.
class HangWatchdog {
 public:
  explicit HangWatchdog(const char* what, int ceilingMs = kHangCeilingMs / 2)
      : thread_([this, what, ceilingMs] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::milliseconds(ceilingMs),
                              [this] { return over_; })) {
            std::fprintf(stderr, "HangWatchdog: %s did not end\n", what);
            std::_Exit(3);
          }
        }) {}
  ~HangWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread thread_;
};
