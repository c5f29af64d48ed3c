// Reading a zip archive's central directory: every entry's stored name, sizes, CRC-32 and kind,
// without decompressing anything.
//
// libarchive reads an entry's CRC-32 only to check content it decompresses and does not hand it
// out; comparing versions by size and CRC-32 needs just the directory, so it is read here. Every
// length and offset is checked against the bounds it must lie in before it is used.
#include "archive/zip_directory.h"

#include <algorithm>
#include <string_view>

#include "platform/files.h"

namespace {

// Signatures are compared with the 32-bit value Le reads from a record's first four bytes, so they
// must match byte for byte in little-endian order.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
// The end record's comment length is a 16-bit field, so the end record lies within the last
// kEndSize + kMaxComment bytes, which is all VisitZipDirectory reads to find it.
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
// A directory larger than this is not one this program wrote or can hold in memory.
constexpr std::uint64_t kMaxDirectorySize = 512ull * 1024 * 1024;
// KindOf reads a file type from the external attributes only when the high byte of the made-by
// field equals this host value.
constexpr unsigned kUnixHost = 3;

// Builds the value from the last byte down, so earlier bytes land lower: bytes 50 4B 05 06 give
// 0x06054b50. The caller must have made sure at + width lies within `bytes`, since nothing here
// checks it.
std::uint32_t Le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint64_t Le64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(Le(bytes, at + 4, 4)) << 32 | Le(bytes, at, 4);
}

// Where the end record starts within `tail`, searched from the end: the last
// signature whose comment length reaches exactly to the end of the file.
bool FindEndRecord(const std::string& tail, std::size_t& at) {
  // The loop starts where a whole record last fits and walks down, so the match nearest the end
  // wins. With a 30-byte tail, i starts at 8, and a signature there with comment length 0 matches
  // because 8 + 22 + 0 = 30.
  if (tail.size() < kEndSize) return false;
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (Le(tail, i, 4) == kEndSignature && i + kEndSize + Le(tail, i + 20, 2) == tail.size()) {
      at = i;
      return true;
    }
  }
  return false;
}

// The zip64 values of one central record's extra field, each present only
// where its 32-bit field holds all ones, in this order.
bool ReadZip64Extra(std::string_view extra, ZipEntryInfo& entry, bool sizeMissing,
                    bool compressedMissing, bool offsetMissing, std::uint64_t& offset) {
  // Walks the blocks (two-byte id, two-byte length, data); a block claiming to run past the field
  // fails the entry. Only the first zip64 block is read.
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint32_t id = Le(extra, at, 2);
    const std::size_t length = Le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == kZip64ExtraId) {
      std::size_t field = at + 4;
      const std::size_t end = field + length;
      auto take = [&](std::uint64_t& value) {
        if (field + 8 > end) return false;
        value = Le64(extra, field);
        field += 8;
        return true;
      };
      if (sizeMissing && !take(entry.size)) return false;
      if (compressedMissing && !take(entry.compressedSize)) return false;
      if (offsetMissing && !take(offset)) return false;
      return true;
    }
    at += 4 + length;
  }
  // Without a zip64 block the entry is whole only if none of its fields needed one.
  return !sizeMissing && !compressedMissing && !offsetMissing;
}

ZipEntryInfo::Kind KindOf(std::uint32_t madeBy, std::uint32_t external, const std::string& name) {
  if ((madeBy >> 8) == kUnixHost) {
    // Example: external 0x41ED0000 gives 0x41ED & 0170000 = 0040000, a folder.
    switch ((external >> 16) & 0170000) {
      case 0120000:
        return ZipEntryInfo::Kind::Link;
      case 0040000:
        return ZipEntryInfo::Kind::Folder;
      case 0100000:
      case 0:  // no type given: as for other hosts
        break;
      default:
        return ZipEntryInfo::Kind::Other;
    }
  }
  // Otherwise a name ending in a slash or backslash, or bit 0x10 of the external attributes, marks
  // a folder.
  const bool folderName = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (folderName || (external & 0x10) != 0) return ZipEntryInfo::Kind::Folder;
  return ZipEntryInfo::Kind::File;
}

// The directory read a piece at a time, so that a directory of a hundred
// thousand entries is never held whole.
class DirectoryWindow {
 public:
  // `end` is one past the directory's last byte; the window keeps only a reference to `source`,
  // which must outlive it.
  DirectoryWindow(const ZipByteSource& source, std::uint64_t end) : source_(source), end_(end) {}

