// File services on POSIX for paths: lookups, folders, permissions, renames, the folder lock.
// Linux only: O_PATH descriptors.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/posix/files_internal.h"
#include "platform/posix/native_text.h"
#include "platform/text_rules.h"

namespace platform {

namespace posix {

PathAt::PathAt(const std::string& native) {
  if (native.empty()) return;
  if (native.size() < PATH_MAX) {
    name_ = native;
    ok_ = true;
    return;
  }
  std::size_t end = native.size();
  while (end > 1 && native[end - 1] == '/') --end;
  const std::size_t cut = native.rfind('/', end - 1);
  if (cut == std::string::npos) return;
  name_ = native.substr(cut + 1, end - cut - 1);
  // The folders are opened a few at a time, each piece well within the limit.
  std::size_t at = 0;
  if (native[0] == '/') {
    folder_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    at = 1;
  }
  while (at < cut) {
    std::size_t stop = cut;
    if (stop - at > PATH_MAX / 2) {
      stop = native.rfind('/', at + PATH_MAX / 2);
      if (stop == std::string::npos || stop <= at) return;
    }
    const std::string piece = native.substr(at, stop - at);
    const int next = openat(folder_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ >= 0) close(folder_);
    folder_ = next;
    if (next < 0) return;
    at = stop + 1;
  }
  ok_ = true;
}

}  // namespace posix

namespace {

using posix::LeadsNowhere;
using posix::PathAt;

bool HasWildcards(const std::u16string& text) {
  return text.find_first_of(u"*?") != std::u16string::npos;
}

// What stat tells about a native path, links followed; a link whose target
// cannot be looked at is an empty file. False for missing paths, dangling
// links and special files.
bool StatEntry(const std::string& native, FoundEntry& entry) {
  const PathAt at(native);
  if (!at.ok()) return false;
  struct stat info {};
  if (fstatat(at.folder(), at.name(), &info, 0) != 0) {
    if (LeadsNowhere(errno) || fstatat(at.folder(), at.name(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode))
      return false;
    entry.isDirectory = false;
    entry.size = 0;
    return true;
  }
  if (S_ISDIR(info.st_mode)) {
    entry.isDirectory = true;
    entry.size = 0;
    return true;
  }
  if (S_ISREG(info.st_mode)) {
    entry.isDirectory = false;
    entry.size = info.st_size;
    return true;
  }
  return false;
}

bool IsReadOnly(const struct stat& info) { return (info.st_mode & 0222) == 0; }

}  // namespace

bool FindPath(const std::u16string& path, FoundEntry& entry) {
  std::u16string folder, last;
  posix::SplitLast(path, folder, last);
  if (last.empty()) return false;  // nothing or a trailing separator to look up
  if (HasWildcards(last)) {
    std::vector<FoundEntry> entries;
    posix::FolderId id;
    if (!posix::ReadFolder(folder, last, entries, id) || entries.empty()) return false;
    entry = entries.front();
    if (!entry.isDirectory) {
      FoundEntry sized;
      if (StatEntry(posix::NativePath(folder.empty() ? entry.name : folder + entry.name), sized))
        entry.size = sized.size;
    }
    return true;
  }
  if (!StatEntry(posix::NativePath(path), entry)) return false;
  entry.name = last;
  return true;
}

bool ReadAttributes(const std::u16string& path, bool& isDirectory) {
  const PathAt at(posix::NativePath(path));
  if (!at.ok()) return false;
  struct stat info {};
  if (fstatat(at.folder(), at.name(), &info, 0) != 0 &&
      fstatat(at.folder(), at.name(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  isDirectory = S_ISDIR(info.st_mode);
  return true;
}

DriveType QueryDriveType(const std::u16string& /*root*/) { return DriveType::NoRootDirectory; }

bool MakeFolder(const std::u16string& path) {
  const std::string native = posix::NativePath(path);
  return !native.empty() && mkdir(native.c_str(), 0777) == 0;
}

bool MakeWritable(const std::u16string& path) {
  // A trailing separator would make the system follow a link to a folder.
  if (path.empty() || IsSeparator(path.back())) return false;
  const PathAt at(posix::NativePath(path));
  struct stat info {};
  if (!at.ok() || fstatat(at.folder(), at.name(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A link has no read-only state of its own, and its target is not ours to change.
  if (S_ISLNK(info.st_mode)) return false;
  if (!IsReadOnly(info)) return true;
  // Not following a link here either: one that took the file's place
  // meanwhile is refused rather than followed.
  return fchmodat(at.folder(), at.name(), (info.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) ==
         0;
}

bool RemoveFile(const std::u16string& path) {
  const std::string native = posix::NativePath(path);
  struct stat info {};
  if (native.empty() || lstat(native.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return false;
  // Root may delete anything; the read-only state must hold for it too.
  if (!S_ISLNK(info.st_mode) && IsReadOnly(info)) return false;
  return unlink(native.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::u16string& path) {
  const std::string native = posix::NativePath(path);
  return !native.empty() && rmdir(native.c_str()) == 0;
}

bool CopyPermissions(const std::u16string& from, const std::u16string& to) {
  const std::string nativeFrom = posix::NativePath(from);
  const std::string nativeTo = posix::NativePath(to);
  if (nativeFrom.empty() || nativeTo.empty()) return false;
  struct stat info {};
  if (stat(nativeFrom.c_str(), &info) != 0) return false;
  // The new file is ours, never a link: chmod cannot act through one here.
  return chmod(nativeTo.c_str(), info.st_mode & 07777) == 0;
}

bool IsReplaceable(const std::u16string& path) {
  const std::string native = posix::NativePath(path);
  if (native.empty()) return false;
  struct stat info {};
  if (lstat(native.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISLNK(info.st_mode)) return true;  // the rename replaces the link itself
  return S_ISREG(info.st_mode) && !IsReadOnly(info);
}

bool RenameFile(const std::u16string& from, const std::u16string& to) {
  const std::string nativeFrom = posix::NativePath(from);
  const std::string nativeTo = posix::NativePath(to);
  if (nativeFrom.empty() || nativeTo.empty()) return false;
  struct stat info {};
  if (lstat(nativeTo.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && IsReadOnly(info))
    return false;
  return rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
}

bool SyncFolder(const std::u16string& folder) {
  const std::string native = posix::NativePath(folder);
  if (native.empty()) return false;
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

struct FolderLock {
  int fd;
};

FolderLock* LockFolder(const std::u16string& folder, unsigned int waitMilliseconds) {
  const std::string native = posix::NativePath(folder);
  if (native.empty()) return nullptr;
  // Close-on-exec, and a descriptor of this process alone: the lock ends with
  // the process, however it ends.
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  constexpr unsigned int kStep = 10;
  for (unsigned int waited = 0;; waited += kStep) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return new FolderLock{fd};
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMilliseconds) break;
    SleepMilliseconds(kStep);
  }
  close(fd);
  return nullptr;
}

void ReleaseFolderLock(FolderLock* lock) {
  if (lock == nullptr) return;
  close(lock->fd);  // closing the only descriptor ends the lock
  delete lock;
}

std::u16string FullPath(const std::u16string& path) {
  std::u16string whole;
  if (path.empty() || !IsSeparator(path[0])) {
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) return path;  // no current folder to resolve against
    whole = posix::PathFromNative(current);
    free(current);
    whole += u'\\';
  }
  whole += path;
  return LexicallyNormalPath(whole);
}

}  // namespace platform
