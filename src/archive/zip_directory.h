// Reading a zip archive's central directory: every entry's stored name, sizes, CRC-32 and kind,
// without decompressing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using Text = std::u16string;

/// One entry as the central directory describes it.
struct ZipEntryInfo {
  enum class Kind { File, Folder, Link, Other };
  std::string storedName;  // the name's bytes as stored
  bool utf8Flag = false;   // general-purpose flag bit 11
  Kind kind = Kind::File;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint16_t method = 0;       // 0 stored, 8 deflated
  bool encrypted = false;         // general-purpose flag bit 0
  std::uint64_t localOffset = 0;  // where the entry's local header starts
};

/// Reads `count` bytes at `offset` of the archive into `out`; false when they
/// cannot all be read.
using ZipByteSource =
    std::function<bool(std::uint64_t offset, std::size_t count, std::string& out)>;

/// Called with each entry of a directory in turn.
using ZipEntryVisitor = std::function<void(const ZipEntryInfo& entry)>;

/// Reads the central directory of an archive of `fileSize` bytes through
/// `source` a piece at a time, handing each entry to `visit` as it is read.
/// False for anything that is not a whole, consistent directory; entries
/// read before the fault was found have been handed over already.
bool VisitZipDirectory(const ZipByteSource& source, std::uint64_t fileSize,
                       const ZipEntryVisitor& visit);

/// The fixed part of an entry's local header, which its name and extra field
/// follow.
constexpr std::size_t kZipLocalHeaderSize = 30;

/// Where the data of an entry whose local header starts at `localOffset`
/// begins, given that header's fixed part (`header`, kZipLocalHeaderSize
/// bytes). False when they are no local header.
bool ZipDataOffset(std::string_view header, std::uint64_t localOffset, std::uint64_t& dataOffset);

/// VisitZipDirectory over the archive file at `archivePath`. `fileSize`,
/// where given, gets the file's size, or -1 when it cannot be opened.
bool VisitZipDirectoryFile(const Text& archivePath, const ZipEntryVisitor& visit,
                           std::int64_t* fileSize = nullptr);

/// Parses the central directory of an archive of `fileSize` bytes read through
/// `source`. False for anything that is not a whole, consistent directory
/// (a truncated or damaged archive, not a zip); `entries` is then empty.
bool ParseZipDirectory(const ZipByteSource& source, std::uint64_t fileSize,
                       std::vector<ZipEntryInfo>& entries);

/// ParseZipDirectory over the archive file at `archivePath`, read through the
/// file services.
bool ReadZipDirectory(const Text& archivePath, std::vector<ZipEntryInfo>& entries);
