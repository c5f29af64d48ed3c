// File services on POSIX for open files: reading with read-ahead hints, writing, syncing, closing.
// Linux only: sync_file_range.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/posix/files_internal.h"
#include "platform/posix/native_text.h"

namespace platform {
namespace {

using posix::PathAt;

// The read-ahead window Linux uses unless told otherwise.
constexpr std::int64_t kReadAheadWindow = 128 * 1024;

}  // namespace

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

}  // namespace platform
