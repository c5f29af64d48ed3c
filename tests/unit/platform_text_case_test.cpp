// Contract tests of the platform's per-unit case mapping, whichever back end maps.
#include <gtest/gtest.h>

#include "case_mapping.h"

namespace {

TEST(PlatformTextCaseTest, SimplePerUnitMapping) {
  const CaseMapping rows[] = {
      {u"Main.PB 09_[]", u"MAIN.PB 09_[]", u"main.pb 09_[]"},
      // Beyond ASCII, whatever the process's own locale says; sharp s has no
      // one-unit capital and stays.
      {u"\u00E9\u00C9\u00FF\u0178\u00DF", u"\u00C9\u00C9\u0178\u0178\u00DF",
       u"\u00E9\u00E9\u00FF\u00FF\u00DF"},
      {u"\u03C3\u03A3\u0436\uFF41", u"\u03A3\u03A3\u0416\uFF21", u"\u03C3\u03C3\u0436\uFF41"},
      // Surrogates (paired or lone) and mapped characters stay as they are.
      {u"\U00010428\xDC80\uF03A", u"\U00010428\xDC80\uF03A", u"\U00010428\xDC80\uF03A"},
  };
  for (const CaseMapping& row : rows) ExpectCaseMapping(row);
}

}  // namespace
