// Contract tests of the platform's clock and instance lock.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "u16_display.h"

namespace {

// The layer's fields are turned back into a time_t through mktime. The result must fall between a
// reading taken before the call, less one second of slack, and one taken after it.
TEST(PlatformClockTest, LocalTimeMatchesTheCLibrary) {
  std::time_t before = std::time(nullptr);
  const platform::LocalTimeFields now = platform::CurrentLocalTime();
  std::tm fields{};
  fields.tm_year = now.year - 1900;
  fields.tm_mon = now.month - 1;
  fields.tm_mday = now.day;
  fields.tm_hour = now.hour;
  fields.tm_min = now.minute;
  fields.tm_sec = now.second;
  // A value of -1 lets mktime decide whether daylight saving applies, so the round trip does not
  // land an hour off.
  fields.tm_isdst = -1;
  const std::time_t back = std::mktime(&fields);
  EXPECT_GE(back, before - 1);
  EXPECT_LE(back, std::time(nullptr));
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.second, 59);
}

TEST(PlatformClockTest, SleepLastsAsLongAsAsked) {
  for (unsigned ms : {0u, 1u, 40u}) {
    const auto start = std::chrono::steady_clock::now();
    platform::SleepMilliseconds(ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(ms));
    // The upper bound allows 25 ms of scheduling slack over the time asked for, so a request of 0
    // must return almost at once.
    EXPECT_LT(took, std::chrono::milliseconds(ms + 25));
  }
}

TEST(PlatformLockTest, SecondHolderSeesTheLockUntilAllHandlesClose) {
  // A random suffix keeps separate test runs from meeting each other's lock.
  const std::u16string name = u"Quillfort test lock " + [] {
    std::random_device random;
    const std::string digits = std::to_string(random());
    return std::u16string(digits.begin(), digits.end());
  }();
  // Starting at true shows that the first call really writes false into it.
  bool exists = true;
  platform::NamedLock* const first = platform::CreateNamedLock(name, exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);

  platform::NamedLock* const second = platform::CreateNamedLock(name, exists);
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(exists);
  // Only the second handle is closed here, so the first still holds the lock when the third
  // attempt comes later.
  platform::CloseNamedLock(second);

  // Another name is another lock.
  platform::NamedLock* const other = platform::CreateNamedLock(name + u" 2", exists);
  EXPECT_NE(other, nullptr);
  EXPECT_FALSE(exists);
  platform::CloseNamedLock(other);

  platform::CloseNamedLock(first);
  // Once every handle to the name is closed, creating it again must report that it did not exist.
  platform::NamedLock* const third = platform::CreateNamedLock(name, exists);
  EXPECT_NE(third, nullptr);
  EXPECT_FALSE(exists);
  platform::CloseNamedLock(third);
}

}  // namespace
