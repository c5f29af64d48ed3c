// Versions of a project's files: what an archive holds or the tree holds now, by size and CRC-32,
// the changes between two versions, one file's content, an archive's summary, and whether an
// entry's name stays inside where it is restored.
#include "archive/archive_versions.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>

#include "archive/archive_reader.h"
#include "archive/zip_directory.h"
#include "archive/archive_writer.h"
#include "platform/entry_names.h"
#include "platform/files.h"

namespace {

// Each read or extracted chunk goes through one 256 KiB buffer that is allocated once per call.
constexpr std::size_t kCrcChunkSize = 256 * 1024;

// This is the only order that a Version is kept in, and it compares UTF-16 units as they stand,
// with no case folding.
bool ByPath(const VersionFile& a, const VersionFile& b) { return a.path < b.path; }

// Sorted, each path once: of two entries of one name the later one counts,
// as an extractor that writes them in turn leaves it.
void SortUnique(Version& version) {
  // The sort is stable, so entries of one path keep their archive order, and the loop below lets
  // the last of them replace the earlier ones.
  std::stable_sort(version.begin(), version.end(), ByPath);
  Version unique;
  unique.reserve(version.size());
  for (VersionFile& file : version) {
    if (!unique.empty() && unique.back().path == file.path) {
      unique.back() = std::move(file);
    } else {
      unique.push_back(std::move(file));
    }
  }
  version = std::move(unique);
}

// The CRC-32 of a file's content; false when it cannot be read whole.
bool FileCrc(const Text& path, std::uint64_t size, std::uint32_t& crc) {
  // The file is read to its end, not just to `size` bytes, so a file that grew or shrank since it
  // was measured shows up in the final comparison.
  platform::File* file = platform::OpenForReading(path);
  if (file == nullptr) return false;
  std::vector<unsigned char> buffer(kCrcChunkSize);
  // crc32(0, Z_NULL, 0) is zlib's starting value, and each chunk is then folded into it.
  uLong value = crc32(0L, Z_NULL, 0);
  std::uint64_t total = 0;
  while (true) {
    const std::size_t got = platform::ReadFromFile(file, buffer.data(), buffer.size());
    if (got == 0) break;
    value = crc32(value, buffer.data(), static_cast<uInt>(got));
    total += got;
  }
  platform::CloseFile(file);
  // `crc` is written even when the result is false, so callers must check the return value before
  // using it.
  crc = static_cast<std::uint32_t>(value);
  return total == size;
}

}  // namespace

// For example, "Proj\\a.txt" with a top folder gives "a.txt". "Proj" alone has no separator and
// gives false, and "Proj\\" leaves nothing and gives false too.
bool PathBelowTop(const Text& entryPath, bool hasTopFolder, Text& below) {
  below = entryPath;
  if (hasTopFolder) {
    const std::size_t separator = entryPath.find(u'\\');
    if (separator == Text::npos) return false;
    below = entryPath.substr(separator + 1);
  }
  return !below.empty();
}

bool ReadArchiveVersion(const Text& archivePath, bool hasTopFolder, Version& version) {
  version.clear();
  std::vector<ZipEntryInfo> entries;
  // Only the central directory is read here, so no entry data is inflated and its CRC-32 is not
  // checked.
  if (!ReadZipDirectory(archivePath, entries)) return false;
  version.reserve(entries.size());
  for (const ZipEntryInfo& entry : entries) {
    // Folder and link entries are skipped, and so are files that lie outside the top folder or
    // leave no path below it.
    if (entry.kind != ZipEntryInfo::Kind::File) continue;
    VersionFile file;
    if (!PathBelowTop(platform::EntryPathFromStored(entry.storedName, entry.utf8Flag), hasTopFolder,
                      file.path))
      continue;
    file.size = entry.size;
    file.crc32 = entry.crc32;
    version.push_back(std::move(file));
  }
  SortUnique(version);
  return true;
}

