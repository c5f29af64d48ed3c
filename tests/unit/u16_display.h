// Shows UTF-16 texts as readable UTF-8 in unit-test failure messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/text_rules.h"

// UTF-8 for display only: a lone surrogate or a control unit is written as
// \uXXXX, so that it stays visible in the message.
inline std::string ShowText(const std::u16string& text) {
  std::string out = "\"";
  auto escape = [&out](unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", unit);
    out += buf;
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = platform::NextCodePoint(text, at);
    if (c < 0x20 || c == 0x7F || platform::IsSurrogate(c)) {
      escape(c);
    } else {
      platform::AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

// Exact comparison of two UTF-16 texts that reports both in UTF-8.
inline ::testing::AssertionResult TextsEqual(const char* actualExpr, const char* expectedExpr,
                                             const std::u16string& actual,
                                             const std::u16string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actualExpr << " is " << ShowText(actual) << " (" << actual.size()
         << " units)\n  expected " << expectedExpr << ": " << ShowText(expected) << " ("
         << expected.size() << " units)";
}

#define EXPECT_TEXT_EQ(actual, expected) EXPECT_PRED_FORMAT2(TextsEqual, actual, expected)
#define ASSERT_TEXT_EQ(actual, expected) ASSERT_PRED_FORMAT2(TextsEqual, actual, expected)
