// Fuzz target: date values from wall-clock fields and back to the fields an archive's name carries.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "run/date_stamp.h"

namespace {

bool Leap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(std::int64_t year, std::int64_t month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : days[month - 1];
}

bool ValidFields(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h, std::int64_t mi,
                 std::int64_t s) {
  return y >= 1970 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo) &&
         h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
}

// Seconds since 1970 counted day by day, the slow and obvious way.
std::int64_t CountSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::int64_t days = 0;
  for (int year = 1970; year < y; ++year) days += Leap(year) ? 366 : 365;
  for (int month = 1; month < mo; ++month) days += DaysInMonth(y, month);
  days += d - 1;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Parts parts(data, size);
  const int y = parts.NextInt(), mo = parts.NextInt(), d = parts.NextInt();
  const int h = parts.NextInt(), mi = parts.NextInt(), s = parts.NextInt();
  const std::int64_t anyValue = parts.NextNumber();

  static const std::int64_t kLast = CountSeconds(9999, 12, 31, 23, 59, 59);

  // From fields: valid exactly for real dates in range, and then the value
  // gives back the same fields.
  const DateValue value = DateFromFields(y, mo, d, h, mi, s);
  if (ValidFields(y, mo, d, h, mi, s)) {
    FUZZ_CHECK(value == CountSeconds(y, mo, d, h, mi, s));
    FUZZ_CHECK(StampFromDate(value) == (ArchiveStamp{y, mo, d, h, mi, s}));
  } else {
    FUZZ_CHECK(value == kInvalidDate);
  }

  // From a value: every value in range gives fields that give it back; a
  // negative one gives zeros.
  const ArchiveStamp stamp = StampFromDate(anyValue);
  if (anyValue >= 0 && anyValue <= kLast) {
    FUZZ_CHECK(
        ValidFields(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second));
    FUZZ_CHECK(DateFromFields(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute,
                              stamp.second) == anyValue);
  } else if (anyValue < 0) {
    FUZZ_CHECK(stamp == (ArchiveStamp{0, 0, 0, 0, 0, 0}));
  }
  return 0;
}
