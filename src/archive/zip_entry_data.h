// Reading one zip entry's data straight from the archive file: inflated piece by piece with zlib,
// its size and CRC-32 checked against what the central directory says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <zlib.h>

#include "archive/zip_directory.h"

namespace platform {
struct File;
}

/// The largest piece of content handed over at a time.
constexpr std::size_t kZipDataPieceSize = 64 * 1024;

/// Where an entry's data lies and what it must inflate to, as the central
/// directory says.
struct ZipEntryData {
  std::uint64_t localOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
};

/// The data fields of a directory entry.
ZipEntryData DataOf(const ZipEntryInfo& entry);

/// An archive file read forward through one buffer of kZipDataPieceSize
/// bytes: entries lie one after another, so a seek mostly lands inside what
/// was read already. The file stays the caller's to close.
class ZipFileBytes {
 public:
  explicit ZipFileBytes(platform::File* file);

  /// Up to `count` bytes from `offset` on, at least one; empty when there
  /// are none or they cannot be read.
  std::string_view At(std::uint64_t offset, std::size_t count);

  /// Exactly `count` bytes from `offset` on into `out`.
  bool Read(std::uint64_t offset, std::size_t count, std::string& out);

 private:
  platform::File* file_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

/// What reading an entry's data came to.
enum class ZipDataResult {
  Whole,          // every byte handed over; size and CRC-32 as the directory says
  Damaged,        // no local header, data cut short or not a deflate stream that ends with it
  SizeMismatch,   // more or fewer bytes than the directory says
  CrcMismatch,    // the right number of bytes, but not the CRC-32 the directory says
  Encrypted,      // not ours to read
  UnknownMethod,  // compressed otherwise than stored or deflated
  Stopped,        // the sink asked to stop
};

/// Takes the next `count` bytes (1 to kZipDataPieceSize) of an entry's
/// content; false to stop reading.
using ZipDataSink = std::function<bool(const unsigned char* data, std::size_t count)>;

/// Inflates entries one after another with one zlib stream and one buffer.
class ZipEntryReader {
 public:
  ZipEntryReader();
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  /// Hands the content of `entry` to `sink` as it is inflated. Bytes beyond
  /// the declared size are never handed over; the sink has had what was read
  /// before a fault was found.
  ZipDataResult Read(ZipFileBytes& archive, const ZipEntryData& entry, const ZipDataSink& sink);

 private:
  bool ready_ = false;
  z_stream stream_{};
  std::unique_ptr<unsigned char[]> out_;
  std::string header_;
};
