// Date values from wall-clock fields and back, as an archive's name carries them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/date_stamp.h"
#include "u16_display.h"

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string Fields(int y, int mo, int d, int h, int mi, int s) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

struct DateCase {
  int year, month, day, hour, minute, second;
  DateValue expected;
};

TEST(DateFromFieldsTest, KnownValues) {
  const DateCase cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {1970, 1, 1, 0, 0, 5, 5},
      {1970, 1, 1, 23, 59, 59, 86399},
      {1970, 1, 2, 0, 0, 0, 86400},
      {1970, 12, 31, 23, 59, 59, 31535999},
      {1972, 2, 29, 0, 0, 0, 68169600},
      {2000, 1, 1, 0, 0, 0, 946684800},
      {2000, 2, 29, 0, 0, 0, 951782400},
      {2031, 4, 7, 9, 5, 3, 1933319103},
      {2032, 2, 29, 12, 0, 0, 1961668800},
      // The last second a signed 32-bit value holds, and the ones after it.
      {2038, 1, 19, 3, 14, 7, 2147483647},
      {2038, 1, 19, 3, 14, 8, 2147483648LL},
      {2100, 3, 1, 0, 0, 0, 4107542400LL},
      {2400, 2, 29, 23, 59, 59, 13574649599LL},
      {9999, 12, 31, 23, 59, 59, 253402300799LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Fields(c.year, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(DateFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
  }
}

TEST(DateFromFieldsTest, ImpossibleOrOutOfRangeFieldsGiveMinusOne) {
  const DateCase cases[] = {
      // Outside 1970 to 9999.
      {1969, 12, 31, 23, 59, 59, kInvalidDate},
      {1900, 1, 1, 0, 0, 0, kInvalidDate},
      {0, 1, 1, 0, 0, 0, kInvalidDate},
      {10000, 1, 1, 0, 0, 0, kInvalidDate},
      {-1, 1, 1, 0, 0, 0, kInvalidDate},
      // Month and day.
      {2031, 0, 1, 0, 0, 0, kInvalidDate},
      {2031, 13, 1, 0, 0, 0, kInvalidDate},
      {2031, 1, 0, 0, 0, 0, kInvalidDate},
      {2031, 1, 32, 0, 0, 0, kInvalidDate},
      {2031, 4, 31, 0, 0, 0, kInvalidDate},
      {2031, 6, 31, 0, 0, 0, kInvalidDate},
      {2031, 9, 31, 0, 0, 0, kInvalidDate},
      {2031, 11, 31, 0, 0, 0, kInvalidDate},
      {2032, 2, 30, 0, 0, 0, kInvalidDate},
      {2032, 2, 31, 0, 0, 0, kInvalidDate},
      // 29 February only in a leap year; centuries only when divisible by 400.
      {2031, 2, 29, 0, 0, 0, kInvalidDate},
      {2100, 2, 29, 0, 0, 0, kInvalidDate},
      {2200, 2, 29, 0, 0, 0, kInvalidDate},
      {9999, 2, 29, 0, 0, 0, kInvalidDate},
      // Time of day.
      {2031, 4, 7, 24, 0, 0, kInvalidDate},
      {2031, 4, 7, 0, 60, 0, kInvalidDate},
      {2031, 4, 7, 0, 0, 60, kInvalidDate},
      {2031, 4, 7, -1, 0, 0, kInvalidDate},
      {2031, 4, 7, 0, -1, 0, kInvalidDate},
      {2031, 4, 7, 0, 0, -1, kInvalidDate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Fields(c.year, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(DateFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second), kInvalidDate);
  }
  // The last day of each month is accepted.
  EXPECT_NE(DateFromFields(2031, 4, 30, 0, 0, 0), kInvalidDate);
  EXPECT_NE(DateFromFields(2031, 12, 31, 23, 59, 59), kInvalidDate);
  EXPECT_NE(DateFromFields(2031, 2, 28, 0, 0, 0), kInvalidDate);
}

// The fields a value gives, as an archive's name shows them.
TEST(StampFromDateTest, Table) {
  struct Case {
    DateValue value;
    Text expected;
  };
  const Case cases[] = {
      {DateFromFields(2031, 4, 7, 9, 5, 3), u"(2031-04-07) 09-05-03"},
      {DateFromFields(2005, 11, 28, 23, 41, 57), u"(2005-11-28) 23-41-57"},
      {0, u"(1970-01-01) 00-00-00"},
      // The invalid date has every field zero.
      {kInvalidDate, u"(0000-00-00) 00-00-00"},
      // Dates after 2038 keep their own fields.
      {DateFromFields(2038, 1, 19, 3, 14, 8), u"(2038-01-19) 03-14-08"},
      {DateFromFields(2106, 2, 7, 6, 28, 16), u"(2106-02-07) 06-28-16"},
      {DateFromFields(9999, 12, 31, 23, 59, 59), u"(9999-12-31) 23-59-59"},
      {253402300799LL, u"(9999-12-31) 23-59-59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value));
    EXPECT_TEXT_EQ(FormatStamp(StampFromDate(c.value)), c.expected);
  }
}

// Every day from 1970 to 9999, each at a different time of day, counted one
// by one from 1970-01-01: the value is that count of days plus the time of
// day, and gives back exactly its own fields.
TEST(DateRoundTripTest, EveryDayFrom1970To9999) {
  int failures = 0;
  std::int64_t dayIndex = 0;
  for (int y = 1970; y <= 9999 && failures < 10; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysInMonth(y, m); ++d, ++dayIndex) {
        const int secondOfDay = static_cast<int>((dayIndex * 7919) % 86400);
        const int h = secondOfDay / 3600, mi = secondOfDay / 60 % 60, s = secondOfDay % 60;
        const DateValue expected = dayIndex * 86400 + secondOfDay;
        const DateValue value = DateFromFields(y, m, d, h, mi, s);
        const std::string fields = Fields(y, m, d, h, mi, s);
        if (value != expected) {
          ADD_FAILURE() << fields << " gives " << value << ", expected " << expected;
          ++failures;
          continue;
        }
        const ArchiveStamp stamp = StampFromDate(value);
        if (stamp != ArchiveStamp{y, m, d, h, mi, s}) {
          ADD_FAILURE() << fields << " comes back as "
                        << Fields(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute,
                                  stamp.second);
          ++failures;
        }
      }
    }
  }
  // 8030 years of 365 days and 1947 leap days: the calendar counted above is
  // the Gregorian one.
  EXPECT_EQ(dayIndex, 2932897);
}

TEST(LocalDateNowTest, GivesAValidValueThatRoundTrips) {
  const DateValue now = LocalDateNow();
  ASSERT_NE(now, kInvalidDate);
  const ArchiveStamp stamp = StampFromDate(now);
  EXPECT_GE(stamp.year, 2024);
  EXPECT_EQ(
      DateFromFields(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second),
      now);
}

}  // namespace
