// File services on Windows for open files: reading, prefetching views, writing, flushing, closing.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/win32/files_internal.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace win32 {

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

}  // namespace win32

using win32::OpenDiskFile;
using win32::SystemPath;

namespace {

// Larger requests are split, as one call moves less than 4 GiB. Reads go in
// smaller pieces: Wine commits every page of a read's buffer before reading,
// so one large request for a small file costs hundreds of page faults.
constexpr std::size_t kMaxWriteChunk = 1u << 30;
constexpr std::size_t kMaxReadChunk = 64 * 1024;

}  // namespace

File* OpenForReading(const std::u16string& path) {
  // Every kind of sharing is granted, so that a file an editor holds open,
  // even for writing, can still be read.
  return OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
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

}  // namespace platform
