// A FUSE file system for tests: a passthrough of a local folder that refuses
// what some real mounts refuse.
//
//   passthrough_fs <mode> <folder> <mount point> [fuse options]
//
// modes:
//   plain        everything passed through (locks kept by the kernel)
//   no-locks     every lock refused (ENOLCK), flock and POSIX/OFD alike, as an
//                NFS mount whose server has no lock service
//   no-posix     POSIX and OFD locks refused (ENOLCK), flock kept locally, as
//                an NFS mount with local_lock=flock
//   no-rename2   renames with flags refused (EOPNOTSUPP)
//
// Inode numbers are passed through and nothing is cached, so that a test sees
// the folder as the file system below has it at every moment; a name removed
// while open goes at once (no hidden names).
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

enum Mode { kPlain, kNoLocks, kNoPosix, kNoRename2 };

static enum Mode g_mode = kPlain;
static char g_root[PATH_MAX];

// The path below the passed-through folder; -ENAMETOOLONG when it does not fit.
static int Real(const char* path, char* out) {
  return snprintf(out, PATH_MAX, "%s%s", g_root, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

#define REAL(var, path)               \
  char var[PATH_MAX];                 \
  do {                                \
    const int err_ = Real(path, var); \
    if (err_ != 0) return err_;       \
  } while (0)

static int Answer(int result) {
  return result < 0 ? -errno : 0;
}

// A new file or folder belongs to the user who made it, as on a local disk.
static void OwnToCaller(const char* real) {
  const struct fuse_context* caller = fuse_get_context();
  struct stat folder;
  char parent[PATH_MAX];
  snprintf(parent, sizeof parent, "%s", real);
  char* slash = strrchr(parent, '/');
  if (slash != NULL) *slash = '\0';
  const gid_t gid =
      stat(parent, &folder) == 0 && (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : caller->gid;
  (void)lchown(real, caller->uid, gid);
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  config->use_ino = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->hard_remove = 1;
  config->direct_io = 1;
  return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi != NULL) return Answer(fstat((int)fi->fh, st));
  REAL(real, path);
  return Answer(lstat(real, st));
}

static int ReadLink(const char* path, char* buffer, size_t size) {
  REAL(real, path);
  const ssize_t n = readlink(real, buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

static int MakeFolder(const char* path, mode_t mode) {
  REAL(real, path);
  if (mkdir(real, mode) != 0) return -errno;
  OwnToCaller(real);
  return 0;
}

static int Unlink(const char* path) {
  REAL(real, path);
  return Answer(unlink(real));
}

static int RemoveFolder(const char* path) {
  REAL(real, path);
  return Answer(rmdir(real));
}

static int SymLink(const char* target, const char* path) {
  REAL(real, path);
  if (symlink(target, real) != 0) return -errno;
  OwnToCaller(real);
  return 0;
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0 && g_mode == kNoRename2) return -EOPNOTSUPP;
  REAL(a, from);
  REAL(b, to);
  return Answer(renameat2(AT_FDCWD, a, AT_FDCWD, b, flags));
}

static int Link(const char* from, const char* to) {
  REAL(a, from);
  REAL(b, to);
  return Answer(link(a, b));
}

static int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi != NULL) return Answer(fchmod((int)fi->fh, mode));
  REAL(real, path);
  return Answer(chmod(real, mode));
}

static int ChangeOwner(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi != NULL) return Answer(fchown((int)fi->fh, uid, gid));
  REAL(real, path);
  return Answer(lchown(real, uid, gid));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi != NULL) return Answer(ftruncate((int)fi->fh, size));
  REAL(real, path);
  return Answer(truncate(real, size));
}

static int SetTimes(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  if (fi != NULL) return Answer(futimens((int)fi->fh, times));
  REAL(real, path);
  return Answer(utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW));
}

static int Open(const char* path, struct fuse_file_info* fi) {
  REAL(real, path);
  const int fd = open(real, fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  REAL(real, path);
  const int fd = open(real, fi->flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  OwnToCaller(real);
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t at, struct fuse_file_info* fi) {
  (void)path;
  const ssize_t n = pread((int)fi->fh, buffer, size, at);
  return n < 0 ? -errno : (int)n;
}

static int Write(const char* path, const char* buffer, size_t size, off_t at,
                 struct fuse_file_info* fi) {
  (void)path;
  const ssize_t n = pwrite((int)fi->fh, buffer, size, at);
  return n < 0 ? -errno : (int)n;
}

static int StatFs(const char* path, struct statvfs* st) {
  REAL(real, path);
  return Answer(statvfs(real, st));
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int Sync(const char* path, int dataOnly, struct fuse_file_info* fi) {
  (void)path;
  return Answer(dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t at,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)at;
  (void)fi;
  (void)flags;
  REAL(real, path);
  DIR* dir = opendir(real);
  if (dir == NULL) return -errno;
  for (struct dirent* d; (d = readdir(dir)) != NULL;) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = d->d_ino;
    st.st_mode = (mode_t)(d->d_type << 12);
    if (fill(buffer, d->d_name, &st, 0, 0) != 0) break;
  }
  closedir(dir);
  return 0;
}

// POSIX and OFD locks, which the kernel hands over only when this is set.
static int Lock(const char* path, struct fuse_file_info* fi, int command, struct flock* lock) {
  (void)path;
  (void)fi;
  (void)command;
  (void)lock;
  return -ENOLCK;
}

static int Flock(const char* path, struct fuse_file_info* fi, int operation) {
  (void)path;
  (void)fi;
  (void)operation;
  return -ENOLCK;
}

int main(int argc, char* argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s plain|no-locks|no-posix|no-rename2 <folder> <mount point>\n",
            argv[0]);
    return 2;
  }
  if (strcmp(argv[1], "plain") == 0) {
    g_mode = kPlain;
  } else if (strcmp(argv[1], "no-locks") == 0) {
    g_mode = kNoLocks;
  } else if (strcmp(argv[1], "no-posix") == 0) {
    g_mode = kNoPosix;
  } else if (strcmp(argv[1], "no-rename2") == 0) {
    g_mode = kNoRename2;
  } else {
    fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  if (realpath(argv[2], g_root) == NULL) {
    perror(argv[2]);
    return 2;
  }
  static struct fuse_operations ops;
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.mkdir = MakeFolder;
  ops.unlink = Unlink;
  ops.rmdir = RemoveFolder;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChangeMode;
  ops.chown = ChangeOwner;
  ops.truncate = Truncate;
  ops.utimens = SetTimes;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.release = Release;
  ops.fsync = Sync;
  ops.readdir = ReadFolder;
  // Without these the kernel keeps the locks itself, as on a local disk.
  if (g_mode == kNoLocks || g_mode == kNoPosix) ops.lock = Lock;
  if (g_mode == kNoLocks) ops.flock = Flock;
  // The mount point and the fuse options follow the mode and the folder.
  argv[2] = argv[0];
  return fuse_main(argc - 2, argv + 2, &ops, NULL);
}
