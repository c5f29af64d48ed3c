// A backup series in a backup folder: the archives this program named alike, the newest of them,
// and those that rotation by count or thinning by age deletes.
#include "run/backup_series.h"

#include <algorithm>
#include <set>

#include "archive/archive_compare.h"
#include "archive/archive_writer.h"
#include "platform/files.h"
#include "run/date_stamp.h"
#include "run/path_helpers.h"

namespace {

constexpr int kMaxKeepCount = 9999;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 24 * kSecondsPerHour;

// Newest first; of two of one second the later name.
bool NewerFirst(const SeriesArchive& a, const SeriesArchive& b) {
  return a.stamp != b.stamp ? a.stamp > b.stamp : a.name > b.name;
}

DateValue ValueOf(const ArchiveStamp& s) {
  return DateFromFields(s.year, s.month, s.day, s.hour, s.minute, s.second);
}

// The hour, day or week an archive falls in, as a number that only the
// archives of that one span share. 1970-01-01 was a Thursday: counted from
// the Monday before it, every week starts on a Monday.
enum class Span { Hour, Day, Week };
std::int64_t SpanOf(Span span, DateValue value) {
  switch (span) {
    case Span::Hour:
      return value / kSecondsPerHour;
    case Span::Day:
      return value / kSecondsPerDay;
    case Span::Week:
      break;
  }
  return (value / kSecondsPerDay + 3) / 7;
}

struct Candidate {
  Text name;
  ArchiveStamp stamp;
  Text label;
};

// The archives in the folder whose names carry the series' tags, newest
// first. Two of one second come in the order of their names.
std::vector<Candidate> ListTagged(const SeriesKey& series) {
  std::vector<Candidate> found;
  FolderScan* scan = OpenFolderScan(series.backupFolder, u"*.zip");
  if (scan == nullptr) return found;
  while (NextEntry(scan)) {
    if (EntryKind(scan) != FileKind::File) continue;
    ArchiveName parsed;
    const Text name = EntryName(scan);
    if (ParseArchiveName(name, parsed) && parsed.modeTag == series.modeTag)
      found.push_back(Candidate{name, parsed.stamp, parsed.label});
  }
  CloseFolderScan(scan);
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.name > b.name;
  });
  return found;
}

}  // namespace

SeriesKey MakeSeriesKey(const Text& backupFolder, const Text& modeTag, const Text& sourcePath,
                        bool fileMode, const Text& defaultLabel) {
  SeriesKey key;
  key.backupFolder = backupFolder;
  key.modeTag = modeTag;
  key.fileMode = fileMode;
  if (fileMode) {
    key.file = NameLoneFile(sourcePath, PathPart(sourcePath));
    key.fileDefaultLabel = SanitizeLabel(defaultLabel);
  }
  return key;
}

bool IsMilestone(const SeriesKey& series, const Text& label) {
  if (label.empty()) return false;
  // Every file-mode archive carries the file's name unless the user typed
  // another label in the dialog.
  return !series.fileMode || label != series.fileDefaultLabel;
}

std::vector<Text> ArchivesBeyond(std::vector<SeriesArchive> series, const Text& ownName,
                                 const ArchiveStamp& ownStamp, int keep, bool ownCounts) {
  std::sort(series.begin(), series.end(), NewerFirst);
  // The run's own archive is kept and counts first, even should the clock
  // have gone back since an earlier one was stamped.
  int kept = ownCounts ? 1 : 0;
  std::vector<Text> beyond;
  for (const SeriesArchive& archive : series) {
    if (archive.name == ownName || archive.readOnly || archive.milestone) continue;
    if (kept < keep) {
      ++kept;
    } else if (archive.stamp < ownStamp) {
      beyond.push_back(archive.name);
    }
  }
  std::reverse(beyond.begin(), beyond.end());
  return beyond;
}

std::vector<Text> ArchivesThinned(std::vector<SeriesArchive> series, const Text& ownName,
                                  const ArchiveStamp& ownStamp) {
  std::erase_if(series, [](const SeriesArchive& a) { return a.readOnly || a.milestone; });
  std::sort(series.begin(), series.end(), NewerFirst);
  const DateValue own = ValueOf(ownStamp);
  constexpr Span kSpans[] = {Span::Hour, Span::Day, Span::Week};
  // For each kind of span, those whose newest archive has been met, going
  // from the newest archive back.
  std::set<std::int64_t> met[std::size(kSpans)];
  std::vector<Text> thinned;
  for (const SeriesArchive& archive : series) {
    const DateValue value = ValueOf(archive.stamp);
    bool newest[std::size(kSpans)];
    for (std::size_t i = 0; i < std::size(kSpans); ++i)
      newest[i] = met[i].insert(SpanOf(kSpans[i], value)).second;
    // The last hour stays whole, and so does the run's second and what
    // follows it (another run's, or the clock went back).
    const std::int64_t age = own - value;
    if (archive.name == ownName || age < kThinAllWithin) continue;
    const Span span = age < kThinHourlyWithin  ? Span::Hour
                      : age < kThinDailyWithin ? Span::Day
                                               : Span::Week;
    if (!newest[static_cast<std::size_t>(span)]) thinned.push_back(archive.name);
  }
  std::reverse(thinned.begin(), thinned.end());
  return thinned;
}