  /// The `count` bytes at `offset`; empty when they lie beyond the directory
  /// or cannot be read.
  std::string_view At(std::uint64_t offset, std::size_t count) {
    // Compares count with the room left rather than computing offset + count, so huge values
    // cannot wrap past end_.
    if (offset > end_ || count > end_ - offset) return {};
    if (offset < start_ || offset + count > start_ + buffer_.size()) {
      // On a miss, reads at least kPiece bytes from `offset` (more if count is larger) but never
      // past end_, so consecutive central records mostly come from one read.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(end_ - offset, std::max(count, kPiece)));
      // After a failed read the buffer is empty, so the next call misses and reads again.
      if (!source_(offset, want, buffer_) || buffer_.size() != want) {
        buffer_.clear();
        return {};
      }
      start_ = offset;
    }
    // The view stays valid only until the next At call, which may refill buffer_.
    return std::string_view(buffer_).substr(static_cast<std::size_t>(offset - start_), count);
  }

 private:
  static constexpr std::size_t kPiece = 256 * 1024;
  const ZipByteSource& source_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::string buffer_;
};

}  // namespace

bool VisitZipDirectory(const ZipByteSource& source, std::uint64_t fileSize,
                       const ZipEntryVisitor& visit) {
  if (fileSize < kEndSize) return false;
  // Reads only the last up to 65557 bytes, where the end record must lie.
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment);
  const std::uint64_t tailStart = fileSize - tailSize;
  std::string tail;
  if (!source(tailStart, static_cast<std::size_t>(tailSize), tail) || tail.size() != tailSize)
    return false;
  std::size_t endAt = 0;
  if (!FindEndRecord(tail, endAt)) return false;

  // The end record holds the entry count at +10, the directory size at +12 and its offset at +16.
  std::uint64_t count = Le(tail, endAt + 10, 2);
  std::uint64_t directorySize = Le(tail, endAt + 12, 4);
  std::uint64_t directoryOffset = Le(tail, endAt + 16, 4);
  // Where the directory must end: at the zip64 records, or at the end record.
  std::uint64_t directoryEnd = tailStart + endAt;
  // An all-ones field means the real value is in the zip64 end record, reached through the locator
  // that must sit directly before the end record.
  if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    if (directoryEnd < kZip64LocatorSize) return false;
    std::string locator;
    if (!source(directoryEnd - kZip64LocatorSize, kZip64LocatorSize, locator) ||
        locator.size() != kZip64LocatorSize || Le(locator, 0, 4) != kZip64LocatorSignature)
      return false;
    // The locator's offset must leave room for the whole 56-byte record before the locator itself.
    const std::uint64_t recordAt = Le64(locator, 8);
    if (recordAt > directoryEnd - kZip64LocatorSize ||
        directoryEnd - kZip64LocatorSize - recordAt < kZip64EndSize)
      return false;
    std::string record;
    if (!source(recordAt, kZip64EndSize, record) || record.size() != kZip64EndSize ||
        Le(record, 0, 4) != kZip64EndSignature)
      return false;
    count = Le64(record, 32);
    directorySize = Le64(record, 40);
    directoryOffset = Le64(record, 48);
    // The directory now has to end where the zip64 record starts.
    directoryEnd = recordAt;
  }
  // Each entry needs at least 46 bytes, so a 460-byte directory allows at most 10 entries; this
  // bounds the loop before anything is read.
  if (directorySize > kMaxDirectorySize || directoryOffset > directoryEnd ||
      directoryEnd - directoryOffset != directorySize || count > directorySize / kCentralSize)
    return false;

  DirectoryWindow directory(source, directoryOffset + directorySize);
  std::uint64_t at = directoryOffset;
  // One object is reused for every entry, with every field set anew before visit, so a visitor
  // that keeps entries must copy them.
  ZipEntryInfo entry;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view fixed = directory.At(at, kCentralSize);
    if (fixed.empty() || Le(fixed, 0, 4) != kCentralSignature) return false;
    const std::uint32_t madeBy = Le(fixed, 4, 2);
    const std::uint32_t flags = Le(fixed, 8, 2);
    const std::size_t nameLength = Le(fixed, 28, 2);
    const std::size_t extraLength = Le(fixed, 30, 2);
    const std::size_t commentLength = Le(fixed, 32, 2);
    const std::uint32_t external = Le(fixed, 38, 4);
    entry.utf8Flag = (flags & kUtf8Flag) != 0;
    entry.encrypted = (flags & kEncryptedFlag) != 0;
    entry.method = static_cast<std::uint16_t>(Le(fixed, 10, 2));
    entry.crc32 = Le(fixed, 16, 4);
    entry.compressedSize = Le(fixed, 20, 4);
    entry.size = Le(fixed, 24, 4);
    std::uint64_t localOffset = Le(fixed, 42, 4);
    const std::size_t variable = nameLength + extraLength + commentLength;
    // Every field of `fixed` has been copied already, because this second At may refill the window
    // and leave `fixed` pointing at freed bytes.
    const std::string_view whole = directory.At(at, kCentralSize + variable);
    if (whole.size() != kCentralSize + variable) return false;
    entry.storedName.assign(whole.substr(kCentralSize, nameLength));
    // An all-ones 32-bit value means the zip64 extra block holds the real one.
    const bool sizeMissing = entry.size == 0xFFFFFFFF;
    const bool compressedMissing = entry.compressedSize == 0xFFFFFFFF;
    const bool offsetMissing = localOffset == 0xFFFFFFFF;
    if (sizeMissing || compressedMissing || offsetMissing) {
      const std::string_view extra = whole.substr(kCentralSize + nameLength, extraLength);
      if (!ReadZip64Extra(extra, entry, sizeMissing, compressedMissing, offsetMissing, localOffset))
        return false;
    }
    // An entry's data lies before the directory.
    if (localOffset > directoryOffset || entry.compressedSize > directoryOffset - localOffset)
      return false;
    entry.localOffset = localOffset;
    entry.kind = KindOf(madeBy, external, entry.storedName);
    visit(entry);
    at += kCentralSize + variable;
  }
  // The entries must fill the directory exactly; bytes left over or overrun make it inconsistent.
  if (at != directoryOffset + directorySize) return false;
  return true;
}

