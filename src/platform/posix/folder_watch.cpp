// Watching a folder tree on Linux: one inotify watch per folder, or polling the tree at the limit.
#include "platform/folder_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/posix/native_text.h"

namespace platform {
namespace {

// What a change to a folder's entries is, for a backup: content written,
// entries made, removed or renamed. Attribute changes and reads are not.
constexpr std::uint32_t kFolderEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The watched folder itself going away ends the watch.
constexpr std::uint32_t kRootEvents = kFolderEvents | IN_DELETE_SELF | IN_MOVE_SELF;
// How often a polled tree is looked at again.
constexpr int kPollMilliseconds = 2000;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) {
  // FNV-1a over the value's bytes: enough to tell two states of a tree apart.
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t MixBytes(std::uint64_t hash, const std::string& bytes) {
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return Mix(hash, bytes.size());
}

}  // namespace

struct FolderWatch {
  int notify = -1;     // the inotify descriptor; -1 while polling
  int interrupt = -1;  // an eventfd that InterruptFolderWatch writes
  int rootWatch = -1;
  std::string root;         // native path
  std::u16string rootText;  // layer path
  LeftOutFolder leftOut;
  std::unordered_map<int, std::string> folders;   // watch descriptor -> native path
  std::unordered_map<int, std::u16string> texts;  // watch descriptor -> layer path
  bool polling = false;
  std::uint64_t lastState = 0;  // polling: the tree as last seen
  bool limitReached = false;

  // Adds a watch on `path` and, depth first, on every real folder below it.
  void WatchTree(const std::string& path, const std::u16string& text, bool isRoot) {
    if (polling) return;
    const int wd = inotify_add_watch(
        notify, path.c_str(),
        (isRoot ? kRootEvents : kFolderEvents) | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK);
    if (wd < 0) {
      if (errno == ENOSPC || errno == ENOMEM) limitReached = true;
      return;
    }
    if (isRoot) rootWatch = wd;
    folders[wd] = path;
    texts[wd] = text;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::string child = path + "/" + entry->d_name;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        folder = lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (!folder) continue;
      const std::u16string childText = text + u"\\" + posix::NameFromNative(entry->d_name);
      if (leftOut && leftOut(childText)) continue;
      WatchTree(child, childText, false);
      if (limitReached) break;
    }
    closedir(dir);
  }

  // Polling: a digest of every entry's name, kind, size and change time.
  std::uint64_t TreeState(const std::string& path, const std::u16string& text,
                          std::uint64_t hash) const {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return Mix(hash, 1);
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::string child = path + "/" + entry->d_name;
      struct stat info {};
      if (lstat(child.c_str(), &info) != 0) continue;
      const std::u16string childText = text + u"\\" + posix::NameFromNative(entry->d_name);
      // A left-out folder counts not even by its own entry, whose time
      // changes with what is written into it.
      if (S_ISDIR(info.st_mode) && leftOut && leftOut(childText)) continue;
      hash = MixBytes(hash, child);
      hash = Mix(hash, static_cast<std::uint64_t>(info.st_size));
      hash = Mix(hash, static_cast<std::uint64_t>(info.st_mtim.tv_sec));
      hash = Mix(hash, static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
      hash = Mix(hash, static_cast<std::uint64_t>(info.st_ino));
      if (S_ISDIR(info.st_mode)) hash = TreeState(child, childText, hash);
    }
    closedir(dir);
    return hash;
  }

  std::uint64_t TreeState() const { return TreeState(root, rootText, 14695981039346656037ull); }

  void StartPolling() {
    if (notify >= 0) close(notify);
    notify = -1;
    folders.clear();
    texts.clear();
    polling = true;
    lastState = TreeState();
  }
};

