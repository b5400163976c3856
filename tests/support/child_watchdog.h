// Runs a step that must end (a save, a close) in a child process under a
// watchdog, so that a step that waits for ever fails its test instead of
// stopping the run.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

// Runs body in a child process and answers its exit code; a child still
// running after a minute (far above any honest save) is killed and answers
// -1. A child ended by a signal answers -3; a failed fork -2.
inline int InChildWithWatchdog(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) _exit(body());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      (void)waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}
