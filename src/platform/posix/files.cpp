// File services on POSIX: lookups, folders, sorted listings, plain file I/O.
// Linux only: O_PATH descriptors, unnamed files (O_TMPFILE), sync_file_range and
// the file system types of statfs.
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/posix/native_text.h"
#include "platform/text_case.h"
#include "platform/text_rules.h"

namespace platform {
namespace {

bool HasWildcards(const std::u16string& text) {
  return text.find_first_of(u"*?") != std::u16string::npos;
}

std::u16string Upper(std::u16string text) {
  UpperUnits(text);
  return text;
}

// Splits a path at its last separator: the folder keeps that separator.
void SplitLast(const std::u16string& path, std::u16string& folder, std::u16string& last) {
  std::size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  folder = path.substr(0, at);
  last = path.substr(at);
}

// A pattern as the listing compares it: upper-cased, and "*.*" (which
// matches names without a dot too) turned into "*".
std::u16string PreparePattern(const std::u16string& pattern) {
  if (pattern == u"*.*") return u"*";
  return Upper(pattern);
}

bool Matches(const std::u16string& name, const std::u16string& preparedPattern) {
  return preparedPattern == u"*" || WildcardMatch(Upper(name), preparedPattern);
}

// A native path as the system can take it: the folder it lies in, opened on
// its own when the whole path is longer than the system's limit (a deep
// tree), and the last name in that folder.
class PathAt {
 public:
  explicit PathAt(const std::string& native);
  ~PathAt() {
    if (folder_ >= 0) close(folder_);
  }
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  bool ok() const { return ok_; }
  int folder() const { return folder_; }
  const char* name() const { return name_.c_str(); }

 private:
  int folder_ = AT_FDCWD;
  std::string name_;
  bool ok_ = false;
};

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

struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
};

// A link whose target is missing, or that leads round a loop of links, has
// nothing behind it; any other failure to follow it (a folder on the way that
// may not be searched) leaves a target that exists but cannot be read.
bool LeadsNowhere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The kernel's pseudo file systems show its state as files and folders:
// sizes that are made up, reads with side effects, files without end. None
// holds anything to back up. Told by the file system's type, wherever they
// are mounted. (devtmpfs reports tmpfs's type; what it holds, device nodes
// and links to them or into /proc, is left out as special files anyway.)
bool OnPseudoFileSystem(int fd) {
  // Not in <linux/magic.h>: the kernel keeps these in the file systems' own sources.
  constexpr std::uint32_t kConfigFsMagic = 0x62656570;
  constexpr std::uint32_t kMqueueMagic = 0x19800202;
  constexpr std::uint32_t kFuseCtlMagic = 0x65735543;
  constexpr std::uint32_t kRpcPipeFsMagic = 0x67596969;
  constexpr std::uint32_t kNfsdMagic = 0x6e667364;
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case HUGETLBFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case kConfigFsMagic:
    case kMqueueMagic:
    case kFuseCtlMagic:
    case kRpcPipeFsMagic:
    case kNfsdMagic:
      return true;
    default:
      return false;
  }
}

