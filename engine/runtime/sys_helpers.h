// Helpers of the runtime's modules that talk to the system (the file-system
// service, the writers' turns, the records of runs; not for other callers): a
// descriptor closed on scope exit, a byte string built in a fixed buffer and
// a hash of names, the folder of a path.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/runtime/path.h"

// Closes a descriptor on scope exit unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_;
};

// A NUL-terminated byte string built in a fixed buffer.
struct Bytes {
  std::array<char, NativePath::kCapacity + 64> data{};
  std::uint32_t size = 0;
  bool Append(std::string_view s) {
    if (s.size() >= data.size() - size) return false;
    std::memcpy(data.data() + size, s.data(), s.size());
    size += static_cast<std::uint32_t>(s.size());
    data[size] = '\0';
    return true;
  }
  const char* c_str() const { return data.data(); }
  std::string_view view() const { return {data.data(), size}; }
};

// The 64-bit FNV-1a hash of bytes, continued from h.
inline std::uint64_t Sys_Hash(std::string_view bytes, std::uint64_t h = 0xcbf29ce484222325ull) {
  for (const char c : bytes)
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

// The folder of a system path: what comes before its last '/' ("/" for a
// name in the root, "." for a name without a folder).
inline std::string_view Sys_FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}
