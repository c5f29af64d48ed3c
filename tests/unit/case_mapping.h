// A row of a table of the platform's per-unit case mapping, and its check.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/text_case.h"
#include "u16_display.h"

/// A text and what the per-unit mapping makes of it, each way.
struct CaseMapping {
  std::u16string text;
  std::u16string upper;
  std::u16string lower;
};

/// Checks one row: the whole text maps to `upper` and to `lower`, and each
/// unit mapped alone maps as it does among the others.
inline void ExpectCaseMapping(const CaseMapping& row) {
  SCOPED_TRACE(ShowText(row.text));
  std::u16string upper = row.text, lower = row.text;
  platform::UpperUnits(upper);
  platform::LowerUnits(lower);
  EXPECT_TEXT_EQ(upper, row.upper);
  EXPECT_TEXT_EQ(lower, row.lower);
  for (std::size_t i = 0; i < row.text.size(); ++i) {
    std::u16string one(1, row.text[i]);
    platform::LowerUnits(one);
    EXPECT_EQ(one[0], row.lower[i]) << i;
    one.assign(1, row.text[i]);
    platform::UpperUnits(one);
    EXPECT_EQ(one[0], row.upper[i]) << i;
  }
}
