// Thinning a series by age, alone and with a count to keep: a table of stamps derived by hand, and
// the rules checked over a long generated series against calendar arithmetic of the standard
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run/backup_series.h"
#include "u16_display.h"

namespace {

// The run's own archive in every case: Monday 7 April 2031, 09-05-03.
const ArchiveStamp kOwn{2031, 4, 7, 9, 5, 3};
const Text kOwnName = u"own";

struct Stamped {
  ArchiveStamp stamp;
  const char* note;  // what decides, and "goes" where the archive is deleted
  bool readOnly = false;
  bool milestone = false;
  char16_t tie = u' ';  // tells two archives of one second apart
};

Text NameOf(const Stamped& s) {
  Text name = FormatStamp(s.stamp);
  if (s.tie != u' ') name += s.tie;
  return name;
}

bool Goes(const Stamped& s) { return std::string(s.note).rfind("goes", 0) == 0; }

// Newest first, with ties and marks; the run's own second is kOwn.
const Stamped kSeries[] = {
    {{2031, 4, 7, 10, 0, 0}, "stays: after the run's second (the clock went back)"},
    {{2031, 4, 7, 9, 5, 3},
     "stays: another run's archive of the run's own second",
     false,
     false,
     u'b'},
    {{2031, 4, 7, 8, 30, 0}, "stays: last hour"},
    {{2031, 4, 7, 8, 5, 4}, "stays: 3599 s old, the last hour"},
    {{2031, 4, 7, 8, 5, 3}, "goes: 3600 s old; 08-30-00 is the newest of its hour"},
    {{2031, 4, 7, 7, 59, 59}, "stays: newest of hour 07"},
    {{2031, 4, 7, 7, 10, 0}, "goes: hour 07"},
    {{2031, 4, 6, 22, 0, 0}, "stays: newest of hour 22 of the day before"},
    {{2031, 4, 6, 9, 5, 4}, "stays: 86399 s old, newest of its hour"},
    {{2031, 4, 6, 9, 5, 3}, "goes: 86400 s old, days now; 22-00-00 is the newest of 6 April"},
    {{2031, 4, 5, 23, 59, 59}, "stays: newest of 5 April"},
    {{2031, 4, 5, 0, 0, 0}, "goes: 5 April"},
    {{2031, 4, 1, 21, 0, 0}, "stays: a milestone", false, true},
    {{2031, 4, 1, 20, 0, 0}, "stays: read-only", true},
    {{2031, 4, 1, 18, 0, 0}, "stays: newest of 1 April that counts"},
    {{2031, 4, 1, 10, 0, 0}, "goes: 1 April"},
    {{2031, 3, 9, 12, 0, 0}, "stays: newest of Sunday 9 March"},
    {{2031, 3, 8, 9, 5, 4}, "stays: 30 days less a second old, newest of its day"},
    {{2031, 3, 8, 9, 5, 3}, "goes: 30 days old, weeks now; 9 March is the newest of its week"},
    {{2031, 3, 3, 0, 0, 0}, "goes: Monday 3 March, the same week"},
    {{2031, 3, 2, 23, 59, 59}, "stays: Sunday, newest of the week before"},
    {{2031, 2, 24, 0, 0, 0}, "goes: its Monday"},
    {{2031, 1, 2, 8, 0, 0}, "stays: Thursday, newest of the week from 30 December"},
    {{2030, 12, 30, 8, 0, 0}, "goes: Monday of the same week, in the year before"},
    {{2030, 12, 29, 8, 0, 0}, "stays: Sunday, newest of its week"},
    {{2029, 5, 1, 12, 0, 0}, "stays: of two of one second the later name", false, false, u'b'},
    {{2029, 5, 1, 12, 0, 0}, "goes: of two of one second the earlier name", false, false, u'a'},
    {{2029, 4, 29, 12, 0, 0}, "stays: Sunday, newest of its week"},
    {{2029, 4, 23, 0, 0, 0}, "goes: Monday of that week"},
    {{2029, 4, 22, 0, 0, 0}, "stays: read-only, the newest of its week but not counted", true},
    {{2029, 4, 20, 0, 0, 0}, "stays: the newest of that week that counts"},
    {{2029, 4, 16, 0, 0, 0}, "goes: Monday of that week"},
};

std::vector<SeriesArchive> TableSeries() {
  std::vector<SeriesArchive> archives{SeriesArchive{kOwnName, kOwn}};
  for (const Stamped& s : kSeries)
    archives.push_back(SeriesArchive{NameOf(s), s.stamp, s.readOnly, s.milestone});
  // The listing's order does not matter.
  std::rotate(archives.begin(), archives.begin() + 7, archives.end());
  return archives;
}

void ExpectNames(const std::vector<Text>& actual, const std::vector<Text>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_TEXT_EQ(actual[i], expected[i]);
}

TEST(ThinningTest, TheTableDerivedByHand) {
  std::vector<Text> expected;
  for (auto at = std::rbegin(kSeries); at != std::rend(kSeries); ++at) {
    if (Goes(*at)) expected.push_back(NameOf(*at));
  }
  const std::vector<Text> thinned = ArchivesThinned(TableSeries(), kOwnName, kOwn);
  for (const Stamped& s : kSeries) {
    SCOPED_TRACE(ShowText(NameOf(s)) + " " + s.note);
    const bool gone = std::find(thinned.begin(), thinned.end(), NameOf(s)) != thinned.end();
    EXPECT_EQ(gone, Goes(s));
  }
  ExpectNames(thinned, expected);  // oldest first
}

TEST(ThinningTest, EachSpanBeginsAtItsAgeExactly) {
  // Of two archives the older is the newest of its hour and of its day
  // alone; the younger shares its day, or its week.
  struct Case {
    const char* what;
    ArchiveStamp older;
    ArchiveStamp younger;
    bool olderGoes;
  };
  const Case cases[] = {
      {"3599 s old: the last hour", {2031, 4, 7, 8, 5, 4}, {2031, 4, 7, 8, 30, 0}, false},
      {"3600 s old: hours", {2031, 4, 7, 8, 5, 3}, {2031, 4, 7, 8, 30, 0}, true},
      {"86399 s old: hours", {2031, 4, 6, 9, 5, 4}, {2031, 4, 6, 10, 0, 0}, false},
      {"86400 s old: days", {2031, 4, 6, 9, 5, 3}, {2031, 4, 6, 10, 0, 0}, true},
      {"30 days less a second old: days", {2031, 3, 8, 9, 5, 4}, {2031, 3, 9, 12, 0, 0}, false},
      {"30 days old: weeks", {2031, 3, 8, 9, 5, 3}, {2031, 3, 9, 12, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<SeriesArchive> series = {SeriesArchive{u"older", c.older},
                                               SeriesArchive{u"younger", c.younger}};
    ExpectNames(ArchivesThinned(series, kOwnName, kOwn),
                c.olderGoes ? std::vector<Text>{u"older"} : std::vector<Text>{});
  }
}

TEST(ThinningTest, WithACountToKeepAnArchiveStaysWhereBothRulesKeepIt) {
  const std::vector<SeriesArchive> series = TableSeries();
  const std::vector<Text> thinned = ArchivesThinned(series, kOwnName, kOwn);
  // Keeping 9 counts the run's own, 10-00-00 and the other of its second
  // (never deleted, but counted), then 08-30-00 to 22-00-00 of 6 April.
  const std::vector<Text> beyond = ArchivesBeyond(series, kOwnName, kOwn, 9);
  ASSERT_FALSE(beyond.empty());
  EXPECT_TEXT_EQ(beyond.back(), FormatStamp({2031, 4, 6, 9, 5, 4}));
  std::vector<Text> both;
  for (auto at = std::rbegin(kSeries); at != std::rend(kSeries); ++at) {
    const Text name = NameOf(*at);
    if (std::count(thinned.begin(), thinned.end(), name) +
            std::count(beyond.begin(), beyond.end(), name) >
        0)
      both.push_back(name);
  }
  // Either rule alone deletes some that the other keeps.
  ASSERT_GT(both.size(), thinned.size());
  ASSERT_GT(both.size(), beyond.size());
  struct Case {
    const char* what;
    int keep;
    bool thin;
    std::vector<Text> deleted;
  };
  const Case cases[] = {
      {"thinning alone", 0, true, thinned},
      {"keep alone", 9, false, beyond},
      {"both", 9, true, both},
      {"neither", 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNames(ArchivesToDelete(series, kOwnName, kOwn, c.keep, c.thin), c.deleted);
  }
}

// The calendar of the standard library, apart from the code under test.
using namespace std::chrono;

sys_seconds TimeOf(const ArchiveStamp& s) {
  return sys_days{year{s.year} / s.month / s.day} + hours{s.hour} + minutes{s.minute} +
         seconds{s.second};
}

ArchiveStamp StampAt(sys_seconds t) {
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{t - day};
  return ArchiveStamp{static_cast<int>(date.year()),
                      static_cast<int>(unsigned(date.month())),
                      static_cast<int>(unsigned(date.day())),
                      static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count())};
}

// Which span an archive of this age is thinned by, and which span it falls
// in: hours and days by the calendar, weeks from their Monday.
struct Bucket {
  int kind;  // 0 hour, 1 day, 2 week
  long long start;
  auto operator<=>(const Bucket&) const = default;
};

Bucket BucketOf(int kind, sys_seconds t) {
  const sys_days day = floor<days>(t);
  if (kind == 0) return {0, floor<hours>(t).time_since_epoch().count()};
  if (kind == 1) return {1, day.time_since_epoch().count()};
  const sys_days monday = day - days{weekday{day}.iso_encoding() - 1};
  return {2, monday.time_since_epoch().count()};
}

int KindOfAge(seconds age) { return age < hours{24} ? 0 : age < days{30} ? 1 : 2; }

Text Numbered(int i) {
  const std::string digits = std::to_string(i);
  Text name = u"g";
  name.append(digits.begin(), digits.end());
  return name;
}

std::vector<SeriesArchive> Generated(sys_seconds own, std::mt19937& random, int count) {
  std::vector<SeriesArchive> archives;
  std::uniform_int_distribution<long long> anyAge(0, 2 * 366 * 86400LL);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int i = 0; i < count; ++i) {
    // A tenth within the last day, where the spans are short; a few of the
    // run's second and after it.
    long long age = anyAge(random);
    if (percent(random) < 10) age %= 86400;
    if (percent(random) < 1) age = -(age % 5);
    const int mark = percent(random);
    archives.push_back(
        SeriesArchive{Numbered(i), StampAt(own - seconds{age}), mark < 2, mark >= 2 && mark < 4});
  }
  return archives;
}

TEST(ThinningTest, TenThousandStampsOverTwoYearsKeepTheNewestOfEachSpan) {
  std::mt19937 random(20310407);
  const sys_seconds own = TimeOf(kOwn);
  const std::vector<SeriesArchive> series = Generated(own, random, 10000);
  const std::vector<Text> thinned = ArchivesThinned(series, kOwnName, kOwn);
  const std::set<Text> gone(thinned.begin(), thinned.end());
  ASSERT_EQ(gone.size(), thinned.size());
  ASSERT_GT(thinned.size(), 5000u);  // the rules do thin

  // The newest of each span, among the archives that count.
  std::map<Bucket, const SeriesArchive*> newest;
  for (const SeriesArchive& archive : series) {
    if (archive.readOnly || archive.milestone) continue;
    for (int kind = 0; kind < 3; ++kind) {
      const SeriesArchive*& held = newest[BucketOf(kind, TimeOf(archive.stamp))];
      if (held == nullptr || held->stamp < archive.stamp ||
          (held->stamp == archive.stamp && held->name < archive.name))
        held = &archive;
    }
  }
  std::map<Bucket, int> keptOlderThanAnHour;
  const SeriesArchive* newestOfAll = nullptr;
  for (const SeriesArchive& archive : series) {
    if (newestOfAll == nullptr || newestOfAll->stamp < archive.stamp) newestOfAll = &archive;
    const seconds age = own - TimeOf(archive.stamp);
    const bool kept = gone.count(archive.name) == 0;
    SCOPED_TRACE(ShowText(archive.name + u" " + FormatStamp(archive.stamp)));
    if (archive.readOnly || archive.milestone || age < hours{1}) {
      EXPECT_TRUE(kept);
      continue;
    }
    const Bucket bucket = BucketOf(KindOfAge(age), TimeOf(archive.stamp));
    // Kept exactly when it is the newest of its span.
    EXPECT_EQ(kept, newest[bucket] == &archive);
    if (kept) ++keptOlderThanAnHour[bucket];
  }
  for (const auto& [bucket, kept] : keptOlderThanAnHour) EXPECT_EQ(kept, 1) << bucket.start;
  ASSERT_NE(newestOfAll, nullptr);
  EXPECT_EQ(gone.count(newestOfAll->name), 0u);
}

TEST(ThinningTest, RunsThatThinInTurnLeaveWhatTheLastAloneWould) {
  std::mt19937 random(7);
  const sys_seconds last = TimeOf(kOwn);
  const std::vector<SeriesArchive> series = Generated(last - days{3}, random, 3000);
  // Runs a minute, an hour, a day and more apart, each thinning what the one
  // before left; spans that weeks cut across days would fail here.
  std::vector<SeriesArchive> left = series;
  for (const seconds back : {seconds{days{3}}, seconds{days{2}} + minutes{1}, seconds{days{2}},
                             seconds{hours{5}}, seconds{0}}) {
    const ArchiveStamp run = StampAt(last - back);
    const std::vector<Text> thinned = ArchivesThinned(left, u"none", run);
    const std::set<Text> gone(thinned.begin(), thinned.end());
    std::erase_if(left, [&gone](const SeriesArchive& a) { return gone.count(a.name) != 0; });
  }
  const std::vector<Text> once = ArchivesThinned(series, u"none", kOwn);
  const std::set<Text> goneOnce(once.begin(), once.end());
  std::size_t stay = 0;
  for (const SeriesArchive& archive : series) {
    const bool stillThere =
        std::any_of(left.begin(), left.end(),
                    [&archive](const SeriesArchive& a) { return a.name == archive.name; });
    EXPECT_EQ(stillThere, goneOnce.count(archive.name) == 0) << ShowText(archive.name);
    stay += stillThere ? 1 : 0;
  }
  EXPECT_EQ(stay, left.size());
}

}  // namespace
