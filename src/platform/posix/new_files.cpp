// File services on POSIX for new files: marked while written, named without replacing, removed.
// Linux only: unnamed files (O_TMPFILE) and renameat2.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/files_internal.h"
#include "platform/posix/native_text.h"

namespace platform {
namespace {

using posix::PathAt;

// True when the name still stands for the open file (not removed or replaced).
bool IsStillNamed(int fd, const PathAt& at) {
  struct stat open {
  }, named{};
  return fstat(fd, &open) == 0 &&
         fstatat(at.folder(), at.name(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Removes a file this process holds locked: whatever its state, no other
// run's clean-up can have replaced it.
bool RemoveLocked(const std::u16string& path) {
  const PathAt at(posix::NativePath(path));
  return at.ok() && unlinkat(at.folder(), at.name(), 0) == 0;
}

// Takes the lock that marks a file as being written, waiting for a clean-up
// that holds it; false on a file system without locks.
bool LockForWriting(int fd) {
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  return locked == 0;
}

// Makes a new file with no name in the path's folder, locks it and only then
// links it under the path, so that no clean-up can find the name unlocked.
// The descriptor, or -1 with `unsupported` set when the folder's file system
// cannot make unnamed files or /proc is missing (then nothing was made).
int CreateLockedThenNamed(const PathAt& at, bool& unsupported) {
  const std::string_view name = at.name();
  const std::size_t cut = name.rfind('/');
  const std::string folder = cut == std::string_view::npos ? std::string(".")
                             : cut == 0                    ? std::string("/")
                                                           : std::string(name.substr(0, cut));
  const int fd = openat(at.folder(), folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EISDIR: a kernel that predates unnamed files took it for a folder.
    unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  LockForWriting(fd);  // without locks, the file is named unmarked, as before locks
  // Linked through /proc: linking the descriptor itself needs a privilege.
  // Like O_EXCL, the link never replaces a name that exists.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), at.folder(), at.name(), AT_SYMLINK_FOLLOW) == 0) return fd;
  // ENOENT: no /proc, or the folder went; the plain creation tells which.
  unsupported = errno == ENOENT;
  close(fd);
  return -1;
}

}  // namespace

File* CreateNewForWriting(const std::u16string& path) {
  const PathAt at(posix::NativePath(path));
  if (!at.ok()) return nullptr;
  bool unsupported = false;
  const int named = CreateLockedThenNamed(at, unsupported);
  if (named >= 0) return new File{named};
  if (!unsupported) return nullptr;
  // Without unnamed files: a clean-up that opened the file between its
  // creation and the lock below may hold the lock first; it then removes the
  // file, so the name is checked to be still this file once the lock is ours,
  // and the file made anew if not.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = openat(at.folder(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // A file system without locks keeps the file unmarked, as before locks.
    if (!LockForWriting(fd) || IsStillNamed(fd, at)) return new File{fd};
    close(fd);
  }
  return nullptr;
}

bool RemoveAbandonedFile(const std::u16string& path) {
  const PathAt at(posix::NativePath(path));
  if (!at.ok()) return false;
  // O_NOFOLLOW: a link is never opened, so its target is never touched;
  // O_NONBLOCK: a pipe of that name does not wait for a writer.
  const int fd = openat(at.folder(), at.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Only the lock tells that nobody writes the file any more; the name must
  // still be this file, which the lock then keeps in place.
  const bool removed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0 && IsStillNamed(fd, at) &&
                       unlinkat(at.folder(), at.name(), 0) == 0;
  close(fd);
  return removed;
}

bool CloseAndRename(File* file, const std::u16string& from, const std::u16string& to) {
  if (file == nullptr) return false;
  // The lock belongs to the open file, which a duplicate keeps open while the
  // close reports its outcome and the file changes its name: no clean-up can
  // take it in between.
  const int keep = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) {
    CloseAndRemove(file, from);
    return false;
  }
  const bool ok = CloseFile(file) && RenameFile(from, to);
  if (!ok) RemoveLocked(from);
  close(keep);
  return ok;
}

namespace {

enum class Naming { Named, Taken, Failed };

// A rename that never replaces what stands at `to`.
Naming RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Naming::Named;
  if (errno == EEXIST) return Naming::Taken;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Naming::Failed;
  // A file system without that rename: a second name, which a link never
  // takes over either, then the first one dropped.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return Naming::Named;
  }
  if (errno == EEXIST) return Naming::Taken;
  if (errno != EPERM && errno != EOPNOTSUPP) return Naming::Failed;
  // Nor links (FAT): a look first, which another process could just beat.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return Naming::Taken;
  return rename(from.c_str(), to.c_str()) == 0 ? Naming::Named : Naming::Failed;
}

}  // namespace

bool CloseAndName(File* file, const std::u16string& from, const std::u16string& to,
                  const std::function<std::u16string()>& nextName) {
  if (file == nullptr) return false;
  // As in CloseAndRename: the duplicate keeps the lock until the file has
  // its name, so no clean-up takes it between two names tried.
  const int keep = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) {
    CloseAndRemove(file, from);
    return false;
  }
  bool ok = CloseFile(file);
  const std::string nativeFrom = posix::NativePath(from);
  std::u16string target = to;
  while (ok) {
    const std::string nativeTo = posix::NativePath(target);
    const Naming naming = nativeFrom.empty() || nativeTo.empty()
                              ? Naming::Failed
                              : RenameWithoutReplacing(nativeFrom, nativeTo);
    if (naming == Naming::Named) break;
    if (naming == Naming::Failed || !nextName || (target = nextName()).empty()) ok = false;
  }
  if (!ok) RemoveLocked(from);
  close(keep);
  return ok;
}

bool CloseAndRemove(File* file, const std::u16string& path) {
  if (file == nullptr) return false;
  // Removed while still locked: once closed, the name could already belong
  // to another run's new file.
  const bool removed = RemoveLocked(path);
  return CloseFile(file) && removed;
}

}  // namespace platform
