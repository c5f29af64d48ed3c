// Reading earlier backups back: whose file an archive holds, and whether it holds exactly the run's
// files.
#include "archive/archive_compare.h"

#include <archive.h>
#include <archive_entry.h>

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
#include "archive/zip_entry_data.h"
#include "platform/entry_names.h"
#include "platform/files.h"

namespace {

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

// What the comparison keeps of each entry of the directory.
struct StoredEntry {
  ZipEntryData data;
  int slot = 0;
};

// Compares one entry's content, as the archive holds it, with a file's,
// piece by piece. The content is inflated and its size and CRC-32 checked
// against the directory's as it goes, so a spoilt entry reads as damaged,
// never as equal.
class ContentCompare {
 public:
  // The buffer is left uninitialised, so that only the pages in use are
  // ever touched: most entries are far smaller than a piece.
  ContentCompare()
      : fromFile_(std::make_unique_for_overwrite<unsigned char[]>(kZipDataPieceSize)) {}

  ArchiveVerdict Compare(ZipFileBytes& archive, const ZipEntryData& entry, platform::File* file) {
    // Once the two differ the entry is still read to its end, so that damage
    // tells itself from a change.
    bool differs = false;
    const ZipDataResult read =
        reader_.Read(archive, entry, [&](const unsigned char* data, std::size_t count) {
          if (!differs) differs = !SameAsFile(data, count, file);
          return true;
        });
    if (read != ZipDataResult::Whole) return ArchiveVerdict::Unreadable;
    // The file's size was the entry's when it was opened: its end is here too.
    return differs ? ArchiveVerdict::Different : ArchiveVerdict::Same;
  }

 private:
  // Whether the file's next `count` bytes are these.
  bool SameAsFile(const unsigned char* data, std::size_t count, platform::File* file) {
    std::size_t have = 0;
    while (have < count) {
      const std::size_t got = platform::ReadFromFile(file, fromFile_.get() + have, count - have);
      if (got == 0) break;
      have += got;
    }
    return have == count && std::memcmp(data, fromFile_.get(), count) == 0;
  }

  ZipEntryReader reader_;
  std::unique_ptr<unsigned char[]> fromFile_;
};

// One entry's content against the file at `path`.
ArchiveVerdict CompareEntry(ZipFileBytes& archive, ContentCompare& compare,
                            const ZipEntryData& entry, const Text& path) {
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
    entries.push_back(StoredEntry{DataOf(entry), slot});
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
    return a.data.localOffset < b.data.localOffset;
  });
  std::vector<std::size_t> blockStarts;
  std::uint64_t blockBytes = kZipDataPieceSize;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (blockBytes >= kZipDataPieceSize) {
      blockStarts.push_back(i);
      blockBytes = 0;
    }
    blockBytes += entries[i].data.compressedSize + kZipLocalHeaderSize;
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
    ZipFileBytes archive(archiveFile);
    ContentCompare compare;
    for (std::size_t block = nextBlock.fetch_add(1); block + 1 < blockStarts.size() && undecided();
         block = nextBlock.fetch_add(1)) {
      for (std::size_t i = blockStarts[block]; i < blockStarts[block + 1] && undecided(); ++i) {
        const ArchiveVerdict found =
            CompareEntry(archive, compare, entries[i].data, match.PathOf(entries[i].slot));
        if (found != ArchiveVerdict::Same) record(found);
      }
    }
    platform::CloseFile(archiveFile);
  });
  return verdict;
}
