// A zip archive open for reading through libarchive, its file read through the file services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Text = std::u16string;

struct archive;
struct archive_entry;

namespace platform {
struct File;
}

/// A zip archive open for reading, so that every path the layer can name
/// opens here too. The reader starts from the archive's central directory,
/// which gives every entry's size up front.
class ArchiveReader {
 public:
  explicit ArchiveReader(const Text& path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }

  enum class Next { Entry, End, Failed };

  /// Moves to the next entry, skipping what is left of the current one.
  Next NextEntry(struct archive_entry*& entry);

  /// Reads up to `count` bytes of the current entry's content: the number
  /// read, 0 at its end, -1 when it cannot be read (damaged, a wrong CRC-32).
  std::int64_t ReadData(void* buffer, std::size_t count);

  struct archive* handle() {
    return handle_;
  }

  struct Input {
    platform::File* file = nullptr;
    std::int64_t position = 0;
    std::vector<unsigned char> block;
  };

 private:
  Input input_;
  struct archive* handle_ = nullptr;
};
