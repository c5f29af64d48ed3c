// The archive's name: built for a new archive, read back from a backup folder, its partial form
// while the archive is being written, and the shorter forms a person types. The one place that
// knows the name's shape.
#include "archive/archive_name.h"

#include <algorithm>

#include "platform/name_rules.h"
#include "platform/text_case.h"
#include "platform/text_rules.h"

const char16_t kLabelForbiddenCharacters[] = u"\\/:*?<>|\"@";
const Text kLabelSeparator = u" \u2014 ";
const Text kProjectTag = u" [PJ]";
const Text kFileTag = u" [SS]";
const Text kAllFilesTag = u" [A]";

namespace {

const Text kArchiveExtension = u".zip";
// Where each field of the stamp stands: '0' for a digit, anything else as itself. A person may
// type the time alone.
const Text kDateShape = u"(0000-00-00)";
const Text kTimeShape = u"00-00-00";
const Text kStampShape = kDateShape + u" " + kTimeShape;
const Text kLatest = u"latest";

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool HasAt(const Text& text, std::size_t at, const Text& part) {
  return at <= text.size() && text.compare(at, part.size(), part) == 0;
}

int DigitsAt(const Text& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

void AppendDigits(Text& out, int value, int digits) {
  Text number(static_cast<std::size_t>(digits), u'0');
  for (int i = digits - 1; i >= 0 && value > 0; --i, value /= 10)
    number[static_cast<std::size_t>(i)] = static_cast<char16_t>(u'0' + value % 10);
  out += number;
}

// True when `text` begins with the units of `shape`: where it holds '0' any
// ASCII digit, elsewhere the unit itself.
bool HasShape(const Text& text, const Text& shape) {
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= u'0' && text[i] <= u'9';
    if (shape[i] == u'0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

bool ParseStamp(const Text& text, ArchiveStamp& stamp) {
  if (text.size() != kStampShape.size() || !HasShape(text, kStampShape)) return false;
  const ArchiveStamp read{DigitsAt(text, 1, 4),  DigitsAt(text, 6, 2),  DigitsAt(text, 9, 2),
                          DigitsAt(text, 13, 2), DigitsAt(text, 16, 2), DigitsAt(text, 19, 2)};
  if (!IsRealStamp(read)) return false;
  stamp = read;
  return true;
}

}  // namespace

Text SanitizeLabel(const Text& text) {
  Text result = text;
  for (char16_t& unit : result) {
    for (const char16_t* c = kLabelForbiddenCharacters; *c; ++c)
      if (unit == *c) unit = u'_';
  }
  if (result.size() > static_cast<std::size_t>(kLabelMaxLength)) result.resize(kLabelMaxLength);
  platform::UpperUnits(result);
  return result;
}

bool IsRealStamp(const ArchiveStamp& s) {
  if (s.year < 1970 || s.year > 9999) return false;
  if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31) return false;
  if (s.day == 31 && (s.month == 4 || s.month == 6 || s.month == 9 || s.month == 11)) return false;
  if (s.month == 2 && (s.day > 29 || (s.day == 29 && !IsLeapYear(s.year)))) return false;
  return s.hour >= 0 && s.hour <= 23 && s.minute >= 0 && s.minute <= 59 && s.second >= 0 &&
         s.second <= 59;
}

Text FormatStamp(const ArchiveStamp& s) {
  Text out = u"(";
  AppendDigits(out, s.year, 4);
  out += u'-';
  AppendDigits(out, s.month, 2);
  out += u'-';
  AppendDigits(out, s.day, 2);
  out += u") ";
  AppendDigits(out, s.hour, 2);
  out += u'-';
  AppendDigits(out, s.minute, 2);
  out += u'-';
  AppendDigits(out, s.second, 2);
  return out;
}

Text FormatArchiveName(const ArchiveName& name) {
  Text out = FormatStamp(name.stamp) + name.modeTag;
  if (!name.label.empty()) out += kLabelSeparator + name.label;
  return out + kArchiveExtension;
}

bool ParseArchiveName(const Text& name, ArchiveName& parsed) {
  const std::size_t stampLength = kStampShape.size();
  if (name.size() < stampLength + kProjectTag.size() + kArchiveExtension.size()) return false;
  const std::size_t end = name.size() - kArchiveExtension.size();
  if (!HasAt(name, end, kArchiveExtension)) return false;

  ArchiveName result;
  if (!ParseStamp(name.substr(0, stampLength), result.stamp)) return false;
  std::size_t at = stampLength;
  if (HasAt(name, at, kProjectTag) || HasAt(name, at, kFileTag)) {
    result.modeTag = name.substr(at, kProjectTag.size());
    at += kProjectTag.size();
  } else {
    return false;
  }
  if (at < end && HasAt(name, at, kAllFilesTag)) {
    result.modeTag += kAllFilesTag;
    at += kAllFilesTag.size();
  }
  if (at != end) {
    // Only a label can follow the tags, after its separator; an empty label
    // is written without one.
    if (!HasAt(name, at, kLabelSeparator) || at + kLabelSeparator.size() >= end) return false;
    at += kLabelSeparator.size();
    result.label = name.substr(at, end - at);
    // A label reaches the rules as a person typed it, so a character that a
    // POSIX listing hands over mapped (a ':' in a name made by hand) comes
    // out of them cleaned, never as the mapped form.
    if (SanitizeLabel(platform::PlainName(result.label)) != result.label) return false;
  }
  parsed = result;
  return true;
}

Text PartialArchiveName(const Text& archiveName) { return archiveName + kPartialSuffix; }

bool ParsePartialArchiveName(const Text& name, ArchiveName& parsed) {
  if (name.size() <= kPartialSuffix.size() ||
      !HasAt(name, name.size() - kPartialSuffix.size(), kPartialSuffix))
    return false;
  return ParseArchiveName(name.substr(0, name.size() - kPartialSuffix.size()), parsed);
}

namespace {

// The last name of a typed path, as a person reads it.
Text TypedName(const Text& typed) {
  const Text path = platform::PathFromTyped(typed);
  const std::size_t separator = path.find_last_of(u"\\/");
  return platform::PlainName(separator == Text::npos ? path : path.substr(separator + 1));
}

bool IsFoldedAscii(const Text& text, const Text& lower) {
  return text.size() == lower.size() && platform::StartsWithFoldedAscii(text, lower);
}

Text TextFromCount(std::size_t count) {
  const std::string digits = std::to_string(count);
  return Text(digits.begin(), digits.end());
}

PickedArchive Unpicked(ArchivePick outcome, const Text& message) {
  return PickedArchive{outcome, Text(), message};
}

}  // namespace

PickedArchive PickArchive(const std::vector<Text>& series, const Text& typed,
                          const ArchiveStamp& today) {
  const Text bare = TypedName(typed);
  const PickedArchive none =
      Unpicked(ArchivePick::NoneFits,
               u"is no backup of this project; name one by its file name, its stamp "
               u"\"(YYYY-MM-DD) hh-mm-ss\", its time \"hh-mm-ss\" if made today, \"latest\" or "
               u"\"latest~N\"");
  if (platform::StartsWithFoldedAscii(bare, kLatest)) {
    std::size_t back = 0;
    if (bare.size() > kLatest.size()) {
      const Text count = bare.substr(kLatest.size() + 1);
      if (bare[kLatest.size()] != u'~' || count.empty() ||
          count.find_first_not_of(u"0123456789") != Text::npos)
        return none;
      // Counts beyond the series' length all go back too far alike.
      for (char16_t digit : count)
        back = std::min(back * 10 + static_cast<std::size_t>(digit - u'0'), series.size());
    }
    if (back >= series.size()) {
      const Text backups = series.size() == 1 ? u" backup" : u" backups";
      return Unpicked(ArchivePick::TooFarBack, u"goes back further than this project's " +
                                                   TextFromCount(series.size()) + backups);
    }
    return PickedArchive{ArchivePick::Found, series[series.size() - 1 - back], Text()};
  }
  // A time alone is that of today's archives.
  const bool timeAlone = bare.size() == kTimeShape.size() && HasShape(bare, kTimeShape);
  const ArchiveStamp midnight{today.year, today.month, today.day, 0, 0, 0};
  const Text stampWanted =
      timeAlone ? FormatStamp(midnight).substr(0, kDateShape.size() + 1) + bare : bare;
  std::vector<Text> found;
  for (const Text& name : series) {
    ArchiveName parsed;
    const bool fits = name == bare || name == bare + kArchiveExtension ||
                      (ParseArchiveName(name, parsed) && FormatStamp(parsed.stamp) == stampWanted);
    if (fits) found.push_back(name);
  }
  if (found.empty()) return none;
  if (found.size() > 1)
    return Unpicked(ArchivePick::SeveralFit, u"names more than one backup; give its whole name");
  return PickedArchive{ArchivePick::Found, found.front(), Text()};
}

bool CouldNameArchive(const Text& typed) {
  const Text bare = TypedName(typed);
  const std::size_t extension = kArchiveExtension.size();
  return (bare.size() >= extension &&
          IsFoldedAscii(bare.substr(bare.size() - extension), kArchiveExtension)) ||
         HasShape(bare, kDateShape) ||
         (bare.size() == kTimeShape.size() && HasShape(bare, kTimeShape)) ||
         IsFoldedAscii(bare, kLatest) || platform::StartsWithFoldedAscii(bare, kLatest + u"~");
}
