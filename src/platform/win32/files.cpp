// File services on Windows for paths: lookups, folders, attributes, renames, the folder lock.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/text_rules.h"
#include "platform/win32/files_internal.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

// Below this length every call takes a path as it is (CreateDirectoryW keeps
// room for an 8.3 name within the classic 260-unit limit).
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

// The system's path parsing strips the dots and spaces that end a name, so
// that "notes." would open "notes"; such names (made on Linux or on a
// share) are reached only through the long-path form, which takes each name
// as it is.
bool HasNameParsingWouldChange(const std::u16string& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::u16string_view name(path.data() + start, i - start);
    if (!name.empty() && !IsDotName(name) && (name.back() == u'.' || name.back() == u' '))
      return true;
    start = i + 1;
  }
  return false;
}

// The \\?\ form of a path, made absolute here: the system's GetFullPathNameW
// would strip the very dots and spaces that this form keeps. "." and ".."
// are resolved as names, as the system resolves them.
std::u16string LongPath(const std::u16string& path) {
  const auto separatorAt = [&path](std::size_t i) {
    return i < path.size() && IsSeparator(path[i]);
  };
  std::u16string root;
  std::size_t rest = 0;
  if (separatorAt(0) && separatorAt(1)) {
    // \\server\share\...
    std::size_t end = 2;
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      while (end < path.size() && !IsSeparator(path[end])) ++end;
      if (part == 0 && end < path.size()) ++end;
    }
    root = u"\\\\?\\UNC\\" + path.substr(2, end - 2);
    std::replace(root.begin(), root.end(), u'/', u'\\');
    rest = end;
  } else if (path.size() >= 2 && path[1] == u':' && separatorAt(2)) {
    root = u"\\\\?\\" + path.substr(0, 2);
    rest = 2;
  } else {
    // Relative to the current folder, to the current drive's root, or to a
    // drive's own current folder: the system gives that base, which holds
    // no name of the path itself.
    const bool onDrive = path.size() >= 2 && path[1] == u':';
    const std::u16string base = FullPath(onDrive          ? path.substr(0, 2)
                                         : separatorAt(0) ? u"\\"
                                                          : u".");
    const bool absolute = (base.size() >= 3 && base[1] == u':' && IsSeparator(base[2])) ||
                          (base.size() >= 2 && IsSeparator(base[0]) && IsSeparator(base[1]));
    if (!absolute) return path;
    return LongPath(base + u"\\" + path.substr(onDrive ? 2 : separatorAt(0) ? 1 : 0));
  }
  std::vector<std::u16string_view> names;
  std::size_t start = rest;
  for (std::size_t i = rest; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::u16string_view name(path.data() + start, i - start);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    start = i + 1;
  }
  std::u16string full = root;
  for (const std::u16string_view name : names) {
    full += u'\\';
    full += name;
  }
  if (names.empty()) full += u'\\';
  return full;
}

}  // namespace

namespace win32 {

std::u16string SystemPath(const std::u16string& path) {
  if (path.rfind(u"\\\\?\\", 0) == 0 || path.rfind(u"\\\\.\\", 0) == 0) return path;
  if (path.size() < kPlainPathLimit && !HasNameParsingWouldChange(path)) return path;
  return LongPath(path);
}

FoundEntry FromFindData(const WIN32_FIND_DATAW& data) {
  FoundEntry entry;
  entry.name = win32::FromWide(data.cFileName);
  entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!entry.isDirectory)
    entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow);
  return entry;
}

DWORD Attributes(const std::u16string& path) {
  return GetFileAttributesW(win32::Wide(SystemPath(path)));
}

}  // namespace win32

using win32::Attributes;
using win32::FromFindData;
using win32::SystemPath;

bool FindPath(const std::u16string& path, FoundEntry& entry) {
  // The system would look a trailing separator up as the folder itself.
  if (path.empty() || IsSeparator(path.back())) return false;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(win32::Wide(SystemPath(path)), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  entry = FromFindData(data);
  return true;
}

bool ReadAttributes(const std::u16string& path, bool& isDirectory) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

DriveType QueryDriveType(const std::u16string& root) {
  // The system's other types (removable, remote, optical, RAM disk) keep
  // their own numbers; callers tell only the two failures apart.
  return static_cast<DriveType>(GetDriveTypeW(win32::Wide(root)));
}

bool MakeFolder(const std::u16string& path) {
  return !path.empty() && CreateDirectoryW(win32::Wide(SystemPath(path)), nullptr) != 0;
}

bool MakeWritable(const std::u16string& path) {
  return SetFileAttributesW(win32::Wide(SystemPath(path)), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool RemoveFile(const std::u16string& path) {
  // The system itself refuses to delete a read-only file.
  return !path.empty() && DeleteFileW(win32::Wide(SystemPath(path))) != 0;
}

bool RemoveEmptyFolder(const std::u16string& path) {
  return !path.empty() && RemoveDirectoryW(win32::Wide(SystemPath(path))) != 0;
}

bool CopyPermissions(const std::u16string& from, const std::u16string& to) {
  const DWORD attributes = Attributes(from);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD kept = attributes & kKept;
  return SetFileAttributesW(win32::Wide(SystemPath(to)),
                            kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool IsReplaceable(const std::u16string& path) {
  if (path.empty()) return false;
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

bool RenameFile(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) return false;
  // The system refuses to replace a read-only file; Wine does not.
  const DWORD attributes = Attributes(to);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  return MoveFileExW(win32::Wide(SystemPath(from)), win32::Wide(SystemPath(to)),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

struct FolderLock {
  HANDLE mutex;
};

FolderLock* LockFolder(const std::u16string& folder, unsigned int waitMilliseconds) {
  if (folder.empty()) return nullptr;
  // The folder's identity, not its path: a drive letter and a share that
  // reach one folder meet at one mutex.
  HANDLE handle = CreateFileW(win32::Wide(SystemPath(folder)), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(handle);
  if (!known) return nullptr;
  wchar_t name[96];
  wsprintfW(name, L"Global\\Quillfort folder %08lx-%08lx%08lx", info.dwVolumeSerialNumber,
            info.nFileIndexHigh, info.nFileIndexLow);
  // Every user's runs must be able to open it: no access list.
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name);
  if (mutex == nullptr) return nullptr;
  // A holder that ended without releasing it leaves it abandoned, which
  // hands it over all the same.
  const DWORD waited = WaitForSingleObject(mutex, waitMilliseconds);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return nullptr;
  }
  return new FolderLock{mutex};
}

void ReleaseFolderLock(FolderLock* lock) {
  if (lock == nullptr) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  delete lock;
}

bool SyncFolder(const std::u16string& folder) {
  // Windows has no flush for a folder's entries; the rename above is written
  // through instead.
  const DWORD attributes = Attributes(folder);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string FullPath(const std::u16string& path) {
  // The empty path is the current folder, as "." is.
  const std::u16string asked = path.empty() ? std::u16string(u".") : path;
  std::u16string full(MAX_PATH, u'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetFullPathNameW(win32::Wide(asked), static_cast<DWORD>(full.size()),
                                          reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      // A folder named with a trailing separator is the same folder; only a
      // drive root keeps its backslash.
      while (full.size() > 3 && full.back() == u'\\') full.pop_back();
      return full;
    }
    full.assign(length, u'\0');  // the length needed, terminator included
  }
  return path;
}

}  // namespace platform
