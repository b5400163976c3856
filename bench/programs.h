// The programs a benchmark runs besides itself: a helper built beside it,
// or a peer or tool found on PATH. A missing one ends the benchmark at once
// with its name and a non-zero status, so that its absence is never taken
// for a wrong output or a skipped case.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_programs {

// Ends the program with `message` ("… not found") on standard error, status 2.
[[noreturn]] inline void Missing(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(2);
}

// Ends the program unless `name` is an executable file in a folder of PATH.
inline void RequireOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    if (access((folder + "/" + name).c_str(), X_OK) == 0) return;
    at = end + 1;
  }
  Missing(name + " not found");
}

// The path of the helper program `name` built beside this one; ends the
// program when it is not there.
inline std::string HelperBeside(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string helper = (self.parent_path() / name).string();
  if (ec || access(helper.c_str(), X_OK) != 0) Missing(name + " not found at " + helper);
  return helper;
}

}  // namespace bench_programs
