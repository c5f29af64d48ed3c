// File services on POSIX for listings: sorted as NTFS lists, in walks that links cannot lengthen.
// Linux only: the file system types of statfs.
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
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

#include "platform/posix/files_internal.h"
#include "platform/posix/listing_order.h"
#include "platform/posix/native_text.h"

namespace platform {
namespace {

using posix::FolderId;
using posix::LeadsNowhere;
using posix::PathAt;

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

struct OpenListingRecord {
  Listing* listing;
  FolderId id;
};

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

namespace posix {

bool ReadFolder(const std::u16string& folder, const std::u16string& pattern,
                std::vector<FoundEntry>& entries, FolderId& id, bool forWalk) {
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

  const std::u16string prepared = ListingPattern(pattern);
  entries.clear();
  for (const char16_t* dots : {u".", u".."}) {
    if (MatchesListingPattern(dots, prepared)) entries.push_back(FoundEntry{dots, true, 0});
  }
  std::vector<std::pair<std::u16string, FoundEntry>> sorted;
  while (const dirent* item = readdir(dir)) {
    const std::string_view bytes = item->d_name;
    if (bytes == "." || bytes == "..") continue;
    FoundEntry entry;
    entry.name = NameFromNative(bytes);
    std::u16string key = ListingKey(entry.name);
    if (!MatchesListingPattern(key, prepared)) continue;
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
    return ListedBefore(a.first, a.second.name, b.first, b.second.name);
  });
  entries.reserve(entries.size() + sorted.size());
  for (auto& item : sorted) entries.push_back(std::move(item.second));
  return true;
}

}  // namespace posix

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

Walk* BeginWalk() { return new Walk; }

void EndWalk(Walk* walk) { delete walk; }

ListStatus OpenListing(const std::u16string& searchText, Listing*& listing, FoundEntry& first,
                       Walk* walk) {
  listing = nullptr;
  std::u16string folder, pattern;
  posix::SplitLast(searchText, folder, pattern);
  std::vector<FoundEntry> entries;
  FolderId id;
  if (!posix::ReadFolder(folder, pattern, entries, id, walk != nullptr)) return ListStatus::Failed;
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

}  // namespace platform