// Collects into a local vector and moves it in only on success, so `entries` stays empty after any
// failure even though entries were visited before it.
bool ParseZipDirectory(const ZipByteSource& source, std::uint64_t fileSize,
                       std::vector<ZipEntryInfo>& entries) {
  entries.clear();
  std::vector<ZipEntryInfo> found;
  if (!VisitZipDirectory(source, fileSize,
                         [&found](const ZipEntryInfo& entry) { found.push_back(entry); }))
    return false;
  entries = std::move(found);
  return true;
}

bool ZipDataOffset(std::string_view header, std::uint64_t localOffset, std::uint64_t& dataOffset) {
  constexpr std::uint32_t kLocalSignature = 0x04034b50;
  if (header.size() < kZipLocalHeaderSize || Le(header, 0, 4) != kLocalSignature) return false;
  // The local header's own name and extra lengths are used, which may differ from the central
  // record's: at 1000 with a 9-byte name and 20-byte extra, data starts at 1000 + 30 + 9 + 20 =
  // 1059.
  dataOffset = localOffset + kZipLocalHeaderSize + Le(header, 26, 2) + Le(header, 28, 2);
  return true;
}

bool VisitZipDirectoryFile(const Text& archivePath, const ZipEntryVisitor& visit,
                           std::int64_t* fileSize) {
  if (fileSize != nullptr) *fileSize = -1;
  platform::File* file = platform::OpenForReading(archivePath);
  if (file == nullptr) return false;
  const std::int64_t size = platform::FileSize(file);
  if (fileSize != nullptr) *fileSize = size;
  // Seeks for every request and loops over short reads; a read of zero bytes fails the whole
  // request.
  const ZipByteSource source = [file](std::uint64_t offset, std::size_t count, std::string& out) {
    out.assign(count, '\0');
    if (!platform::SeekFile(file, static_cast<std::int64_t>(offset))) return false;
    std::size_t done = 0;
    while (done < count) {
      const std::size_t got = platform::ReadFromFile(file, out.data() + done, count - done);
      if (got == 0) return false;
      done += got;
    }
    return true;
  };
  // A negative size is never parsed, and the file is closed whatever the outcome.
  const bool ok = size >= 0 && VisitZipDirectory(source, static_cast<std::uint64_t>(size), visit);
  platform::CloseFile(file);
  return ok;
}

// As with ParseZipDirectory, `entries` changes only once the whole directory has been read.
bool ReadZipDirectory(const Text& archivePath, std::vector<ZipEntryInfo>& entries) {
  entries.clear();
  std::vector<ZipEntryInfo> found;
  if (!VisitZipDirectoryFile(archivePath,
                             [&found](const ZipEntryInfo& entry) { found.push_back(entry); }))
    return false;
  entries = std::move(found);
  return true;
}
