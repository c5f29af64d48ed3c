// A zip archive open for reading through libarchive, its file read through the file services.
#include "archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>

#include "platform/entry_names.h"
#include "platform/files.h"

namespace {

// Bytes handed to libarchive per read of the archive file.
constexpr std::size_t kInputBlockSize = 128 * 1024;

// libarchive's read callback: each call refills the Input's own block from the file's current
// place and moves `position` on by what was read, so SeekInput can resolve SEEK_CUR; a count of 0
// is what libarchive takes as the end of the input.
la_ssize_t ReadInput(struct archive*, void* data, const void** buffer) {
  auto* input = static_cast<ArchiveReader::Input*>(data);
  const std::size_t got =
      platform::ReadFromFile(input->file, input->block.data(), input->block.size());
  input->position += static_cast<std::int64_t>(got);
  *buffer = input->block.data();
  return static_cast<la_ssize_t>(got);
}

// Turns libarchive's (offset, whence) into an absolute place, with SEEK_SET taking the offset as
// it is: at position 1000, SEEK_CUR with -200 gives 800; on a 5000-byte file, SEEK_END with -22
// gives 4978.
la_int64_t SeekInput(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* input = static_cast<ArchiveReader::Input*>(data);
  std::int64_t target = offset;
  if (whence == SEEK_CUR) {
    target += input->position;
  } else if (whence == SEEK_END) {
    const std::int64_t size = platform::FileSize(input->file);
    if (size < 0) return ARCHIVE_FATAL;
    target += size;
  }
  if (!platform::SeekFile(input->file, target)) return ARCHIVE_FATAL;
  // Kept in step with the file, so later SEEK_CUR requests and reads count from the new place.
  input->position = target;
  return target;
}

}  // namespace

// On any failure the reader is left without a handle; a file already opened stays open until the
// destructor closes it.
ArchiveReader::ArchiveReader(const Text& path) {
  input_.file = platform::OpenForReading(path);
  if (input_.file == nullptr) return;
  input_.block.resize(kInputBlockSize);
  handle_ = archive_read_new();
  if (handle_ == nullptr) return;
  // The seekable zip reader needs the seek callback to reach the directory; the callbacks receive
  // the address of input_, so input_ must stay put while the handle lives.
  if (archive_read_support_format_zip_seekable(handle_) != ARCHIVE_OK ||
      archive_read_set_callback_data(handle_, &input_) != ARCHIVE_OK ||
      archive_read_set_read_callback(handle_, ReadInput) != ARCHIVE_OK ||
      archive_read_set_seek_callback(handle_, SeekInput) != ARCHIVE_OK ||
      archive_read_open1(handle_) != ARCHIVE_OK) {
    archive_read_free(handle_);
    handle_ = nullptr;
  }
}

ArchiveReader::~ArchiveReader() {
  if (handle_ != nullptr) archive_read_free(handle_);
  if (input_.file != nullptr) platform::CloseFile(input_.file);
}

ArchiveReader::Next ArchiveReader::NextEntry(struct archive_entry*& entry) {
  const int status = platform::ReadArchiveEntryHeader(handle_, &entry);
  if (status == ARCHIVE_EOF) return Next::End;
  // A warning too: a name or a size that could not be read as written.
  return status == ARCHIVE_OK ? Next::Entry : Next::Failed;
}

// Reads the current entry's data; any negative status from libarchive becomes -1, and 0 means the
// entry's data is all read.
std::int64_t ArchiveReader::ReadData(void* buffer, std::size_t count) {
  const la_ssize_t got = archive_read_data(handle_, buffer, count);
  return got < 0 ? -1 : static_cast<std::int64_t>(got);
}
