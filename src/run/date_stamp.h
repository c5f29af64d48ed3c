// The local date and time as a count of seconds, and its fields as an archive's name carries them.
#pragma once

#include <cstdint>

#include "archive/archive_name.h"

/// Seconds from 1970-01-01 00:00:00 to a wall-clock time, both read as if
/// they were UTC; -1 for an invalid date.
using DateValue = std::int64_t;
constexpr DateValue kInvalidDate = -1;

/// The value of the given wall-clock fields, or kInvalidDate when they are
/// impossible or outside 1970 to 9999.
DateValue DateFromFields(int year, int month, int day, int hour, int minute, int second);

/// The fields of a value, as an archive's name carries them.
ArchiveStamp StampFromDate(DateValue value);

/// The value of the current local wall-clock time.
DateValue LocalDateNow();