std::vector<Text> ArchivesToDelete(const std::vector<SeriesArchive>& series, const Text& ownName,
                                   const ArchiveStamp& ownStamp, int keep, bool thin,
                                   bool ownCounts) {
  std::set<Text> doomed;
  if (keep > 0) {
    for (Text& name : ArchivesBeyond(series, ownName, ownStamp, keep, ownCounts))
      doomed.insert(std::move(name));
  }
  if (thin) {
    for (Text& name : ArchivesThinned(series, ownName, ownStamp)) doomed.insert(std::move(name));
  }
  std::vector<SeriesArchive> newestFirst = series;
  std::sort(newestFirst.begin(), newestFirst.end(), NewerFirst);
  std::vector<Text> oldestFirst;
  for (auto at = newestFirst.rbegin(); at != newestFirst.rend(); ++at) {
    if (doomed.erase(at->name) != 0) oldestFirst.push_back(at->name);
  }
  return oldestFirst;
}

std::vector<Text> SeriesArchiveNames(const SeriesKey& series) {
  std::vector<Text> names;
  const std::vector<Candidate> newestFirst = ListTagged(series);
  for (auto at = newestFirst.rbegin(); at != newestFirst.rend(); ++at) names.push_back(at->name);
  return names;
}

bool UnchangedSinceNewest(const SeriesKey& series, const Text& sourcePath,
                          const SourceList& sources, Text& newestName) {
  // An archive that may hold a neighbour's file under the same stored name
  // cannot stand for this one.
  if (series.fileMode && series.file.ownerUnsure) return false;
  for (const Candidate& candidate : ListTagged(series)) {
    const Text path = series.backupFolder + candidate.name;
    if (series.fileMode) {
      const ArchiveVerdict owner = CheckSingleEntry(path, series.file.entryName, series.file.form);
      // Another file's backup says nothing about this one.
      if (owner == ArchiveVerdict::Different) continue;
      // Whose backup a damaged archive was cannot be told: it may have been
      // this file's newest, so a backup is made.
      if (owner == ArchiveVerdict::Unreadable) return false;
    }
    if (CompareArchiveWithSources(path, PathPart(sourcePath), sources, series.file.neighbours) !=
        ArchiveVerdict::Same)
      return false;
    newestName = candidate.name;
    return true;
  }
  return false;
}

SeriesPruning::~SeriesPruning() { platform::ReleaseFolderLock(lock_); }

void SeriesPruning::BeforeNaming() {
  lock_ = platform::LockFolder(series_.backupFolder, kLockWaitMilliseconds);
  if (lock_ == nullptr) return;
  // Whose file an archive holds cannot be told: nothing is deleted.
  if (series_.fileMode && series_.file.ownerUnsure) return;
  for (const Candidate& candidate : ListTagged(series_)) {
    // A milestone is out of the rotation altogether.
    if (IsMilestone(series_, candidate.label)) continue;
    const Text path = series_.backupFolder + candidate.name;
    // In file mode an archive belongs to the series only when it is known to
    // hold this file alone; one that cannot be read is left alone.
    if (series_.fileMode &&
        CheckSingleEntry(path, series_.file.entryName, series_.file.form) != ArchiveVerdict::Same)
      continue;
    // A read-only archive (or anything else that may not be replaced) is the
    // user's to keep.
    seen_.push_back(SeriesArchive{candidate.name, candidate.stamp, !platform::IsReplaceable(path)});
  }
}

void SeriesPruning::Prune(const Text& ownName) {
  ArchiveName own;
  if (lock_ != nullptr && ParseArchiveName(ownName, own)) {
    const bool ownCounts = !IsMilestone(series_, own.label);
    for (const Text& name : ArchivesToDelete(seen_, ownName, own.stamp, keep_, thin_, ownCounts))
      platform::RemoveFile(series_.backupFolder + name);
  }
  platform::ReleaseFolderLock(lock_);
  lock_ = nullptr;
}