// True when the entry `name` of the open folder `folderFd`, followed if it is
// a link, lies on a pseudo file system.
bool LeadsToPseudoFileSystem(int folderFd, const char* name) {
  const int fd = openat(folderFd, name, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const bool pseudo = OnPseudoFileSystem(fd);
  close(fd);
  return pseudo;
}

// Reads a folder's matching entries in listing order: "." and "..", then the
// rest by upper-cased name. Special files and dangling links are left out;
// other links count as what they lead to, one whose target cannot be looked
// at as an empty file. With `forWalk`, a folder on a pseudo file system
// cannot be read and links into one are left out, as special files are.
// False when the folder cannot be opened.
bool ReadFolder(const std::u16string& folder, const std::u16string& pattern,
                std::vector<FoundEntry>& entries, FolderId& id, bool forWalk = false) {
  const std::string native = folder.empty() ? std::string(".") : posix::NativePath(folder);
  const PathAt at(native);
  if (!at.ok()) return false;
  const int fd = openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat folderStat {};
  if (fstat(fd, &folderStat) != 0 || (forWalk && OnPseudoFileSystem(fd))) {
    close(fd);
    return false;
  }
  id.device = folderStat.st_dev;
  id.inode = folderStat.st_ino;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }

  const std::u16string prepared = PreparePattern(pattern);
  entries.clear();
  for (const char16_t* dots : {u".", u".."}) {
    if (Matches(dots, prepared)) entries.push_back(FoundEntry{dots, true, 0});
  }
  std::vector<std::pair<std::u16string, FoundEntry>> sorted;
  while (const dirent* item = readdir(dir)) {
    const std::string_view bytes = item->d_name;
    if (bytes == "." || bytes == "..") continue;
    FoundEntry entry;
    entry.name = posix::NameFromNative(bytes);
    std::u16string key = Upper(entry.name);
    if (prepared != u"*" && !WildcardMatch(key, prepared)) continue;
    switch (item->d_type) {
      case DT_DIR:
        entry.isDirectory = true;
        break;
      case DT_REG:
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Only here is a stat needed: to follow the link or learn the type.
        struct stat target {};
        if (fstatat(dirfd(dir), item->d_name, &target, 0) == 0) {
          if (S_ISDIR(target.st_mode)) {
            entry.isDirectory = true;
          } else if (S_ISREG(target.st_mode)) {
            entry.size = target.st_size;
          } else {
            continue;
          }
        } else if (LeadsNowhere(errno) ||
                   fstatat(dirfd(dir), item->d_name, &target, AT_SYMLINK_NOFOLLOW) != 0 ||
                   !S_ISLNK(target.st_mode)) {
          continue;  // dangling, or gone meanwhile
        }
        // A link into the kernel's files (/dev/fd, /dev/core) leads to nothing
        // to back up; a folder there would be refused when opened.
        if (forWalk && !entry.isDirectory && LeadsToPseudoFileSystem(dirfd(dir), item->d_name))
          continue;
        break;
      }
      default:
        continue;  // pipes, sockets, devices
    }
    sorted.emplace_back(std::move(key), std::move(entry));
  }
  closedir(dir);

  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;  // names that differ only in case
  });
  entries.reserve(entries.size() + sorted.size());
  for (auto& item : sorted) entries.push_back(std::move(item.second));
  return true;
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

struct OpenListingRecord {
  Listing* listing;
  FolderId id;
};

bool operator<(const FolderId& a, const FolderId& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}
bool operator==(const FolderId& a, const FolderId& b) {
  return a.device == b.device && a.inode == b.inode;
}

