// What the POSIX file services' sources share: long paths, dangling links, folder reads, files.
// Linux only, as the services are.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text_rules.h"

namespace platform {

struct File {
  int fd = -1;
  off_t written = 0;     // bytes written so far
  off_t flushed = 0;     // bytes whose write-back has been started
  off_t openedSize = 0;  // for reading: the size when opened
};

namespace posix {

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

// Splits a path at its last separator: the folder keeps that separator.
inline void SplitLast(const std::u16string& path, std::u16string& folder, std::u16string& last) {
  std::size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  folder = path.substr(0, at);
  last = path.substr(at);
}

// A link whose target is missing, or that leads round a loop of links, has
// nothing behind it; any other failure to follow it (a folder on the way that
// may not be searched) leaves a target that exists but cannot be read.
inline bool LeadsNowhere(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

/// A folder as the system knows it, however it was reached.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
};

inline bool operator<(const FolderId& a, const FolderId& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}
inline bool operator==(const FolderId& a, const FolderId& b) {
  return a.device == b.device && a.inode == b.inode;
}

/// Reads a folder's matching entries in listing order: "." and "..", then the
/// rest by upper-cased name. Special files and dangling links are left out;
/// other links count as what they lead to, one whose target cannot be looked
/// at as an empty file. With `forWalk`, a folder on a pseudo file system
/// cannot be read and links into one are left out, as special files are.
/// False when the folder cannot be opened.
bool ReadFolder(const std::u16string& folder, const std::u16string& pattern,
                std::vector<FoundEntry>& entries, FolderId& id, bool forWalk = false);

}  // namespace posix
}  // namespace platform
