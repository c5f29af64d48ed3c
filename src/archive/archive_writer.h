// Writing the backup's zip archive through libarchive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_name.h"
#include "archive/source_list.h"
#include "platform/entry_names.h"

struct archive;

/// Bytes read from a source file at a time.
constexpr std::size_t kReadChunkSize = 2097152;

/// How far ahead of the reading the system is asked to fetch a file's content.
constexpr std::int64_t kFetchAhead = 2 * static_cast<std::int64_t>(kReadChunkSize);

/// How an archive comes by its name: it never replaces anything that stands
/// under a name, nor an archive that another run is writing under it.
struct ArchiveNaming {
  /// Another full path to try when the one tried is taken; an empty one (or
  /// none) gives up.
  std::function<Text()> nextPath;
  /// Called once the archive is complete and on stable storage, right before
  /// it takes its name (when it is about to show in the folder).
  std::function<void()> beforeNaming;
};

/// One zip archive being written. At most one exists in a run.
class BackupArchive {
 public:
  /// Makes and opens the archive at `path`, or at the next path `naming`
  /// gives while a path is taken; null on failure.
  static BackupArchive* Create(const Text& path, const ArchiveNaming& naming = {});
  /// Appends the whole content of `fullPath` as `entryName`, stored in the
  /// given form; false when the file could not be added whole.
  bool AddFile(const Text& fullPath, const Text& entryName,
               platform::EntryNameForm form = platform::EntryNameForm::Usual);
  /// Finishes the archive, flushes it to stable storage and only then puts it
  /// under its name (as Create's naming says); false when any of that failed,
  /// and then nothing is left behind. The object is deleted.
  bool Close();
  /// Drops an unfinished archive and its file. The object is deleted.
  void Discard();

 private:
  BackupArchive() = default;
  ~BackupArchive() = default;
  void FreeHandle();
  struct archive* handle_ = nullptr;
  ArchiveNaming naming_;
  Text path_;         // the final name
  Text partialPath_;  // where it is written until complete, marked as being written
  void* output_ = nullptr;
  unsigned char* buffer_ = nullptr;  // kReadChunkSize bytes, reused for every file
};

/// Removes what killed runs left in a backup folder: files of the names runs
/// give their archives while writing them (ParsePartialArchiveName) that no
/// run is writing any more. Nothing outside that folder is looked at. The
/// number of files removed.
int RemovePartialArchives(const Text& backupFolder);

/// The name under which `fullPath` is stored: `baseFolder` removed where it
/// begins the path (ASCII letters without case), then every colon removed.
Text MakeEntryName(const Text& fullPath, const Text& baseFolder);

/// The stored forms (usual ones) that more than one of the sources' entry
/// names would take; such names are stored in their exact forms instead.
/// `neighbours` are further entry names that count as taken although they
/// are not stored (a lone file's neighbours in its folder).
std::unordered_set<std::string> SharedEntryNames(const SourceList& sources, const Text& baseFolder,
                                                 const std::vector<Text>& neighbours = {});

/// How a file backed up alone is named in its archive. Its entry name is its
/// file name, which the usual form may write as a neighbour's in the same
/// folder would be written (on POSIX, `a\b.pb` and `a<U+F05C>b.pb`): those
/// neighbours are listed, so that PackSources stores the names apart.
struct LoneFileNaming {
  Text entryName;
  platform::EntryNameForm form = platform::EntryNameForm::Usual;
  std::vector<Text> neighbours;  // names in the folder sharing the usual form
  /// The file is stored as a neighbour's usual form is: an archive written
  /// under that form may be either file's, so whose it is cannot be told.
  bool ownerUnsure = false;
};

/// The naming of the file at `filePath` in `folder` (with its trailing
/// separator), backed up alone. The folder is listed only for a name whose
/// usual form may be shared, so nearly never.
LoneFileNaming NameLoneFile(const Text& filePath, const Text& folder);

/// The form in which PackSources stores an entry name, given the sources'
/// SharedEntryNames.
platform::EntryNameForm EntryNameFormOf(const Text& entryName,
                                        const std::unordered_set<std::string>& shared);

/// Asks the system to fetch the source files that come after the one being
/// added, so that the disk works while the processor compresses. Only asks:
/// no file is held open or read before its turn, so a file that vanishes or
/// becomes unreadable meanwhile fails at its turn as it would have without.
/// At most kMaxFiles files and kMaxBytes bytes are ahead at any time.
class ReadAhead {
 public:
  /// Asks for the first `length` bytes of the file at a path; the number of
  /// bytes asked for.
  using Hint = std::function<std::int64_t(const Text& path, std::int64_t length)>;
  static constexpr int kMaxFiles = 16;
  static constexpr std::int64_t kMaxBytes = 16 * 1024 * 1024;

  ReadAhead(const SourceList& sources, Hint hint) : sources_(sources), hint_(std::move(hint)) {}
  /// sources[index] is about to be added (indexes come in rising order): the
  /// files after it are asked for, as far as the bounds allow.
  void Reached(int index);

 private:
  const SourceList& sources_;
  Hint hint_;
  int next_ = 1;                    // the first source not yet asked for
  std::deque<std::int64_t> asked_;  // bytes asked for each source before next_ still ahead
  std::int64_t bytesAhead_ = 0;
};

/// Adds sources[1..] to the archive in order under their entry names (the
/// base folder removed), with `hint` asking for the coming files (an empty
/// one asks for nothing). 0 when every file went in, else the index of the
/// first file that did not, after which nothing more is asked for or read.
int AddSources(BackupArchive& archive, const Text& baseFolder, const SourceList& sources,
               const ReadAhead::Hint& hint, const std::vector<Text>& neighbours = {});

/// Why a packing failed, for the run's report: the path to name and what
/// went wrong. Both empty when it succeeded.
struct PackFailure {
  Text subject;
  Text message;
};

/// Creates the archive, adds sources[1..] in order under their entry names
/// (`baseFolder` removed) and closes it; true when it stands complete under
/// its name, `archivePath` or a later one that `naming` gave. On failure
/// nothing of it is left and `failure` says what to report. Nothing that
/// stood before is ever replaced. `neighbours` as for SharedEntryNames.
bool PackSources(const Text& archivePath, const Text& baseFolder, const SourceList& sources,
                 PackFailure& failure, const ArchiveNaming& naming = {},
                 const std::vector<Text>& neighbours = {});