// True when the last component of a folder's path is a symbolic link.
bool ReachedThroughLink(const std::u16string& folder) {
  std::u16string trimmed = folder;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  if (trimmed.empty()) return false;
  // Without its trailing separator the link itself is looked at.
  const PathAt at(posix::NativePath(trimmed));
  struct stat info {};
  return at.ok() && fstatat(at.folder(), at.name(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

}  // namespace

struct Walk {
  // Open listings, to refuse a second listing of a folder being listed (a
  // link, or a bind mount, that leads back up the walk).
  std::vector<OpenListingRecord> open;
  // Every folder the walk has listed, however it was reached: a link is
  // followed only into a folder not among them, so that links between
  // folders cannot make the walk longer than the tree.
  std::set<FolderId> entered;
};

struct Listing {
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
  Walk* walk = nullptr;  // the walk it is a step of, if any
};

struct File {
  int fd = -1;
  off_t written = 0;     // bytes written so far
  off_t flushed = 0;     // bytes whose write-back has been started
  off_t openedSize = 0;  // for reading: the size when opened
};

namespace {

// The read-ahead window Linux uses unless told otherwise.
constexpr std::int64_t kReadAheadWindow = 128 * 1024;

}  // namespace

bool FindPath(const std::u16string& path, FoundEntry& entry) {
  std::u16string folder, last;
  SplitLast(path, folder, last);
  if (last.empty()) return false;  // nothing or a trailing separator to look up
  if (HasWildcards(last)) {
    std::vector<FoundEntry> entries;
    FolderId id;
    if (!ReadFolder(folder, last, entries, id) || entries.empty()) return false;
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

Walk* BeginWalk() { return new Walk; }

void EndWalk(Walk* walk) { delete walk; }

ListStatus OpenListing(const std::u16string& searchText, Listing*& listing, FoundEntry& first,
                       Walk* walk) {
  listing = nullptr;
  std::u16string folder, pattern;
  SplitLast(searchText, folder, pattern);
  std::vector<FoundEntry> entries;
  FolderId id;
  if (!ReadFolder(folder, pattern, entries, id, walk != nullptr)) return ListStatus::Failed;
  if (walk != nullptr) {
    for (const OpenListingRecord& record : walk->open) {
      if (record.id == id) return ListStatus::Failed;
    }
    if (!walk->entered.insert(id).second && ReachedThroughLink(folder)) return ListStatus::Failed;
  }
  if (entries.empty()) return ListStatus::NothingMatches;
  listing = new Listing{std::move(entries), 1, walk};
  first = listing->entries.front();
  if (walk != nullptr) walk->open.push_back(OpenListingRecord{listing, id});
  return ListStatus::Opened;
}

bool NextListed(Listing* listing, FoundEntry& entry) {
  if (listing == nullptr || listing->next >= listing->entries.size()) return false;
  entry = listing->entries[listing->next++];
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  if (Walk* walk = listing->walk) {
    walk->open.erase(
        std::remove_if(walk->open.begin(), walk->open.end(),
                       [&](const OpenListingRecord& r) { return r.listing == listing; }),
        walk->open.end());
  }
  delete listing;
}

File* OpenForReading(const std::u16string& path) {
  const PathAt at(posix::NativePath(path));
  if (!at.ok()) return nullptr;
  // O_NONBLOCK keeps a pipe from blocking the open, and such a file is
  // refused right after. On a regular file the flag has no effect, so it
  // stays set: two system calls less for every file of a backup.
  const int fd = openat(at.folder(), at.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  // A wider read-ahead window helps only a file longer than one window.
  if (info.st_size > kReadAheadWindow) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return new File{fd, 0, 0, info.st_size};
}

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

std::int64_t FileSize(File* file) {
  struct stat info {};
  if (file == nullptr || fstat(file->fd, &info) != 0) return -1;
  return info.st_size;
}

std::size_t ReadFromFile(File* file, void* buffer, std::size_t count) {
  if (file == nullptr) return 0;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  // Fill the buffer as the system's whole-count read does; stop at the end
  // and at an error (the next call then reports 0).
  while (got < count) {
    const ssize_t n = read(file->fd, bytes + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool SeekFile(File* file, std::int64_t offset) {
  return file != nullptr && offset >= 0 && lseek(file->fd, offset, SEEK_SET) == offset;
}

std::int64_t HintWillRead(File* file, std::int64_t offset, std::int64_t length) {
  // The size the file had when opened bounds the range: asking for more
  // would cost calls that fetch nothing.
  if (file == nullptr || offset < 0 || length <= 0 || offset >= file->openedSize) return 0;
  const std::int64_t asked = std::min<std::int64_t>(length, file->openedSize - offset);
  // Linux fetches at most one read-ahead window per request, so a longer
  // range is asked for in pieces of the default window.
  for (std::int64_t at = offset; at < offset + asked; at += kReadAheadWindow)
    posix_fadvise(file->fd, at, std::min(kReadAheadWindow, offset + asked - at),
                  POSIX_FADV_WILLNEED);
  return asked;
}

std::int64_t HintWillReadFile(const std::u16string& path, std::int64_t length) {
  const PathAt at(posix::NativePath(path));
  if (!at.ok() || length <= 0) return 0;
  // Opened only to ask: a pipe must not block the open, nor a terminal
  // become ours.
  const int fd = openat(at.folder(), at.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat info {};
  std::int64_t asked = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    File file{fd, 0, 0, info.st_size};
    asked = HintWillRead(&file, 0, length);
  }
  // The pages asked for keep coming once the descriptor is closed.
  close(fd);
  return asked;
}

bool WriteToFile(File* file, const void* data, std::size_t count) {
  if (file == nullptr) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = write(file->fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    file->written += n;
  }
  // Start writing back what has piled up, so that the final sync has little
  // left to wait for.
  constexpr off_t kWriteBackStep = 8 * 1024 * 1024;
  if (file->written - file->flushed >= kWriteBackStep) {
    sync_file_range(file->fd, file->flushed, file->written - file->flushed, SYNC_FILE_RANGE_WRITE);
    file->flushed = file->written;
  }
  return true;
}

bool SyncFile(File* file) { return file != nullptr && fsync(file->fd) == 0; }

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  // On Linux the descriptor is gone even when close reports EINTR.
  const bool closed = close(file->fd) == 0 || errno == EINTR;
  delete file;
  return closed;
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
