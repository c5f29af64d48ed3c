// Reading one zip entry's data straight from the archive file: inflated piece by piece with zlib,
// its size and CRC-32 checked against what the central directory says.
//
// libarchive checks an entry's CRC-32 too, but says only that the entry could not be read; a reader
// that compares or shows one entry needs to tell damage from a wrong size or checksum, and to start
// at the entry without walking the ones before it.
#include "archive/zip_entry_data.h"

#include <algorithm>

#include "platform/files.h"

ZipEntryData DataOf(const ZipEntryInfo& entry) {
  return ZipEntryData{entry.localOffset, entry.compressedSize, entry.size,
                      entry.crc32,       entry.method,         entry.encrypted};
}

ZipFileBytes::ZipFileBytes(platform::File* file)
    : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(kZipDataPieceSize)) {}

std::string_view ZipFileBytes::At(std::uint64_t offset, std::size_t count) {
  if (offset < start_ || offset >= start_ + filled_) {
    filled_ = 0;
    start_ = offset;
    if (!platform::SeekFile(file_, static_cast<std::int64_t>(offset))) return {};
    while (filled_ < kZipDataPieceSize) {
      const std::size_t got =
          platform::ReadFromFile(file_, buffer_.get() + filled_, kZipDataPieceSize - filled_);
      if (got == 0) break;
      filled_ += got;
    }
  }
  const auto skip = static_cast<std::size_t>(offset - start_);
  if (skip >= filled_) return {};
  return std::string_view(buffer_.get() + skip, std::min(count, filled_ - skip));
}

bool ZipFileBytes::Read(std::uint64_t offset, std::size_t count, std::string& out) {
  out.clear();
  while (out.size() < count) {
    const std::string_view got = At(offset + out.size(), count - out.size());
    if (got.empty()) return false;
    out.append(got);
  }
  return true;
}

ZipEntryReader::ZipEntryReader()
    : out_(std::make_unique_for_overwrite<unsigned char[]>(kZipDataPieceSize)) {
  ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

ZipEntryReader::~ZipEntryReader() {
  if (ready_) inflateEnd(&stream_);
}

ZipDataResult ZipEntryReader::Read(ZipFileBytes& archive, const ZipEntryData& entry,
                                   const ZipDataSink& sink) {
  if (entry.encrypted) return ZipDataResult::Encrypted;
  if (entry.method != 0 && entry.method != 8) return ZipDataResult::UnknownMethod;
  std::uint64_t at = 0;
  // A stream that cannot be set up (no memory) reads nothing.
  if (!ready_ || !archive.Read(entry.localOffset, kZipLocalHeaderSize, header_) ||
      !ZipDataOffset(header_, entry.localOffset, at))
    return ZipDataResult::Damaged;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t total = 0;
  // Checks each piece as it comes, so that an entry longer than the
  // directory says is found before more of it is handed over.
  ZipDataResult stop = ZipDataResult::Whole;
  const auto piece = [&](const unsigned char* data, std::size_t count) {
    if (count == 0) return true;
    total += count;
    if (total > entry.size) {
      stop = ZipDataResult::SizeMismatch;
      return false;
    }
    crc = crc32(crc, data, static_cast<uInt>(count));
    if (!sink(data, count)) stop = ZipDataResult::Stopped;
    return stop == ZipDataResult::Whole;
  };
  std::uint64_t left = entry.compressedSize;
  if (entry.method == 0) {
    while (left > 0) {
      const std::string_view got = archive.At(
          at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kZipDataPieceSize)));
      if (got.empty()) return ZipDataResult::Damaged;
      if (!piece(reinterpret_cast<const unsigned char*>(got.data()), got.size())) return stop;
      at += got.size();
      left -= got.size();
    }
  } else {
    if (inflateReset(&stream_) != Z_OK) return ZipDataResult::Damaged;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      std::string_view got;
      if (left > 0) {
        got = archive.At(
            at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kZipDataPieceSize)));
        if (got.empty()) return ZipDataResult::Damaged;
      }
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(got.data()));
      stream_.avail_in = static_cast<uInt>(got.size());
      do {
        stream_.next_out = out_.get();
        stream_.avail_out = static_cast<uInt>(kZipDataPieceSize);
        status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) {
          // No progress without more input: the stream goes on past the
          // entry's data when there is none left.
          if (left == got.size() - stream_.avail_in) return ZipDataResult::Damaged;
          status = Z_OK;
          break;
        }
        if (status != Z_OK && status != Z_STREAM_END) return ZipDataResult::Damaged;
        if (!piece(out_.get(), kZipDataPieceSize - stream_.avail_out)) return stop;
      } while (status == Z_OK && stream_.avail_out == 0);
      const std::size_t used = got.size() - stream_.avail_in;
      at += used;
      left -= used;
    }
    // The stream must end where the directory says the entry's data does.
    if (left != 0) return ZipDataResult::Damaged;
  }
  if (total != entry.size) return ZipDataResult::SizeMismatch;
  if (static_cast<std::uint32_t>(crc) != entry.crc32) return ZipDataResult::CrcMismatch;
  return ZipDataResult::Whole;
}
