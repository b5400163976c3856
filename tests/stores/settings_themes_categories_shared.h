// What the tests of copies sharing the theme file and the categories use:
// processes that start their changes together, and names numbered by
// process and round.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/wide_text.h"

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

// "prefix-a" or "prefix-a-b".
inline std::u16string NumberedName(const char* prefix, int a, int b = -1) {
  std::string text = std::string(prefix) + "-" + std::to_string(a);
  if (b >= 0) text += "-" + std::to_string(b);
  return U16(text);
}
