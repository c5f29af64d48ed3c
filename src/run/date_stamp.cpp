// The local date and time as a count of seconds, and its fields as an archive's name carries them.
#include "run/date_stamp.h"

#include "platform/clock.h"

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Fields FieldsOf(DateValue value) {
  Fields f;
  if (value < 0) return f;  // the invalid date has every field zero
  std::int64_t days = value / 86400;
  std::int64_t rest = value % 86400;
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>(rest / 60 % 60);
  f.second = static_cast<int>(rest % 60);
  // Civil date from days since 1970-01-01.
  days += 719468;
  const std::int64_t era = days / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (f.month <= 2));
  return f;
}

}  // namespace

DateValue DateFromFields(int year, int month, int day, int hour, int minute, int second) {
  // 64-bit values carry every year up to 9999, so stamps stay right after 2038.
  // The same calendar as the names' stamps: a value exists for every stamp a
  // name may carry, and for no other.
  if (!IsRealStamp(ArchiveStamp{year, month, day, hour, minute, second})) return kInvalidDate;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

ArchiveStamp StampFromDate(DateValue value) {
  const Fields f = FieldsOf(value);
  return ArchiveStamp{f.year, f.month, f.day, f.hour, f.minute, f.second};
}

DateValue LocalDateNow() {
  const auto t = platform::CurrentLocalTime();
  return DateFromFields(t.year, t.month, t.day, t.hour, t.minute, t.second);
}
