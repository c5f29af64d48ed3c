// Reading earlier backups back: whose file an archive holds, and whether it holds exactly the run's
// files.
#include "archive/archive_compare.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/zip_directory.h"
#include "platform/entry_names.h"
#include "platform/files.h"

namespace {

// Bytes of content compared at a time, from the archive and from the file.
constexpr std::size_t kCompareChunkSize = 64 * 1024;

// A buffer left uninitialised, so that only the pages in use are ever
// touched: most entries are far smaller than a buffer, and every thread of a
// comparison has three.
template <typename Unit>
class Buffer {
 public:
  explicit Buffer(std::size_t size)
      : units_(std::make_unique_for_overwrite<Unit[]>(size)), size_(size) {}
  Unit* data() { return units_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<Unit[]> units_;
  std::size_t size_;
};

la_ssize_t AppendImage(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// The keys under which names come back from an archive: each name is given to
// an entry as the writer gives it (in the form PackSources stores it in),
// written into an archive in memory with the writer's settings, and read back
// by the same reader that reads backups. The reader does more than undo the
// writer (it turns a name's backslashes into slashes where the name has no
// slash, for one); this way the keys agree whatever the two do to a name.
bool RoundTripKeys(const std::vector<Text>& names,
                   const std::vector<platform::EntryNameForm>& forms,
                   std::vector<std::string>& keys) {
  keys.clear();
  std::string image;
  struct archive* writer = archive_write_new();
  if (writer == nullptr) return false;
  bool ok = archive_write_set_format_zip(writer) == ARCHIVE_OK &&
            // Entries without content need no compressor.
            archive_write_set_format_option(writer, "zip", "compression", "store") == ARCHIVE_OK &&
            platform::PrepareArchiveNames(writer) &&
            archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
            archive_write_open(writer, &image, nullptr, AppendImage, nullptr) == ARCHIVE_OK;
  struct archive_entry* entry = ok ? archive_entry_new() : nullptr;
  ok = ok && entry != nullptr;
  for (std::size_t i = 0; ok && i < names.size(); ++i) {
    archive_entry_clear(entry);
    ok = platform::SetArchiveEntryName(entry, names[i], forms[i]);
    archive_entry_set_size(entry, 0);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    ok = ok && platform::WriteArchiveEntryHeader(writer, entry) >= ARCHIVE_WARN;
  }
  if (entry != nullptr) archive_entry_free(entry);
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  if (!ok) return false;

  struct archive* reader = archive_read_new();
  if (reader == nullptr) return false;
  ok = archive_read_support_format_zip_seekable(reader) == ARCHIVE_OK &&
       archive_read_open_memory(reader, image.data(), image.size()) == ARCHIVE_OK;
  std::string key;
  while (ok) {
    const int status = platform::ReadArchiveEntryHeader(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    ok = status == ARCHIVE_OK && platform::ArchiveEntryNameKey(entry, key);
    if (ok) keys.push_back(key);
  }
  archive_read_free(reader);
  return ok && keys.size() == names.size();
}

// The key of one entry name.
bool KeyOf(const Text& entryName, platform::EntryNameForm form, std::string& key) {
  std::vector<std::string> keys;
  if (!RoundTripKeys({entryName}, {form}, keys)) return false;
  key = keys.front();
  return true;
}

// The archive's entries matched with the sources by the bytes under which
// the writer stores each source's entry name, so that no name goes through a
// reader's conversions: a name matches only the very bytes it is written as.
class EntryMatch {
 public:
  EntryMatch(const Text& baseFolder, const SourceList& sources, const std::vector<Text>& neighbours)
      : baseFolder_(baseFolder), sources_(sources), neighbours_(neighbours) {}

  /// False when two sources would be stored under one name, so that no
  /// archive can hold them both.
  bool Build() {
    const std::unordered_set<std::string> shared =
        SharedEntryNames(sources_, baseFolder_, neighbours_);
    items_.reserve(static_cast<std::size_t>(sources_.LastIndex()));
    for (int slot = 1; slot <= sources_.LastIndex(); ++slot) {
      const Text name = MakeEntryName(PathOf(slot), baseFolder_);
      const std::string key = platform::ArchiveNameBytes(name, EntryNameFormOf(name, shared));
      // Keys are packed into blocks that never move, rather than one string
      // that would be copied whole each time it grows.
      if (blocks_.empty() || blocks_.back().size() + key.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(kKeyBlockSize, key.size()));
      }
      items_.push_back(Item{static_cast<std::uint32_t>(blocks_.size() - 1),
                            static_cast<std::uint32_t>(blocks_.back().size()),
                            static_cast<std::uint32_t>(key.size()), slot});
      blocks_.back() += key;
    }
    std::sort(items_.begin(), items_.end(),
              [this](const Item& a, const Item& b) { return KeyAt(a) < KeyAt(b); });
    for (std::size_t i = 1; i < items_.size(); ++i) {
      if (KeyAt(items_[i]) == KeyAt(items_[i - 1])) return false;
    }
    return true;
  }

  /// The slot of the source stored under `key`, or 0.
  int Find(std::string_view key) const {
    auto at =
        std::lower_bound(items_.begin(), items_.end(), key,
                         [this](const Item& item, std::string_view k) { return KeyAt(item) < k; });
    return at != items_.end() && KeyAt(*at) == key ? at->slot : 0;
  }

  Text PathOf(int slot) const { return sources_.Get(static_cast<std::size_t>(slot)); }

 private:
  static constexpr std::size_t kKeyBlockSize = 256 * 1024;
  struct Item {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
    int slot;
  };
  std::string_view KeyAt(const Item& item) const {
    return std::string_view(blocks_[item.block]).substr(item.offset, item.length);
  }

  Text baseFolder_;
  const SourceList& sources_;
  const std::vector<Text>& neighbours_;
  std::vector<std::string> blocks_;
  std::vector<Item> items_;
};

bool IsFileEntry(struct archive_entry* entry) { return archive_entry_filetype(entry) == AE_IFREG; }

// The archive file read forward through one buffer: entries lie one after
// another, so a seek mostly lands inside what was read already.
class ArchiveBytes {
 public:
  explicit ArchiveBytes(platform::File* file) : file_(file), buffer_(kCompareChunkSize) {}

  /// Up to `count` bytes from `offset` on, at least one; empty when there
  /// are none or they cannot be read.
  std::string_view At(std::uint64_t offset, std::size_t count) {
    if (offset < start_ || offset >= start_ + filled_) {
      filled_ = 0;
      start_ = offset;
      if (!platform::SeekFile(file_, static_cast<std::int64_t>(offset))) return {};
      while (filled_ < buffer_.size()) {
        const std::size_t got =
            platform::ReadFromFile(file_, buffer_.data() + filled_, buffer_.size() - filled_);
        if (got == 0) break;
        filled_ += got;
      }
    }
    const auto skip = static_cast<std::size_t>(offset - start_);
    if (skip >= filled_) return {};
    return std::string_view(buffer_.data() + skip, std::min(count, filled_ - skip));
  }

  /// Exactly `count` bytes from `offset` on into `out`.
  bool Read(std::uint64_t offset, std::size_t count, std::string& out) {
    out.clear();
    while (out.size() < count) {
      const std::string_view got = At(offset + out.size(), count - out.size());
      if (got.empty()) return false;
      out.append(got);
    }
    return true;
  }

 private:
  platform::File* file_;
  Buffer<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// What the comparison keeps of each entry of the directory.
struct StoredEntry {
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t localOffset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
  int slot = 0;
};

// Compares one entry's content, as the archive holds it, with a file's,
// piece by piece. The content is inflated and its CRC-32 checked against the
// directory's as it goes, so a spoilt entry reads as damaged, never as equal.
class ContentCompare {
 public:
  ContentCompare() : out_(kCompareChunkSize), fromFile_(kCompareChunkSize) {
    ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~ContentCompare() {
    if (ready_) inflateEnd(&stream_);
  }
  ContentCompare(const ContentCompare&) = delete;
  ContentCompare& operator=(const ContentCompare&) = delete;

  ArchiveVerdict Compare(ArchiveBytes& archive, const StoredEntry& entry, platform::File* file) {
    if (!ready_ || entry.encrypted || (entry.method != 0 && entry.method != 8))
      return ArchiveVerdict::Unreadable;
    std::uint64_t at = 0;
    if (!archive.Read(entry.localOffset, kZipLocalHeaderSize, header_) ||
        !ZipDataOffset(header_, entry.localOffset, at))
      return ArchiveVerdict::Unreadable;
    std::uint64_t left = entry.compressedSize;
    crc_ = crc32(0L, Z_NULL, 0);
    total_ = 0;
    limit_ = entry.size;
    differs_ = false;
    if (entry.method == 0) {
      if (entry.compressedSize != entry.size) return ArchiveVerdict::Unreadable;
      while (left > 0) {
        const std::string_view got = archive.At(
            at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kCompareChunkSize)));
        if (got.empty()) return ArchiveVerdict::Unreadable;
        if (Piece(reinterpret_cast<const unsigned char*>(got.data()), got.size(), file) ==
            PieceOutcome::Overrun)
          return ArchiveVerdict::Unreadable;
        at += got.size();
        left -= got.size();
      }
    } else {
      if (inflateReset(&stream_) != Z_OK) return ArchiveVerdict::Unreadable;
      int status = Z_OK;
      while (status != Z_STREAM_END) {
        std::string_view got;
        if (left > 0) {
          got = archive.At(
              at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kCompareChunkSize)));
          if (got.empty()) return ArchiveVerdict::Unreadable;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(got.data()));
        stream_.avail_in = static_cast<uInt>(got.size());
        do {
          stream_.next_out = out_.data();
          stream_.avail_out = static_cast<uInt>(out_.size());
          status = inflate(&stream_, Z_NO_FLUSH);
          if (status == Z_BUF_ERROR) {
            // No progress without more input: the stream goes on past the
            // entry's data when there is none left.
            if (left == got.size() - stream_.avail_in) return ArchiveVerdict::Unreadable;
            status = Z_OK;
            break;
          }
          if (status != Z_OK && status != Z_STREAM_END) return ArchiveVerdict::Unreadable;
          if (Piece(out_.data(), out_.size() - stream_.avail_out, file) == PieceOutcome::Overrun)
            return ArchiveVerdict::Unreadable;
        } while (status == Z_OK && stream_.avail_out == 0);
        const std::size_t used = got.size() - stream_.avail_in;
        at += used;
        left -= used;
      }
      // The stream must end where the directory says the entry's data does.
      if (left != 0) return ArchiveVerdict::Unreadable;
    }
    if (total_ != entry.size || static_cast<std::uint32_t>(crc_) != entry.crc32)
      return ArchiveVerdict::Unreadable;
    // The file's size was the entry's when it was opened: its end is here too.
    return differs_ ? ArchiveVerdict::Different : ArchiveVerdict::Same;
  }

