// Holds a worker at one of its steps until it is told to stop: a test that
// needs the worker still running when it looks, or its Cancel to come before
// the work ends, installs a gate for the scope of the run. The race between
// the user's Cancel and the end of the work then goes one way on any machine.
// Without Qt.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/core/worker.h"
#include "tests/app/support/hang_ceiling.h"

class WorkerGate {
 public:
  // Answers, on the worker's thread, whether the step just published is the
  // one to hold the worker at.
  using Rule = std::function<bool(const WorkerShared&)>;

  // Holds the next worker at the first step for which hold answers true (no
  // rule: its first step), once, until the worker's cancel is raised; a
  // worker never told to stop is let go after the ceiling (timedOut()).
  explicit WorkerGate(Rule hold = nullptr) : hold_(std::move(hold)) {
    current_.store(this);
    previous_ = Worker_SetStepGate(&Hold);
  }
  ~WorkerGate() {
    Worker_SetStepGate(previous_);
    current_.store(nullptr);
  }
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  // Whether a worker has reached the gate (it stays held until its cancel).
  bool held() const { return held_.load(); }
  // Whether the held worker was let go by the ceiling, not by a cancel.
  bool timedOut() const { return timedOut_.load(); }

 private:
  static void Hold(const WorkerShared& shared) noexcept {
    WorkerGate* gate = current_.load();
    if (gate == nullptr || gate->held_.load() || (gate->hold_ && !gate->hold_(shared))) return;
    gate->held_.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangCeilingMs);
    while (!Worker_Cancelled(shared)) {
      if (std::chrono::steady_clock::now() > until) {
        gate->timedOut_.store(true);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static inline std::atomic<WorkerGate*> current_{nullptr};
  Rule hold_;
  std::atomic<bool> held_{false};
  std::atomic<bool> timedOut_{false};
  WorkerStepGate previous_ = nullptr;
};
