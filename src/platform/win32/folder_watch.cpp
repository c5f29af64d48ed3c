// Watching a folder tree on Windows: the system's change notifications for the whole tree.
#include "platform/folder_watch.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD kBufferBytes = 64 * 1024;
// How often a wait without changes looks whether the folder is still there.
constexpr DWORD kLookAgainMilliseconds = 1000;

// Opens each folder below `folder` once. Windows watches a whole tree by
// itself; some implementations of the call (Wine's) only watch the folders
// below that they have seen opened since the watch began.
void TouchFoldersBelow(const std::u16string& folder, const LeftOutFolder& leftOut) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(win32::Wide(folder + u"\\*"), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      continue;
    const std::u16string name = win32::FromWide(found.cFileName);
    if (name == u"." || name == u"..") continue;
    const std::u16string path = folder + u"\\" + name;
    if (leftOut && leftOut(path)) continue;
    const HANDLE opened = CreateFileW(win32::Wide(path), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
    TouchFoldersBelow(path, leftOut);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

struct FolderWatch {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE changed = nullptr;    // the overlapped read's event
  HANDLE interrupt = nullptr;  // set by InterruptFolderWatch
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
  std::u16string root;
  LeftOutFolder leftOut;
  bool reading = false;

  bool StartRead() {
    ResetEvent(changed);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = changed;
    reading = ReadDirectoryChangesW(folder, buffer.data(), kBufferBytes, TRUE, kNotifyFilter,
                                    nullptr, &overlapped, nullptr) != 0;
    return reading;
  }

  // True when a changed path (relative, backslashes) lies in a left-out
  // folder or is one.
  bool InLeftOut(const std::u16string& relative) const {
    if (!leftOut) return false;
    for (std::size_t at = 0; at <= relative.size(); ++at) {
      if (at == relative.size() || relative[at] == u'\\') {
        if (leftOut(root + u"\\" + relative.substr(0, at))) return true;
      }
    }
    return false;
  }
};

FolderWatch* StartFolderWatch(const std::u16string& folder, const LeftOutFolder& leftOut) {
  auto* watch = new FolderWatch;
  watch->root = folder;
  while (!watch->root.empty() && watch->root.back() == u'\\') watch->root.pop_back();
  watch->leftOut = leftOut;
  watch->folder =
      CreateFileW(win32::Wide(folder), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  watch->changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watch->interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watch->folder == INVALID_HANDLE_VALUE || watch->changed == nullptr ||
      watch->interrupt == nullptr || !watch->StartRead()) {
    StopFolderWatch(watch);
    return nullptr;
  }
  TouchFoldersBelow(watch->root, leftOut);
  return watch;
}

WatchWait WaitForChange(FolderWatch* watch, int milliseconds, std::vector<FolderChange>& changes) {
  const ULONGLONG deadline =
      milliseconds < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  for (;;) {
    DWORD timeout = kLookAgainMilliseconds;
    if (milliseconds >= 0) {
      const ULONGLONG now = GetTickCount64();
      timeout =
          now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, timeout));
    }
    if (!watch->reading && !watch->StartRead()) return WatchWait::FolderGone;
    HANDLE handles[2] = {watch->interrupt, watch->changed};
    const DWORD which = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (which == WAIT_OBJECT_0) {
      ResetEvent(watch->interrupt);
      return WatchWait::Interrupted;
    }
    if (which == WAIT_TIMEOUT) {
      // Whether a pending read ends when its folder goes depends on the
      // system, so the folder itself is looked at now and then.
      const DWORD attributes = GetFileAttributesW(win32::Wide(watch->root));
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return WatchWait::FolderGone;
      if (milliseconds >= 0 && GetTickCount64() >= deadline) return WatchWait::TimedOut;
      continue;
    }
    if (which != WAIT_OBJECT_0 + 1) return WatchWait::FolderGone;

    DWORD got = 0;
    const BOOL done = GetOverlappedResult(watch->folder, &watch->overlapped, &got, FALSE);
    watch->reading = false;
    if (!done) {
      // The folder was removed, or can no longer be read.
      if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) return WatchWait::FolderGone;
      got = 0;
    }
    if (got == 0) {
      // More changed than the buffer held: what is unknown.
      changes.clear();
      watch->StartRead();
      return WatchWait::Changed;
    }
    bool counted = false;
    const auto* bytes = reinterpret_cast<const BYTE*>(watch->buffer.data());
    for (DWORD at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      const std::u16string relative =
          win32::FromWide(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (!watch->InLeftOut(relative)) {
        const std::size_t slash = relative.rfind(u'\\');
        const std::u16string name =
            slash == std::u16string::npos ? relative : relative.substr(slash + 1);
        const DWORD attributes = GetFileAttributesW(win32::Wide(watch->root + u"\\" + relative));
        // A name that is gone may have been a folder: counted as one.
        const bool isFolder =
            attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        changes.push_back(FolderChange{name, isFolder});
        counted = true;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    // The next read starts at once, so that nothing that changes meanwhile
    // goes unseen.
    watch->StartRead();
    if (counted) return WatchWait::Changed;
    if (milliseconds >= 0 && GetTickCount64() >= deadline) return WatchWait::TimedOut;
  }
}

bool IsPollingFolderWatch(const FolderWatch*) { return false; }

void InterruptFolderWatch(FolderWatch* watch) { SetEvent(watch->interrupt); }

void StopFolderWatch(FolderWatch* watch) {
  if (watch == nullptr) return;
  if (watch->reading) {
    CancelIo(watch->folder);
    DWORD got = 0;
    GetOverlappedResult(watch->folder, &watch->overlapped, &got, TRUE);
  }
  if (watch->folder != INVALID_HANDLE_VALUE) CloseHandle(watch->folder);
  if (watch->changed != nullptr) CloseHandle(watch->changed);
  if (watch->interrupt != nullptr) CloseHandle(watch->interrupt);
  delete watch;
}

}  // namespace platform