 private:
  // What comparing a piece of the entry leaves to do: read on, or stop,
  // as the entry has run past the size its directory record gives (damage).
  enum class PieceOutcome { ReadOn, Overrun };

  // The next `count` bytes of the entry against the file's next bytes. Once
  // they differ the entry is still read to its end, unless it is longer than
  // the directory says, so that damage tells itself from a change.
  PieceOutcome Piece(const unsigned char* data, std::size_t count, platform::File* file) {
    if (count == 0) return PieceOutcome::ReadOn;
    crc_ = crc32(crc_, data, static_cast<uInt>(count));
    total_ += count;
    if (total_ > limit_) return PieceOutcome::Overrun;
    if (differs_) return PieceOutcome::ReadOn;
    std::size_t have = 0;
    while (have < count) {
      const std::size_t got = platform::ReadFromFile(file, fromFile_.data() + have, count - have);
      if (got == 0) break;
      have += got;
    }
    differs_ = have != count || std::memcmp(data, fromFile_.data(), count) != 0;
    return PieceOutcome::ReadOn;
  }

  bool ready_ = false;
  z_stream stream_{};
  Buffer<unsigned char> out_;
  Buffer<unsigned char> fromFile_;
  std::string header_;
  uLong crc_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t limit_ = 0;
  bool differs_ = false;
};

// One entry's content against the file at `path`.
ArchiveVerdict CompareEntry(ArchiveBytes& archive, ContentCompare& compare,
                            const StoredEntry& entry, const Text& path) {
  platform::File* file = platform::OpenForReading(path);
  // A file that cannot be read now is the backup's to report.
  if (file == nullptr) return ArchiveVerdict::Different;
  const ArchiveVerdict verdict = platform::FileSize(file) == static_cast<std::int64_t>(entry.size)
                                     ? compare.Compare(archive, entry, file)
                                     : ArchiveVerdict::Different;
  platform::CloseFile(file);
  return verdict;
}

// How many threads compare a tree: one per processor, at most four, and one
// alone for a tree too small to be worth another thread's start.
unsigned WorkerCount(std::size_t entries) {
  if (entries < 64) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
}

// Runs `work` on `workers` threads, the calling one among them, and returns
// once all have ended. The work is shared out by the workers themselves, so
// a thread that cannot be started leaves its share to the others.
template <typename Work>
void RunWorkers(unsigned workers, const Work& work) {
  std::vector<std::thread> others;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      others.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& other : others) other.join();
}

}  // namespace

