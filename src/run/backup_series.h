// A backup series in a backup folder: the archives this program named alike, the newest of them,
// and those that rotation by count or thinning by age deletes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "archive/archive_writer.h"
#include "archive/source_list.h"
#include "platform/files.h"

using Text = std::u16string;

/// What the run knows of its series: the backup folder (with its trailing
/// separator), the mode tags that its archives carry, and, in file mode, how
/// the one file that its archives hold is named in them and the label they
/// get by default.
struct SeriesKey {
  Text backupFolder;
  Text modeTag;
  bool fileMode = false;
  LoneFileNaming file;
  Text fileDefaultLabel;
};

/// The series' key for a run: in file mode the naming that PackSources
/// gives the file (its folder listed only where a neighbour's name may be
/// stored alike), and `defaultLabel` cleaned as a label.
SeriesKey MakeSeriesKey(const Text& backupFolder, const Text& modeTag, const Text& sourcePath,
                        bool fileMode, const Text& defaultLabel = Text());

/// True for an archive the user named on purpose, which /keep neither deletes
/// nor counts: in project mode any label, in file mode a label other than the
/// file's default one.
bool IsMilestone(const SeriesKey& series, const Text& label);

/// The names of the series' archives, oldest first by their stamps (two of
/// one second in the order of their names). In file mode every archive with
/// the series' tags, whoever's file it holds.
std::vector<Text> SeriesArchiveNames(const SeriesKey& series);

/// One archive of a series, as the pruning sees it. Read-only archives and
/// milestones are never deleted and do not count.
struct SeriesArchive {
  Text name;
  ArchiveStamp stamp;
  bool readOnly = false;
  bool milestone = false;
};

/// Which archives go so that `keep` archives stay: the run's own archive
/// (`ownName`, stamped `ownStamp`, always kept) and the newest others by
/// their stamps. A read-only archive or a milestone is never chosen and does
/// not count towards `keep`; nor is one stamped in the own archive's second or later
/// ever chosen (another run's of the same time, or the clock went back),
/// though it counts. The result is in the order of deletion, oldest first.
/// `ownCounts` false leaves the own archive out of the count (a milestone).
std::vector<Text> ArchivesBeyond(std::vector<SeriesArchive> series, const Text& ownName,
                                 const ArchiveStamp& ownStamp, int keep, bool ownCounts = true);

/// The spans of thinning by age, in seconds of local wall-clock time.
constexpr std::int64_t kThinAllWithin = 3600;
constexpr std::int64_t kThinHourlyWithin = 24 * 3600;
constexpr std::int64_t kThinDailyWithin = 30 * 24 * 3600;

/// Which archives thinning by age deletes, oldest first. An archive's age is
/// the run's stamp `ownStamp` minus its own, both read as local wall-clock
/// times (a day is 86400 seconds, whatever the clock did). Only archives
/// stamped before `ownStamp` are candidates, never `ownName`, a read-only
/// archive or a milestone. A candidate stays when its age is below
/// kThinAllWithin; below kThinHourlyWithin when it is the newest of its
/// clock hour; below kThinDailyWithin when it is the newest of its calendar
/// day; at any greater age when it is the newest of its week, Monday
/// 00-00-00 to Sunday 23-59-59 (the ISO week). The newest of an hour, day or
/// week is taken among all the series' archives but read-only ones and
/// milestones, the young ones too; of two of one second the later name is
/// the newer. Hours lie within days and days within weeks, so runs that thin
/// in turn leave what one run thinning at the last of them would.
std::vector<Text> ArchivesThinned(std::vector<SeriesArchive> series, const Text& ownName,
                                  const ArchiveStamp& ownStamp);

/// What /keep and /thin delete together: an archive stays only where both
/// rules keep it, `keep` 0 and `thin` false each keeping every one. Oldest
/// first. `ownCounts` as for ArchivesBeyond.
std::vector<Text> ArchivesToDelete(const std::vector<SeriesArchive>& series, const Text& ownName,
                                   const ArchiveStamp& ownStamp, int keep, bool thin,
                                   bool ownCounts = true);

/// True when `sources` are exactly what the newest archive of the series
/// holds (same entry names, byte-identical contents); `newestName` is then
/// that archive's name. False when they differ, when the series has no
/// archive yet, and when its newest archive cannot be read.
bool UnchangedSinceNewest(const SeriesKey& series, const Text& sourcePath,
                          const SourceList& sources, Text& newestName);

/// The /keep and /thin pruning of one run, in two steps around the moment its archive
/// takes its name, so that runs writing into one backup folder at once never
/// delete each other's archives: runs prune one after the other, under the
/// backup folder's lock, and each deletes only archives that stood before its
/// own did.
class SeriesPruning {
 public:
  /// How long a run waits for another run's pruning of the same folder;
  /// beyond that it leaves pruning to the next run.
  static constexpr unsigned int kLockWaitMilliseconds = 3000;

  /// `keep` 0 for no rotation by count; `thin` for thinning by age.
  SeriesPruning(const SeriesKey& series, int keep, bool thin = false)
      : series_(series), keep_(keep), thin_(thin) {}
  ~SeriesPruning();
  SeriesPruning(const SeriesPruning&) = delete;
  SeriesPruning& operator=(const SeriesPruning&) = delete;

  /// Right before the run's archive takes its name: takes the backup
  /// folder's lock and notes the series' archives as they stand.
  void BeforeNaming();

  /// Once the run's archive stands as `ownName`: deletes the noted archives
  /// that ArchivesToDelete chooses, then releases
  /// the lock. Nothing is deleted when the lock was not had. Nothing else in
  /// the folder is touched; an archive that cannot be deleted stays, and the
  /// backup is not the worse for it.
  void Prune(const Text& ownName);

 private:
  SeriesKey series_;
  int keep_;
  bool thin_;
  platform::FolderLock* lock_ = nullptr;
  std::vector<SeriesArchive> seen_;
};
