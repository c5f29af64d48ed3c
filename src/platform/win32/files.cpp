// File services on Windows: lookups, folders, listings in the system's own
// order, and file I/O over the wide-character calls.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/text_rules.h"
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

// A path as the system takes it: as it is where that is safe; a longer one,
// or one with a name that path parsing would change, in the long-path form,
// which also lifts the length limit, so that deep trees are read whole.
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

}  // namespace

struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;
};

struct File {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

// Opens a file and keeps it only when it is one on a disk (not a console,
// a pipe or a device such as NUL).
File* OpenDiskFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  if (path.empty()) return nullptr;
  HANDLE handle = CreateFileW(win32::Wide(SystemPath(path)), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return new File{handle};
}

// Larger requests are split, as one call moves less than 4 GiB. Reads go in
// smaller pieces: Wine commits every page of a read's buffer before reading,
// so one large request for a small file costs hundreds of page faults.
constexpr std::size_t kMaxWriteChunk = 1u << 30;
constexpr std::size_t kMaxReadChunk = 64 * 1024;

}  // namespace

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

// Windows keeps no memory of a walk: the system's own listing ends a junction
// loop at the path-length limit.
struct Walk {};

Walk* BeginWalk() { return new Walk; }

void EndWalk(Walk* walk) { delete walk; }

ListStatus OpenListing(const std::u16string& searchText, Listing*& listing, FoundEntry& first,
                       Walk* /*walk*/) {
  listing = nullptr;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(win32::Wide(SystemPath(searchText)), &data);
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? ListStatus::NothingMatches : ListStatus::Failed;
  listing = new Listing{find};
  first = FromFindData(data);
  return ListStatus::Opened;
}

bool NextListed(Listing* listing, FoundEntry& entry) {
  if (listing == nullptr) return false;
  WIN32_FIND_DATAW data{};
  if (!FindNextFileW(listing->find, &data)) return false;
  entry = FromFindData(data);
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  FindClose(listing->find);
  delete listing;
}

File* OpenForReading(const std::u16string& path) {
  // Every kind of sharing is granted, so that a file an editor holds open,
  // even for writing, can still be read.
  return OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

File* CreateNewForWriting(const std::u16string& path) {
  return OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
}

bool RemoveAbandonedFile(const std::u16string& path) {
  // A file being written is open without delete sharing: the system refuses
  // to delete it. A link (a reparse point) is left alone, as on POSIX.
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return false;
  MakeWritable(path);
  return RemoveFile(path);
}

bool CloseAndRename(File* file, const std::u16string& from, const std::u16string& to) {
  if (file == nullptr) return false;
  // An open file cannot be renamed without delete sharing, which would let
  // it be deleted while written: it is closed first.
  const bool ok = CloseFile(file) && RenameFile(from, to);
  if (!ok) {
    MakeWritable(from);
    RemoveFile(from);
  }
  return ok;
}

bool CloseAndName(File* file, const std::u16string& from, const std::u16string& to,
                  const std::function<std::u16string()>& nextName) {
  if (file == nullptr) return false;
  bool ok = CloseFile(file);
  std::u16string target = to;
  while (ok) {
    // Without MOVEFILE_REPLACE_EXISTING the system never replaces a file.
    if (MoveFileExW(win32::Wide(SystemPath(from)), win32::Wide(SystemPath(target)),
                    MOVEFILE_WRITE_THROUGH) != 0)
      break;
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || !nextName ||
        (target = nextName()).empty())
      ok = false;
  }
  if (!ok) {
    MakeWritable(from);
    RemoveFile(from);
  }
  return ok;
}

bool CloseAndRemove(File* file, const std::u16string& path) {
  if (file == nullptr) return false;
  const bool closed = CloseFile(file);
  MakeWritable(path);
  return RemoveFile(path) && closed;
}

std::int64_t FileSize(File* file) {
  if (file == nullptr) return -1;
  DWORD high = 0;
  // A size whose low half is all ones looks like the failure value; only the
  // error code tells them apart.
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

std::size_t ReadFromFile(File* file, void* buffer, std::size_t count) {
  if (file == nullptr) return 0;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  // Fill the whole request where the file has the bytes; stop at the end and
  // at an error (the next call then reports 0).
  while (got < count) {
    const auto chunk = static_cast<DWORD>(std::min(count - got, kMaxReadChunk));
    DWORD read = 0;
    if (!ReadFile(file->handle, bytes + got, chunk, &read, nullptr) || read == 0) break;
    got += read;
  }
  return got;
}

bool SeekFile(File* file, std::int64_t offset) {
  if (file == nullptr || offset < 0) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) != 0;
}

// A mapping costs more than the wait it saves on a smaller range; the
// cache's own read-ahead in a file opened for a sequential scan serves those.
constexpr std::int64_t kSmallestHint = 64 * 1024;

std::int64_t HintWillRead(File* file, std::int64_t offset, std::int64_t length) {
  // A view takes address space, of which a 32-bit process has little.
  constexpr std::int64_t kLargest = 16 * 1024 * 1024;
  // Views begin at multiples of the allocation granularity, 64 KiB on every Windows.
  constexpr std::int64_t kGranularity = 64 * 1024;
  // Prefetching a view of the file is the system's way to fetch its pages
  // without waiting for them; Windows 8 brought it, older systems skip the hint.
  using Prefetch = BOOL(WINAPI*)(HANDLE, ULONG_PTR, PWIN32_MEMORY_RANGE_ENTRY, ULONG);
  static const auto prefetch = reinterpret_cast<Prefetch>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "PrefetchVirtualMemory")));
  if (file == nullptr || prefetch == nullptr || offset < 0 || length < kSmallestHint) return 0;
  const std::int64_t size = FileSize(file);
  if (offset >= size) return 0;
  const std::int64_t start = offset - offset % kGranularity;
  const std::int64_t end = std::min(offset + std::min(length, size - offset), start + kLargest);
  if (end - offset < kSmallestHint) return 0;
  HANDLE mapping = CreateFileMappingW(file->handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return 0;
  const auto span = static_cast<SIZE_T>(end - start);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start & 0xFFFFFFFF), span);
  bool asked = false;
  if (view != nullptr) {
    WIN32_MEMORY_RANGE_ENTRY range{view, span};
    asked = prefetch(GetCurrentProcess(), 1, &range, 0) != 0;
    // The fetched pages stay in the system's cache once the view is gone, and
    // without a view or mapping left the file can be truncated by others.
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return asked ? end - offset : 0;
}

std::int64_t HintWillReadFile(const std::u16string& path, std::int64_t length) {
  // The size comes without opening the file, which a small one is not worth.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || length < kSmallestHint ||
      !GetFileAttributesExW(win32::Wide(SystemPath(path)), GetFileExInfoStandard, &data))
    return 0;
  const auto size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  if (size < kSmallestHint) return 0;
  File* file = OpenForReading(path);
  if (file == nullptr) return 0;
  const std::int64_t asked = HintWillRead(file, 0, length);
  CloseFile(file);
  return asked;
}

bool WriteToFile(File* file, const void* data, std::size_t count) {
  if (file == nullptr) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const auto chunk = static_cast<DWORD>(std::min(count, kMaxWriteChunk));
    DWORD written = 0;
    if (!WriteFile(file->handle, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

bool SyncFile(File* file) { return file != nullptr && FlushFileBuffers(file->handle) != 0; }

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  const bool closed = CloseHandle(file->handle) != 0;
  delete file;
  return closed;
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