ArchiveVerdict CheckSingleEntry(const Text& archivePath, const Text& entryName,
                                platform::EntryNameForm form) {
  ArchiveReader reader(archivePath);
  if (!reader.IsOpen()) return ArchiveVerdict::Unreadable;
  struct archive_entry* entry = nullptr;
  const ArchiveReader::Next first = reader.NextEntry(entry);
  if (first == ArchiveReader::Next::Failed) return ArchiveVerdict::Unreadable;
  if (first == ArchiveReader::Next::End) return ArchiveVerdict::Different;
  std::string key, expected;
  if (!platform::ArchiveEntryNameKey(entry, key)) return ArchiveVerdict::Unreadable;
  if (!KeyOf(entryName, form, expected)) return ArchiveVerdict::Different;
  if (!IsFileEntry(entry) || key != expected) return ArchiveVerdict::Different;
  switch (reader.NextEntry(entry)) {
    case ArchiveReader::Next::End:
      return ArchiveVerdict::Same;
    case ArchiveReader::Next::Entry:
      return ArchiveVerdict::Different;
    case ArchiveReader::Next::Failed:
      break;
  }
  return ArchiveVerdict::Unreadable;
}

ArchiveVerdict CompareArchiveWithSources(const Text& archivePath, const Text& baseFolder,
                                         const SourceList& sources,
                                         const std::vector<Text>& neighbours) {
  const int count = sources.LastIndex();
  if (count < 1) return ArchiveVerdict::Different;  // no archive of ours is empty
  EntryMatch match(baseFolder, sources, neighbours);
  if (!match.Build()) return ArchiveVerdict::Different;

  // The names of every entry first, from the directory alone: a file added,
  // removed or renamed tells here before any file is opened.
  std::vector<StoredEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::vector<bool> seen(static_cast<std::size_t>(count) + 1, false);
  bool different = false;
  const bool whole = VisitZipDirectoryFile(archivePath, [&](const ZipEntryInfo& entry) {
    if (different) return;
    const int slot = entry.kind == ZipEntryInfo::Kind::File ? match.Find(entry.storedName) : 0;
    if (slot == 0 || seen[static_cast<std::size_t>(slot)] ||
        entries.size() == static_cast<std::size_t>(count)) {
      different = true;
      return;
    }
    seen[static_cast<std::size_t>(slot)] = true;
    entries.push_back(StoredEntry{entry.size, entry.compressedSize, entry.localOffset, entry.crc32,
                                  entry.method, entry.encrypted, slot});
  });
  if (!whole) return ArchiveVerdict::Unreadable;
  if (different || entries.size() != static_cast<std::size_t>(count))
    return ArchiveVerdict::Different;
  // Then the contents, in the order in which the entries lie in the archive,
  // in blocks of about one read of the archive each, which the workers take
  // one after another. A file's size is looked at once it is open, before its
  // content is read: most edits change a size. (A pass of size lookups before
  // any content would cost an unchanged tree a second lookup of every path,
  // a fifth of its time on a tree of many small files.)
  std::sort(entries.begin(), entries.end(), [](const StoredEntry& a, const StoredEntry& b) {
    return a.localOffset < b.localOffset;
  });
  std::vector<std::size_t> blockStarts;
  std::uint64_t blockBytes = kCompareChunkSize;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (blockBytes >= kCompareChunkSize) {
      blockStarts.push_back(i);
      blockBytes = 0;
    }
    blockBytes += entries[i].compressedSize + kZipLocalHeaderSize;
  }
  blockStarts.push_back(entries.size());
  std::atomic<ArchiveVerdict> verdict{ArchiveVerdict::Same};
  // The first difference found stands; once there is one, every worker stops.
  const auto record = [&verdict](ArchiveVerdict found) {
    ArchiveVerdict same = ArchiveVerdict::Same;
    verdict.compare_exchange_strong(same, found);
  };
  const auto undecided = [&verdict] {
    return verdict.load(std::memory_order_relaxed) == ArchiveVerdict::Same;
  };
  std::atomic<std::size_t> nextBlock{0};
  RunWorkers(WorkerCount(entries.size()), [&] {
    // Each worker reads the archive through a handle and buffers of its own.
    platform::File* archiveFile = platform::OpenForReading(archivePath);
    if (archiveFile == nullptr) {
      record(ArchiveVerdict::Unreadable);
      return;
    }
    ArchiveBytes archive(archiveFile);
    ContentCompare compare;
    for (std::size_t block = nextBlock.fetch_add(1); block + 1 < blockStarts.size() && undecided();
         block = nextBlock.fetch_add(1)) {
      for (std::size_t i = blockStarts[block]; i < blockStarts[block + 1] && undecided(); ++i) {
        const ArchiveVerdict found =
            CompareEntry(archive, compare, entries[i], match.PathOf(entries[i].slot));
        if (found != ArchiveVerdict::Same) record(found);
      }
    }
    platform::CloseFile(archiveFile);
  });
  return verdict;
}