Version TreeVersion(const Text& baseFolder, const SourceList& sources, bool hasTopFolder,
                    const Version& reference) {
  Version version;
  // The source list uses slots from 1 to LastIndex, so LastIndex is also the number of paths.
  version.reserve(static_cast<std::size_t>(sources.LastIndex()));
  std::vector<Text> fullPaths;
  for (int slot = 1; slot <= sources.LastIndex(); ++slot) {
    const Text fullPath = sources.Get(static_cast<std::size_t>(slot));
    VersionFile file;
    if (!PathBelowTop(MakeEntryName(fullPath, baseFolder), hasTopFolder, file.path)) continue;
    platform::FoundEntry found;
    // A path that has vanished or is now a folder is left out, so in CompareVersions it shows as
    // Removed if the reference holds it.
    if (!platform::FindPath(fullPath, found) || found.isDirectory) continue;
    file.size = static_cast<std::uint64_t>(found.size);
    // The size alone is known at first. The CRC is computed below only when it could settle a
    // comparison.
    file.crcKnown = false;
    version.push_back(std::move(file));
    fullPaths.push_back(fullPath);
  }
  // Sorted with their full paths, so that each can still be read.
  std::vector<std::size_t> order(version.size());
  // Paths are sorted through indices so that `fullPaths[i]` still matches `version[i]` after
  // sorting.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&version](std::size_t a, std::size_t b) {
    return version[a].path < version[b].path;
  });
  Version sorted;
  sorted.reserve(version.size());
  for (std::size_t i : order) {
    VersionFile& file = version[i];
    // The lower_bound search relies on `reference` being a Version, that is sorted by ByPath. The
    // file is read only when the path and size both match, because a different size already marks
    // it Changed.
    const auto match = std::lower_bound(reference.begin(), reference.end(), file, ByPath);
    if (match != reference.end() && match->path == file.path && match->size == file.size) {
      std::uint32_t crc = 0;
      if (FileCrc(fullPaths[i], file.size, crc)) {
        file.crc32 = crc;
        file.crcKnown = true;
      }
    }
    sorted.push_back(std::move(file));
  }
  // Two source paths can give one entry name (MakeEntryName drops colons), so duplicates are
  // merged here as in an archive.
  SortUnique(sorted);
  return sorted;
}

bool IsAtOrBelow(const Text& path, const Text& folder) {
  if (folder.empty()) return true;
  // The check needs more than a shared prefix. With folder "src", the path "src2\\x" fails on the
  // next check because its next unit is '2', not a separator.
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == u'\\';
}

Version VersionBelow(const Version& version, const Text& folder) {
  Version below;
  for (const VersionFile& file : version) {
    if (IsAtOrBelow(file.path, folder)) below.push_back(file);
  }
  return below;
}

// Both inputs must be sorted Versions, and the walk is a single merge. For example, older {a,b}
// and newer {b,c} give Removed a, then b compared, then Added c.
std::vector<FileChange> CompareVersions(const Version& older, const Version& newer) {
  std::vector<FileChange> changes;
  auto a = older.begin();
  auto b = newer.begin();
  while (a != older.end() || b != newer.end()) {
    // Once `newer` is used up, every remaining older file counts as Removed.
    if (b == newer.end() || (a != older.end() && a->path < b->path)) {
      changes.push_back({a->path, ChangeKind::Removed});
      ++a;
    } else if (a == older.end() || b->path < a->path) {
      changes.push_back({b->path, ChangeKind::Added});
      ++b;
    } else {
      // A file of the tree that was not read has a size of its own.
      const bool same = a->size == b->size && a->crcKnown && b->crcKnown && a->crc32 == b->crc32;
      if (!same) changes.push_back({a->path, ChangeKind::Changed});
      ++a;
      ++b;
    }
  }
  return changes;
}

bool IsSafeRelativePath(const Text& path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    // Both separators are checked, because the extraction can treat either one as a folder break.
    const std::size_t end = path.find_first_of(u"\\/", start);
    const Text name = path.substr(start, end == Text::npos ? Text::npos : end - start);
    // A trailing or doubled separator gives an empty name here, so "a\\" and "a\\\\b" are rejected
    // just as ".." is.
    if (name.find_first_not_of(u". ") == Text::npos) return false;  // empty, "..", ". ."
    if (name.find(u':') != Text::npos) return false;
    if (end == Text::npos) return true;
    start = end + 1;
  }
}

