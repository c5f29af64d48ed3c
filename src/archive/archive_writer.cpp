// Writing the backup's zip archive through libarchive.
#include "archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/entry_names.h"
#include "platform/files.h"
#include "platform/text_rules.h"

namespace {

// libarchive hands its output to our file services, so that a failed write
// (a full disk) reaches the caller and the file can be synced before it counts.
la_ssize_t WriteOutput(struct archive* handle, void* clientData, const void* buffer,
                       size_t length) {
  auto* file = static_cast<platform::File*>(clientData);
  if (!platform::WriteToFile(file, buffer, length)) {
    archive_set_error(handle, -1, "write failed");
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

}  // namespace

BackupArchive* BackupArchive::Create(const Text& firstPath, const ArchiveNaming& naming) {
  Text path = firstPath;
  Text partialPath;
  platform::File* output = nullptr;
  bool lookedAgain = false;
  while (!path.empty()) {
    // A name that stands (an earlier archive, read-only or not, or anything
    // else) is never replaced, nor one that another run is writing.
    bool isDirectory = false;
    if (!platform::ReadAttributes(path, isDirectory) && platform::IsReplaceable(path)) {
      partialPath = PartialArchiveName(path);
      platform::RemoveAbandonedFile(partialPath);
      output = platform::CreateNewForWriting(partialPath);
      if (output != nullptr) break;
      if (!platform::ReadAttributes(partialPath, isDirectory)) {
        // Another run's file of that name may have just become its archive
        // (or been cleaned up): the name is looked at once more.
        if (lookedAgain) return nullptr;
        lookedAgain = true;
        continue;
      }
    }
    lookedAgain = false;
    path = naming.nextPath ? naming.nextPath() : Text();
  }
  if (output == nullptr) return nullptr;

  struct archive* handle = archive_write_new();
  if (handle == nullptr) {
    platform::CloseAndRemove(output, partialPath);
    return nullptr;
  }
  archive_write_set_format_zip(handle);
  if (!platform::PrepareArchiveNames(handle)) {
    archive_write_free(handle);
    platform::CloseAndRemove(output, partialPath);
    return nullptr;
  }
  // Larger blocks mean fewer writes; the last block is not padded.
  archive_write_set_bytes_per_block(handle, 128 * 1024);
  archive_write_set_bytes_in_last_block(handle, 1);
  if (archive_write_open(handle, output, nullptr, WriteOutput, nullptr) != ARCHIVE_OK) {
    archive_write_free(handle);
    platform::CloseAndRemove(output, partialPath);
    return nullptr;
  }

  // One read buffer serves every file: allocating 2 MiB per file costs more
  // than reading a small file where the allocator hands such blocks back to
  // the system each time.
  auto* buffer = static_cast<unsigned char*>(std::malloc(kReadChunkSize));
  if (buffer == nullptr) {
    archive_write_free(handle);
    platform::CloseAndRemove(output, partialPath);
    return nullptr;
  }

  auto* result = new BackupArchive;
  result->buffer_ = buffer;
  result->handle_ = handle;
  result->naming_ = naming;
  result->path_ = path;
  result->partialPath_ = partialPath;
  result->output_ = output;
  return result;
}

bool BackupArchive::AddFile(const Text& fullPath, const Text& entryName,
                            platform::EntryNameForm form) {
  platform::File* file = platform::OpenForReading(fullPath);
  if (file == nullptr) return false;
  // Sizes are 64-bit throughout, so files of 2 GiB and more are added whole.
  const std::int64_t size = platform::FileSize(file);

  if (size < 0) {
    platform::CloseFile(file);
    return false;
  }
  struct archive_entry* entry = archive_entry_new();
  if (entry == nullptr) {
    platform::CloseFile(file);
    return false;
  }
  // A name that cannot be handed over would leave an entry without its name.
  if (!platform::SetArchiveEntryName(entry, entryName, form)) {
    archive_entry_free(entry);
    platform::CloseFile(file);
    return false;
  }
  archive_entry_set_size(entry, size);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);

  unsigned char* const buffer = buffer_;
  std::int64_t total = 0;
  bool headerWritten = platform::WriteArchiveEntryHeader(handle_, entry) >= ARCHIVE_WARN;
  bool allTaken = true;
  if (headerWritten) {
    std::size_t n = platform::ReadFromFile(file, buffer, kReadChunkSize);
    while (n > 0) {
      // The system keeps fetching a large file while this part is compressed:
      // what was asked for before ran kFetchAhead past the part, so the next
      // n bytes beyond that are asked for now.
      const std::int64_t asked = total + kFetchAhead;
      if (asked < size) platform::HintWillRead(file, asked, static_cast<std::int64_t>(n));
      if (archive_write_data(handle_, buffer, n) != static_cast<la_ssize_t>(n)) {
        allTaken = false;
        break;
      }
      total += static_cast<std::int64_t>(n);
      n = platform::ReadFromFile(file, buffer, kReadChunkSize);
    }
  }

  archive_entry_free(entry);
  platform::CloseFile(file);
  // A header that could not be written loses the entry even when it is empty.
  // A chunk the library did not take whole means the file grew after it was
  // measured, even when what was taken matches the measured size (an empty
  // file that grew, or growth that began at a chunk's end).
  return headerWritten && allTaken && total == size;
}

void BackupArchive::FreeHandle() {
  // The read buffer goes only after the handle: a chunk the library did not
  // take whole (a failed write) is still its input, which freeing the handle
  // finishes compressing.
  archive_write_free(handle_);
  handle_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
}

bool BackupArchive::Close() {
  auto* output = static_cast<platform::File*>(output_);
  bool ok = archive_write_close(handle_) == ARCHIVE_OK;
  FreeHandle();
  ok = platform::SyncFile(output) && ok;
  // Only a complete archive on stable storage gets the final name.
  if (ok) {
    if (naming_.beforeNaming) naming_.beforeNaming();
    ok = platform::CloseAndName(output, partialPath_, path_, [this] {
      const Text next = naming_.nextPath ? naming_.nextPath() : Text();
      if (!next.empty()) path_ = next;
      return next;
    });
  } else {
    platform::CloseAndRemove(output, partialPath_);
  }
  if (ok) platform::SyncFolder(Text(platform::FolderOfPath(path_)));
  delete this;
  return ok;
}

void BackupArchive::Discard() {
  FreeHandle();
  platform::CloseAndRemove(static_cast<platform::File*>(output_), partialPath_);
  delete this;
}

int RemovePartialArchives(const Text& backupFolder) {
  Text search = backupFolder;
  if (!search.empty() && search.back() != u'\\') search += u'\\';
  search += u"*.zip" + kPartialSuffix;
  platform::Listing* listing = nullptr;
  platform::FoundEntry entry;
  if (platform::OpenListing(search, listing, entry) != platform::ListStatus::Opened) return 0;
  int removed = 0;
  do {
    // One that another run is still writing stays; so does anything that is
    // not a file of ours (a link is never followed).
    ArchiveName parsed;
    if (!entry.isDirectory && ParsePartialArchiveName(entry.name, parsed) &&
        platform::RemoveAbandonedFile(backupFolder + entry.name))
      ++removed;
  } while (platform::NextListed(listing, entry));
  platform::CloseListing(listing);
  return removed;
}

Text MakeEntryName(const Text& fullPath, const Text& baseFolder) {
  // The base folder goes only where it begins the path: removing it further
  // inside could give two different files one name.
  Text name = fullPath;
  if (!baseFolder.empty() && platform::StartsWithFoldedAscii(name, baseFolder)) {
    name.erase(0, baseFolder.size());
  }
  std::erase(name, u':');
  return name;
}

std::unordered_set<std::string> SharedEntryNames(const SourceList& sources, const Text& baseFolder,
                                                 const std::vector<Text>& neighbours) {
  // Only the few names that the layer marks can share a form: the others are
  // not even converted here.
  std::unordered_map<std::string, int> counts;
  for (const Text& name : neighbours)
    if (platform::MayShareArchiveName(name))
      ++counts[platform::ArchiveNameBytes(name, platform::EntryNameForm::Usual)];
  for (int i = 1; i <= sources.LastIndex(); ++i) {
    // The entry name is a part of the path: what the path lacks, it lacks.
    const Text path = sources.Get(static_cast<size_t>(i));
    if (!platform::MayShareArchiveName(path)) continue;
    const Text name = MakeEntryName(path, baseFolder);
    if (platform::MayShareArchiveName(name))
      ++counts[platform::ArchiveNameBytes(name, platform::EntryNameForm::Usual)];
  }
  std::unordered_set<std::string> shared;
  for (const auto& [bytes, count] : counts)
    if (count > 1) shared.insert(bytes);
  return shared;
}

platform::EntryNameForm EntryNameFormOf(const Text& entryName,
                                        const std::unordered_set<std::string>& shared) {
  const bool exact =
      !shared.empty() && platform::MayShareArchiveName(entryName) &&
      shared.count(platform::ArchiveNameBytes(entryName, platform::EntryNameForm::Usual)) != 0;
  return exact ? platform::EntryNameForm::Exact : platform::EntryNameForm::Usual;
}

LoneFileNaming NameLoneFile(const Text& filePath, const Text& folder) {
  LoneFileNaming naming;
  naming.entryName = MakeEntryName(filePath, folder);
  if (!platform::MayShareArchiveName(naming.entryName)) return naming;
  const std::string usual =
      platform::ArchiveNameBytes(naming.entryName, platform::EntryNameForm::Usual);
  platform::Listing* listing = nullptr;
  platform::FoundEntry entry;
  if (platform::OpenListing(folder + u"*", listing, entry) == platform::ListStatus::Opened) {
    do {
      // Any kind of entry counts: a folder of that name today may be a file
      // tomorrow, and its archives would then be read as this file's.
      const Text name = MakeEntryName(folder + entry.name, folder);
      if (name != naming.entryName && platform::MayShareArchiveName(name) &&
          platform::ArchiveNameBytes(name, platform::EntryNameForm::Usual) == usual)
        naming.neighbours.push_back(name);
    } while (platform::NextListed(listing, entry));
    platform::CloseListing(listing);
  }
  if (naming.neighbours.empty()) return naming;
  naming.form = platform::EntryNameForm::Exact;
  naming.ownerUnsure =
      platform::ArchiveNameBytes(naming.entryName, platform::EntryNameForm::Exact) == usual;
  return naming;
}

void ReadAhead::Reached(int index) {
  // What was asked for up to this file is no longer ahead.
  while (!asked_.empty() && next_ - static_cast<int>(asked_.size()) <= index) {
    bytesAhead_ -= asked_.front();
    asked_.pop_front();
  }
  next_ = std::max(next_, index + 1);
  if (!hint_) return;
  while (next_ <= sources_.LastIndex() && asked_.size() < static_cast<std::size_t>(kMaxFiles) &&
         bytesAhead_ < kMaxBytes) {
    // The rest of a large file is asked for while it is read (AddFile).
    const std::int64_t length = std::min(kFetchAhead, kMaxBytes - bytesAhead_);
    const std::int64_t asked = std::clamp<std::int64_t>(
        hint_(sources_.Get(static_cast<std::size_t>(next_)), length), 0, length);
    asked_.push_back(asked);
    bytesAhead_ += asked;
    ++next_;
  }
}

int AddSources(BackupArchive& archive, const Text& baseFolder, const SourceList& sources,
               const ReadAhead::Hint& hint, const std::vector<Text>& neighbours) {
  // Two files never share an entry name, which extraction would make one file.
  const std::unordered_set<std::string> shared = SharedEntryNames(sources, baseFolder, neighbours);
  ReadAhead ahead(sources, hint);
  for (int i = 1; i <= sources.LastIndex(); ++i) {
    ahead.Reached(i);
    const Text path = sources.Get(static_cast<size_t>(i));
    const Text name = MakeEntryName(path, baseFolder);
    if (!archive.AddFile(path, name, EntryNameFormOf(name, shared))) return i;
  }
  return 0;
}

bool PackSources(const Text& archivePath, const Text& baseFolder, const SourceList& sources,
                 PackFailure& failure, const ArchiveNaming& naming,
                 const std::vector<Text>& neighbours) {
  // A failure names the path last tried.
  Text tried = archivePath;
  ArchiveNaming tracked = naming;
  if (naming.nextPath) {
    tracked.nextPath = [&tried, &naming] {
      const Text next = naming.nextPath();
      if (!next.empty()) tried = next;
      return next;
    };
  }
  BackupArchive* archive = BackupArchive::Create(archivePath, tracked);
  if (archive == nullptr) {
    failure = {tried, u"cannot create backup!"};
    return false;
  }

  const int failed =
      AddSources(*archive, baseFolder, sources, platform::HintWillReadFile, neighbours);
  if (failed != 0) {
    // The unfinished archive goes; an earlier one of the same name stays.
    archive->Discard();
    failure = {sources.Get(static_cast<size_t>(failed)),
               u"don't know why, but Tarn packer failed to add this file"};
    return false;
  }
  // An archive whose end could not be written is incomplete although every
  // file went in: it must not stand as a good backup.
  if (!archive->Close()) {
    failure = {tried, u"cannot create backup!"};
    return false;
  }
  return true;
}
