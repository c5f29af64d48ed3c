// Reading earlier backups back: whose file an archive holds, and whether it holds exactly the run's
// files.
#include "archive/archive_compare.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "platform/archive_names.h"
#include "platform/files.h"

namespace {

// Bytes of content compared at a time, from the archive and from the file.
constexpr std::size_t kCompareChunkSize = 256 * 1024;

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

// The sources by the keys of their entry names, packed into one block so that
// a tree of a hundred thousand files costs a few megabytes.
class SourceIndex {
 public:
  SourceIndex(const Text& baseFolder, const SourceList& sources,
              const std::vector<Text>& neighbours)
      : baseFolder_(baseFolder), sources_(sources), neighbours_(neighbours) {}

  /// False when a name cannot be made, or when two sources would be stored
  /// under one name, so that no archive can hold them both.
  bool Build() {
    constexpr int kBatch = 256;  // names per archive in memory
    const std::unordered_set<std::string> shared =
        SharedEntryNames(sources_, baseFolder_, neighbours_);
    std::vector<Text> names;
    std::vector<platform::EntryNameForm> forms;
    std::vector<std::string> keys;
    for (int first = 1; first <= sources_.LastIndex(); first += kBatch) {
      const int last = std::min(first + kBatch - 1, sources_.LastIndex());
      names.clear();
      forms.clear();
      for (int slot = first; slot <= last; ++slot) {
        names.push_back(MakeEntryName(PathOf(slot), baseFolder_));
        forms.push_back(EntryNameFormOf(names.back(), shared));
      }
      if (!RoundTripKeys(names, forms, keys)) return false;
      for (int slot = first; slot <= last; ++slot) {
        const std::string& key = keys[static_cast<std::size_t>(slot - first)];
        items_.push_back(Item{keyBytes_.size(), key.size(), slot});
        keyBytes_ += key;
      }
    }
    std::sort(items_.begin(), items_.end(),
              [this](const Item& a, const Item& b) { return KeyAt(a) < KeyAt(b); });
    for (std::size_t i = 1; i < items_.size(); ++i) {
      if (KeyAt(items_[i]) == KeyAt(items_[i - 1])) return false;
    }
    return true;
  }

  /// The slot of the source stored under `key`, or 0.
  int Find(const std::string& key) const {
    const std::string_view wanted(key);
    auto at =
        std::lower_bound(items_.begin(), items_.end(), wanted,
                         [this](const Item& item, std::string_view k) { return KeyAt(item) < k; });
    return at != items_.end() && KeyAt(*at) == wanted ? at->slot : 0;
  }

  Text PathOf(int slot) const { return sources_.Get(static_cast<std::size_t>(slot)); }

 private:
  struct Item {
    std::size_t offset;
    std::size_t length;
    int slot;
  };
  std::string_view KeyAt(const Item& item) const {
    return std::string_view(keyBytes_).substr(item.offset, item.length);
  }

  Text baseFolder_;
  const SourceList& sources_;
  const std::vector<Text>& neighbours_;
  std::string keyBytes_;
  std::vector<Item> items_;
};

bool IsFileEntry(struct archive_entry* entry) { return archive_entry_filetype(entry) == AE_IFREG; }

// A source file's size now, or -1 when it is no longer a file.
std::int64_t SourceSize(const Text& path) {
  platform::FoundEntry found;
  return platform::FindPath(path, found) && !found.isDirectory ? found.size : -1;
}

// Names and sizes of every entry, read from the archive's directory and the
// entries' headers; no content is read.
ArchiveVerdict CompareNamesAndSizes(const Text& archivePath, const SourceIndex& index, int count) {
  ArchiveReader reader(archivePath);
  if (!reader.IsOpen()) return ArchiveVerdict::Unreadable;
  std::vector<bool> seen(static_cast<std::size_t>(count) + 1, false);
  int found = 0;
  struct archive_entry* entry = nullptr;
  std::string key;
  while (true) {
    const ArchiveReader::Next next = reader.NextEntry(entry);
    if (next == ArchiveReader::Next::End) break;
    if (next == ArchiveReader::Next::Failed) return ArchiveVerdict::Unreadable;
    if (!IsFileEntry(entry)) return ArchiveVerdict::Different;
    if (!platform::ArchiveEntryNameKey(entry, key)) return ArchiveVerdict::Unreadable;
    const int slot = index.Find(key);
    if (slot == 0 || seen[static_cast<std::size_t>(slot)]) return ArchiveVerdict::Different;
    seen[static_cast<std::size_t>(slot)] = true;
    ++found;
    if (!archive_entry_size_is_set(entry) ||
        archive_entry_size(entry) != SourceSize(index.PathOf(slot)))
      return ArchiveVerdict::Different;
  }
  return found == count ? ArchiveVerdict::Same : ArchiveVerdict::Different;
}

// The current entry's content against the file's, piece by piece. Reading the
// entry to its end lets libarchive check its CRC.
ArchiveVerdict CompareContent(struct archive* handle, platform::File* file,
                              std::vector<unsigned char>& fromArchive,
                              std::vector<unsigned char>& fromFile) {
  while (true) {
    const la_ssize_t got = archive_read_data(handle, fromArchive.data(), fromArchive.size());
    if (got < 0) return ArchiveVerdict::Unreadable;
    const auto wanted = static_cast<std::size_t>(got);
    // At the entry's end the file must be at its end too.
    const std::size_t have =
        platform::ReadFromFile(file, fromFile.data(), wanted == 0 ? 1 : wanted);
    if (wanted == 0) return have == 0 ? ArchiveVerdict::Same : ArchiveVerdict::Different;
    if (have != wanted || std::memcmp(fromArchive.data(), fromFile.data(), wanted) != 0)
      return ArchiveVerdict::Different;
  }
}

ArchiveVerdict CompareContents(const Text& archivePath, const SourceIndex& index) {
  ArchiveReader reader(archivePath);
  if (!reader.IsOpen()) return ArchiveVerdict::Unreadable;
  std::vector<unsigned char> fromArchive(kCompareChunkSize), fromFile(kCompareChunkSize);
  struct archive_entry* entry = nullptr;
  std::string key;
  while (true) {
    const ArchiveReader::Next next = reader.NextEntry(entry);
    if (next == ArchiveReader::Next::End) return ArchiveVerdict::Same;
    if (next == ArchiveReader::Next::Failed) return ArchiveVerdict::Unreadable;
    if (!platform::ArchiveEntryNameKey(entry, key)) return ArchiveVerdict::Unreadable;
    // The names matched a moment ago; an archive replaced since then differs.
    const int slot = index.Find(key);
    if (slot == 0) return ArchiveVerdict::Different;
    platform::File* file = platform::OpenForReading(index.PathOf(slot));
    // A file that cannot be read now is the backup's to report.
    if (file == nullptr) return ArchiveVerdict::Different;
    const ArchiveVerdict verdict = CompareContent(reader.handle(), file, fromArchive, fromFile);
    platform::CloseFile(file);
    if (verdict != ArchiveVerdict::Same) return verdict;
  }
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
  SourceIndex index(baseFolder, sources, neighbours);
  if (!index.Build()) return ArchiveVerdict::Different;
  const ArchiveVerdict names = CompareNamesAndSizes(archivePath, index, count);
  if (names != ArchiveVerdict::Same) return names;
  return CompareContents(archivePath, index);
}
