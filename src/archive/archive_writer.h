// Writing the backup's zip archive through libarchive.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "platform/archive_names.h"
#include "run/source_collection.h"

struct archive;

/// Bytes read from a source file at a time.
constexpr std::size_t kReadChunkSize = 2097152;

/// One zip archive being written. At most one exists in a run.
class BackupArchive {
 public:
  /// Makes and opens the archive at `path`; null on failure.
  static BackupArchive* Create(const Text& path);
  /// Appends the whole content of `fullPath` as `entryName`, stored in the
  /// given form; false when the file could not be added whole.
  bool AddFile(const Text& fullPath, const Text& entryName,
               platform::EntryNameForm form = platform::EntryNameForm::Usual);
  /// Finishes the archive, flushes it to stable storage and only then puts it
  /// under its final name; false when any of that failed, and then nothing is
  /// left behind. The object is deleted.
  bool Close();
  /// Drops an unfinished archive and its file. The object is deleted.
  void Discard();
  /// Drops every archive still open (the end of the run): one still open
  /// then is unfinished.
  static void CloseAll();

 private:
  BackupArchive() = default;
  ~BackupArchive() = default;
  void Forget();
  struct archive* handle_ = nullptr;
  Text path_;         // the final name
  Text partialPath_;  // where it is written until complete
  void* output_ = nullptr;
  unsigned char* buffer_ = nullptr;  // kReadChunkSize bytes, reused for every file
};

/// An archive is written under its name plus this ending until it is
/// complete, and its file is marked as being written meanwhile.
inline const Text kPartialSuffix = u".partial";

/// True for the names runs give their archives while writing them: a date
/// stamp "(yyyy-mm-dd) hh-ii-ss", the mode tag " [PJ]" or " [SS]", anything
/// (more tags, a label), then ".zip" and kPartialSuffix.
bool IsOwnPartialArchiveName(const Text& name);

/// Removes what killed runs left in a backup folder: files of those names
/// that no run is writing any more. Nothing outside that folder is looked at.
void RemovePartialArchives(const Text& backupFolder);

/// The name under which `fullPath` is stored: `baseFolder` removed where it
/// begins the path (ASCII letters without case), then every colon removed.
Text MakeEntryName(const Text& fullPath, const Text& baseFolder);

/// The stored forms (usual ones) that more than one of the sources' entry
/// names would take; such names are stored in their exact forms instead.
std::unordered_set<std::string> SharedEntryNames(const SourceList& sources, const Text& baseFolder);

/// The form in which PackSources stores an entry name, given the sources'
/// SharedEntryNames.
platform::EntryNameForm EntryNameFormOf(const Text& entryName, const std::unordered_set<std::string>& shared);

/// Why a packing failed, for the run's report: the path to name and what
/// went wrong. Both empty when it succeeded.
struct PackFailure {
  Text subject;
  Text message;
};

/// Creates the archive, adds sources[1..] in order and closes it; true when
/// it stands complete under its name. On failure nothing of it is left (an
/// earlier archive of that name stays) and `failure` says what to report.
bool PackSources(const Text& archivePath, const Text& sourcePath, const SourceList& sources,
                 PackFailure& failure);