namespace {

constexpr std::size_t kExtractChunkSize = 256 * 1024;

// The entry's path below the top folder, when it is a file of ours to read.
bool FileEntryPath(struct archive_entry* entry, bool hasTopFolder, Text& below) {
  // Only regular files are read here. Hard-link entries, which carry no data of their own, are
  // skipped.
  Text path;
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
         platform::EntryPathOf(entry, path) && PathBelowTop(path, hasTopFolder, below);
}

}  // namespace

bool ReadArchiveContents(const Text& archivePath, bool hasTopFolder, const std::vector<Text>& paths,
                         std::uint64_t maxSize, std::map<Text, std::string>& contents) {
  ArchiveReader reader(archivePath);
  if (!reader.IsOpen()) return false;
  std::vector<char> buffer(kExtractChunkSize);
  struct archive_entry* entry = nullptr;
  while (true) {
    const ArchiveReader::Next next = reader.NextEntry(entry);
    if (next == ArchiveReader::Next::End) return true;
    if (next == ArchiveReader::Next::Failed) return false;
    Text below;
    // `paths` must be sorted for binary_search to work.
    if (!FileEntryPath(entry, hasTopFolder, below) ||
        !std::binary_search(paths.begin(), paths.end(), below))
      continue;
    // A size given in the header lets an oversized entry be skipped without reading it. Entries
    // without one are cut off in the loop below.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > maxSize)
      continue;
    std::string content;
    while (true) {
      const std::int64_t got = reader.ReadData(buffer.data(), buffer.size());
      if (got < 0) return false;
      if (got == 0) break;
      content.append(buffer.data(), static_cast<std::size_t>(got));
      if (content.size() > maxSize) break;
    }
    // If an entry repeats a path, the later one replaces the earlier content, in line with
    // SortUnique.
    if (content.size() <= maxSize) contents[below] = std::move(content);
  }
}

RestoreCheck CheckForRestore(const Text& archivePath, bool hasTopFolder, std::vector<Text>& files,
                             Text& offender) {
  files.clear();
  offender.clear();
  ArchiveReader reader(archivePath);
  if (!reader.IsOpen()) return RestoreCheck::Unreadable;
  struct archive_entry* entry = nullptr;
  while (true) {
    const ArchiveReader::Next next = reader.NextEntry(entry);
    if (next == ArchiveReader::Next::End) break;
    if (next == ArchiveReader::Next::Failed) return RestoreCheck::Unreadable;
    Text path;
    if (!platform::EntryPathOf(entry, path)) return RestoreCheck::Unreadable;
    // `offender` is set before any check, so every early return names the entry being looked at.
    offender = path;
    // A folder entry writes nothing, but its name says what the archive is.
    Text trimmed = path;
    while (!trimmed.empty() && trimmed.back() == u'\\') trimmed.pop_back();
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    // A folder entry such as "Proj\\" is checked without its trailing separators. Otherwise its
    // last name would be empty and always fail.
    if (!IsSafeRelativePath(folder ? trimmed : path)) return RestoreCheck::Outside;
    if (folder) continue;
    Text below;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr)
      return RestoreCheck::NotAFile;
    // A file that leaves nothing below the top folder is not rejected, but it is not listed
    // either.
    if (PathBelowTop(path, hasTopFolder, below)) files.push_back(below);
  }
  std::sort(files.begin(), files.end());
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i] == files[i - 1]) {
      // For duplicates, `offender` holds the path below the top folder rather than the stored
      // name.
      offender = files[i];
      return RestoreCheck::Twice;
    }
  }
  offender.clear();
  return RestoreCheck::Fine;
}

