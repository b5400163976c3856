// Steps run in child processes: one that must end (a save, a close), under a
// watchdog, so that a step that waits for ever fails its test instead of
// stopping the run; several that start together, as copies of the reader
// changing one file at once; and one that holds something (a lock, an open
// file) for as long as the test needs another process to hold it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

// Runs body in a child process and answers its exit code. The child's alarm
// (a minute, far above any honest save) ends a child that waits for ever:
// such a child, like one ended by any other signal, answers -1; a failed fork
// -2.
inline int InChildWithWatchdog(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    alarm(60);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body(p) in `processes` child processes that start together; each
// answers how many of its answers were not OK (its exit code), and the test
// fails for every child that had one, ended otherwise, or hung (a two-minute
// alarm).
inline void RunProcessesAtOnce(int processes, const std::function<int(int)>& body) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(120);
      close(ready[1]);
      char go = 0;
      (void)!read(ready[0], &go, 1);  // the end of the pipe starts them all
      _exit(body(p));
    }
    children.push_back(child);
  }
  close(ready[0]);
  close(ready[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed answers in a child";
  }
}

// A child process that takes a hold (hold answers whether it could) and keeps
// it until the holder is destroyed.
class HeldInChild {
 public:
  explicit HeldInChild(const std::function<bool()>& hold) {
    int ready[2], done[2];
    if (pipe(ready) != 0) return;
    if (pipe(done) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(done[1]);
      const char ok = hold() ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c = 0;
      (void)!read(done[0], &c, 1);  // the end of the pipe: the holder went
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    end_ = done[1];
    char ok = 0;
    held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~HeldInChild() {
    if (end_ >= 0) close(end_);
    if (child_ > 0) (void)waitpid(child_, nullptr, 0);
  }
  HeldInChild(const HeldInChild&) = delete;
  HeldInChild& operator=(const HeldInChild&) = delete;
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  int end_ = -1;
  bool held_ = false;
};
