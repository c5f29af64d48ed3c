// Versions of a project's files: what an archive holds or the tree holds now, by size and CRC-32,
// the changes between two versions, one file's content, an archive's summary, and whether an
// entry's name stays inside where it is restored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/source_list.h"
#include "archive/zip_entry_data.h"

using Text = std::u16string;

/// One file of a version: its path below the project folder (layer form,
/// backslashes), its size and its content's CRC-32.
struct VersionFile {
  Text path;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  bool crcKnown = true;  // false for a file of the tree that was not read
};

/// The files of one version, sorted by path (unit by unit), each path once.
using Version = std::vector<VersionFile>;

/// The path of an entry below the project folder: with `hasTopFolder` (every
/// project but a file system's root) the entry's first name, the project
/// folder's own, is taken off. False when nothing is left.
bool PathBelowTop(const Text& entryPath, bool hasTopFolder, Text& below);

/// The files that the archive at `archivePath` holds, from its central
/// directory alone. False when it cannot be read (damaged, not a zip).
bool ReadArchiveVersion(const Text& archivePath, bool hasTopFolder, Version& version);

/// The tree's version of `sources` (as the backup collects them, stored
/// below `baseFolder`). A file's content is read for its CRC-32 only where
/// `reference` holds the same path with the same size; elsewhere the size
/// alone tells it apart. A file that cannot be read counts as changed.
Version TreeVersion(const Text& baseFolder, const SourceList& sources, bool hasTopFolder,
                    const Version& reference);

/// True when `path` is `folder` or lies below it; every path lies below the
/// empty folder.
bool IsAtOrBelow(const Text& path, const Text& folder);

/// The files of `version` at or below `folder`.
Version VersionBelow(const Version& version, const Text& folder);

enum class ChangeKind { Added, Removed, Changed };

struct FileChange {
  Text path;
  ChangeKind kind;
};

/// What changed from `older` to `newer`, sorted by path.
std::vector<FileChange> CompareVersions(const Version& older, const Version& newer);

/// True for a relative path that stays inside the folder it is joined to: no
/// name empty (no leading separator, no doubled one), none made of dots and
/// spaces alone ("..", and the names Windows reads as such), and no colon (a
/// drive, or a stream on Windows).
bool IsSafeRelativePath(const Text& path);

/// The contents of the archive's files at `paths` (sorted), each read whole
/// with libarchive (which checks its CRC-32); a file larger than `maxSize`
/// is left out. False when the archive cannot be read.
bool ReadArchiveContents(const Text& archivePath, bool hasTopFolder, const std::vector<Text>& paths,
                         std::uint64_t maxSize, std::map<Text, std::string>& contents);

/// Why an archive's entries may not be restored.
enum class RestoreCheck {
  Fine,
  Unreadable,  // damaged, not a zip, an entry without a name
  Outside,     // an entry whose name would leave the folder it is written to
  NotAFile,    // a link or another entry that is neither a file nor a folder
  Twice,       // two files of one path
};

/// Reads every entry of the archive as the restore will read it and checks
/// that each stays inside the folder it is written to and is a plain file
/// (folder entries are passed over). On Fine `files` holds the paths of its
/// files below the top folder, sorted; otherwise `offender` names the entry
/// at fault (its stored path).
RestoreCheck CheckForRestore(const Text& archivePath, bool hasTopFolder, std::vector<Text>& files,
                             Text& offender);

/// Writes the archive's files at the keys of `targets` (paths below the top
/// folder) to new files at their values, which must not exist yet, checking
/// each content's size and CRC-32. False when any could not be written
/// whole; then none of the new files is left and `failed` names the file
/// (a key) at fault.
bool ExtractFiles(const Text& archivePath, bool hasTopFolder, const std::map<Text, Text>& targets,
                  Text& failed);

/// What became of handing out one file of an archive.
enum class ArchiveFileRead {
  Whole,          // every byte handed over; its size and CRC-32 are the directory's
  NotHeld,        // no file entry has that path (a folder's path included)
  Damaged,        // the directory or the entry's data cannot be read
  CrcMismatch,    // the content is not the one whose CRC-32 the directory gives
  SizeMismatch,   // it is longer or shorter than the directory says
  Encrypted,      // the entry is encrypted
  UnknownMethod,  // compressed otherwise than stored or deflated
  SinkFailed,     // the sink asked to stop
};

/// Hands the bytes of the archive's file at `path` (below the top folder) to
/// `sink` as that entry alone is inflated, found through the central
/// directory; of two entries of one path the later counts. On any result but
/// Whole the sink may have had the part read before the fault was found.
ArchiveFileRead ReadArchiveFile(const Text& archivePath, bool hasTopFolder, const Text& path,
                                const ZipDataSink& sink);

/// One archive as a listing of the series shows it, from its central
/// directory alone.
struct ArchiveSummary {
  enum class State {
    Readable,
    Damaged,  // damaged or not a zip: the directory cannot be read whole
    Missing,  // the file cannot be opened
  };
  State state = State::Missing;
  std::uint64_t files = 0;  // its file entries (not folders or links); 0 unless Readable
  std::uint64_t bytes = 0;  // the archive file's size; 0 when Missing
};

/// The summary of the archive at `archivePath`.
ArchiveSummary SummariseArchive(const Text& archivePath);
