// The archive's name: built for a new archive, read back from a backup folder, its partial form
// while the archive is being written, and the shorter forms a person types. The one place that
// knows the name's shape.
#pragma once

#include <compare>
#include <string>
#include <vector>

using Text = std::u16string;

/// The label rules: at most kLabelMaxLength units, none of
/// kLabelForbiddenCharacters, upper case.
constexpr int kLabelMaxLength = 64;
extern const char16_t kLabelForbiddenCharacters[];
/// Between the tags and a label: " — " (an em dash between spaces).
extern const Text kLabelSeparator;

/// Replaces the forbidden characters by "_", cuts to 64 units, upper-cases.
Text SanitizeLabel(const Text& text);

/// The mode tags: one of the first two, possibly followed by kAllFilesTag.
extern const Text kProjectTag;
extern const Text kFileTag;
extern const Text kAllFilesTag;

/// The date and time a name carries, field by field. Ordered as time runs.
struct ArchiveStamp {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  auto operator<=>(const ArchiveStamp&) const = default;
};

/// True for a date and time that a clock can show, from 1970 to 9999.
bool IsRealStamp(const ArchiveStamp& stamp);

/// "(YYYY-MM-DD) hh-mm-ss".
Text FormatStamp(const ArchiveStamp& stamp);

/// The parts of an archive's name.
struct ArchiveName {
  ArchiveStamp stamp;
  Text modeTag;  // " [PJ]" or " [SS]", possibly followed by " [A]"
  Text label;    // cleaned by the label rules; empty when the name has none
};

/// "(YYYY-MM-DD) hh-mm-ss" + the mode tags + " — " and the label when there
/// is one + ".zip". The parts are taken as they are: the caller cleans the
/// label.
Text FormatArchiveName(const ArchiveName& name);

/// Reads a name exactly as a run on this system writes it: a stamp of a real
/// date and time, one of the mode tags, and a label that a run could have
/// written (the label rules leave it as it is, and on POSIX it holds none of
/// the characters a listing hands over in their mapped form, which a typed
/// label never does). False for every other name, near misses included.
bool ParseArchiveName(const Text& name, ArchiveName& parsed);

/// An archive is written under its name plus this ending until it is complete.
inline const Text kPartialSuffix = u".partial";

/// The name (or the full path) an archive has while it is written.
Text PartialArchiveName(const Text& archiveName);

/// Reads a partial name: kPartialSuffix after a name ParseArchiveName reads.
bool ParsePartialArchiveName(const Text& name, ArchiveName& parsed);

/// What a typed archive name picked out of a series.
enum class ArchivePick {
  Found,
  NoneFits,    // no archive has a name of the forms PickArchive reads
  TooFarBack,  // latest~N with N at or beyond the number of archives
  SeveralFit,  // a stamp or a time that more than one archive carries
};

struct PickedArchive {
  ArchivePick outcome = ArchivePick::NoneFits;
  Text name;     // the archive's file name, when Found
  Text message;  // otherwise what the report says, with the typed text as its subject
};

/// The archive of a series (`series`: its file names, oldest first) that a
/// person named by `typed`: its file name, that name without ".zip", its
/// stamp "(2031-04-07) 09-05-03", its time "09-05-03" when its date is that
/// of `today`, "latest" for the newest or "latest~N" for the N-th before it
/// ("latest" in any letter case, N in ASCII digits). A path names what its
/// last name does.
PickedArchive PickArchive(const std::vector<Text>& series, const Text& typed,
                          const ArchiveStamp& today);

/// True when the last name of `typed` has the shape of one of the forms
/// PickArchive reads, whether or not an archive has it: it ends with ".zip"
/// (in any letter case), begins with a date "(YYYY-MM-DD)", is a time
/// "hh-mm-ss", or is "latest" or begins with "latest~". False for a path of
/// a project's file such as "src/util.c".
bool CouldNameArchive(const Text& typed);