FolderWatch* StartFolderWatch(const std::u16string& folder, const LeftOutFolder& leftOut) {
  auto* watch = new FolderWatch;
  watch->root = posix::NativePath(folder);
  if (watch->root.size() > 1 && watch->root.back() == '/') watch->root.pop_back();
  watch->rootText = folder;
  watch->leftOut = leftOut;
  watch->interrupt = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct stat info {};
  if (watch->interrupt < 0 || stat(watch->root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    StopFolderWatch(watch);
    return nullptr;
  }
  watch->notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch->notify < 0) {
    // Out of inotify instances: the tree is polled.
    watch->StartPolling();
  } else {
    watch->WatchTree(watch->root, folder, true);
    if (watch->rootWatch < 0 && !watch->limitReached) {
      StopFolderWatch(watch);
      return nullptr;
    }
    if (watch->limitReached) watch->StartPolling();
  }
  return watch;
}

WatchWait WaitForChange(FolderWatch* watch, int milliseconds, std::vector<FolderChange>& changes) {
  const long long deadline = milliseconds < 0 ? -1 : MonotonicMilliseconds() + milliseconds;
  for (;;) {
    int timeout = -1;
    if (deadline >= 0)
      timeout = static_cast<int>(std::max(0LL, deadline - MonotonicMilliseconds()));
    if (watch->polling && (timeout < 0 || timeout > kPollMilliseconds)) timeout = kPollMilliseconds;

    struct pollfd fds[2] = {{watch->interrupt, POLLIN, 0}, {watch->notify, POLLIN, 0}};
    const int ready = poll(fds, watch->polling ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) return WatchWait::FolderGone;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t count = 0;
      if (read(watch->interrupt, &count, sizeof count) < 0) {
        // Nothing to drain; the interrupt stands all the same.
      }
      return WatchWait::Interrupted;
    }

    if (watch->polling) {
      struct stat info {};
      if (stat(watch->root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return WatchWait::FolderGone;
      const std::uint64_t state = watch->TreeState();
      if (state != watch->lastState) {
        watch->lastState = state;
        return WatchWait::Changed;
      }
    } else if (ready > 0 && (fds[1].revents & POLLIN)) {
      alignas(struct inotify_event) char buffer[64 * 1024];
      bool changed = false;
      bool gone = false;
      for (;;) {
        const ssize_t got = read(watch->notify, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
          if (event->mask & IN_Q_OVERFLOW) {
            // Events were dropped: something changed, what is unknown.
            changes.clear();
            changed = true;
            continue;
          }
          if (event->wd == watch->rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)))
            gone = true;
          if (event->mask & IN_IGNORED) {
            watch->folders.erase(event->wd);
            watch->texts.erase(event->wd);
            if (event->wd == watch->rootWatch) gone = true;
            continue;
          }
          if (event->len == 0 || (event->mask & kFolderEvents) == 0) continue;
          const auto folder = watch->folders.find(event->wd);
          if (folder == watch->folders.end()) continue;
          const std::u16string name = posix::NameFromNative(event->name);
          const std::u16string text = watch->texts[event->wd] + u"\\" + name;
          const bool isFolder = (event->mask & IN_ISDIR) != 0;
          if (isFolder && watch->leftOut && watch->leftOut(text)) continue;
          if (isFolder && (event->mask & (IN_CREATE | IN_MOVED_TO)))
            watch->WatchTree(folder->second + "/" + event->name, text, false);
          changes.push_back(FolderChange{name, isFolder});
          changed = true;
        }
      }
      if (gone) return WatchWait::FolderGone;
      if (watch->limitReached) {
        // A new folder found the limit: the whole tree is polled from now on.
        watch->StartPolling();
        changes.clear();
        return WatchWait::Changed;
      }
      if (changed) return WatchWait::Changed;
    }
    if (deadline >= 0 && MonotonicMilliseconds() >= deadline) return WatchWait::TimedOut;
  }
}

bool IsPollingFolderWatch(const FolderWatch* watch) { return watch->polling; }

void InterruptFolderWatch(FolderWatch* watch) {
  const std::uint64_t one = 1;
  if (write(watch->interrupt, &one, sizeof one) < 0) {
    // The counter is full: an interrupt is pending anyway.
  }
}

void StopFolderWatch(FolderWatch* watch) {
  if (watch == nullptr) return;
  if (watch->notify >= 0) close(watch->notify);
  if (watch->interrupt >= 0) close(watch->interrupt);
  delete watch;
}

}  // namespace platform