bool ExtractFiles(const Text& archivePath, bool hasTopFolder, const std::map<Text, Text>& targets,
                  Text& failed) {
  failed.clear();
  std::vector<Text> written;
  auto fail = [&](const Text& what) {
    // The file being written was added to `written` before its data was written, so a part-written
    // file is removed too.
    for (const Text& path : written) platform::RemoveFile(path);
    failed = what;
    return false;
  };
  ArchiveReader reader(archivePath);
  if (!reader.IsOpen()) return fail(Text());
  std::vector<char> buffer(kExtractChunkSize);
  std::size_t done = 0;
  struct archive_entry* entry = nullptr;
  // The loop stops as soon as every target has been written. If the archive ends before that, the
  // call fails, so every key must be present in the archive.
  while (done < targets.size()) {
    const ArchiveReader::Next next = reader.NextEntry(entry);
    if (next != ArchiveReader::Next::Entry) return fail(Text());
    Text below;
    if (!FileEntryPath(entry, hasTopFolder, below)) continue;
    const auto target = targets.find(below);
    if (target == targets.end()) continue;
    // Creating the file fails if it already exists, so an existing file is never overwritten.
    platform::File* file = platform::CreateNewForWriting(target->second);
    if (file == nullptr) return fail(below);
    written.push_back(target->second);
    std::int64_t total = 0;
    bool ok = true;
    while (ok) {
      const std::int64_t got = reader.ReadData(buffer.data(), buffer.size());
      // ReadData returns -1 for damaged data or a wrong CRC-32, and that fails the file. A return
      // of 0 is a clean end.
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      ok = platform::WriteToFile(file, buffer.data(), static_cast<std::size_t>(got));
      total += got;
    }
    ok = ok && (!archive_entry_size_is_set(entry) || archive_entry_size(entry) == total);
    // The file is closed on every path, and a failed close also fails the file.
    ok = platform::CloseFile(file) && ok;
    if (!ok) return fail(below);
    ++done;
  }
  return true;
}

ArchiveFileRead ReadArchiveFile(const Text& archivePath, bool hasTopFolder, const Text& path,
                                const ZipDataSink& sink) {
  bool held = false;
  ZipEntryData data;
  // The visitor sees every directory entry, so a later entry with the same path replaces `data`,
  // and the later one counts.
  const bool whole = VisitZipDirectoryFile(archivePath, [&](const ZipEntryInfo& entry) {
    Text below;
    if (entry.kind == ZipEntryInfo::Kind::File &&
        PathBelowTop(platform::EntryPathFromStored(entry.storedName, entry.utf8Flag), hasTopFolder,
                     below) &&
        below == path) {
      held = true;
      data = DataOf(entry);
    }
  });
  // A directory that cannot be read whole counts as damaged, even if the path was found in it.
  if (!whole) return ArchiveFileRead::Damaged;
  if (!held) return ArchiveFileRead::NotHeld;
  platform::File* file = platform::OpenForReading(archivePath);
  if (file == nullptr) return ArchiveFileRead::Damaged;
  ZipFileBytes bytes(file);
  ZipEntryReader reader;
  const ZipDataResult read = reader.Read(bytes, data, sink);
  platform::CloseFile(file);
  switch (read) {
    case ZipDataResult::Whole:
      return ArchiveFileRead::Whole;
    case ZipDataResult::Damaged:
      // This falls through to the final Damaged result. That result also covers any value the
      // switch does not list.
      break;
    case ZipDataResult::SizeMismatch:
      return ArchiveFileRead::SizeMismatch;
    case ZipDataResult::CrcMismatch:
      return ArchiveFileRead::CrcMismatch;
    case ZipDataResult::Encrypted:
      return ArchiveFileRead::Encrypted;
    case ZipDataResult::UnknownMethod:
      return ArchiveFileRead::UnknownMethod;
    case ZipDataResult::Stopped:
      return ArchiveFileRead::SinkFailed;
  }
  return ArchiveFileRead::Damaged;
}

ArchiveSummary SummariseArchive(const Text& archivePath) {
  ArchiveSummary summary;
  std::uint64_t files = 0;
  // `size` stays -1 unless the directory walk reports the file's size, and then the default
  // Missing summary is returned.
  std::int64_t size = -1;
  const bool whole = VisitZipDirectoryFile(
      archivePath,
      [&files](const ZipEntryInfo& entry) {
        if (entry.kind == ZipEntryInfo::Kind::File) ++files;
      },
      &size);
  if (size < 0) return summary;
  summary.bytes = static_cast<std::uint64_t>(size);
  summary.state = whole ? ArchiveSummary::State::Readable : ArchiveSummary::State::Damaged;
  // A damaged directory may have been counted only in part, so its file count is reported as 0.
  summary.files = whole ? files : 0;
  return summary;
}
