// Unified diffs of two texts, as diff -u writes them and patch reads them, and which texts are
// binary.
#include <gtest/gtest.h>

#include <string>

#include "run/unified_diff.h"

namespace {

TEST(UnifiedDiffTest, Table) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    std::string expected;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const Case cases[] = {
      {"equal", "a\n", "a\n", ""},
      {"into an empty file", "", "a\nb\n", "--- a\n+++ b\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"to an empty file", "a\n", "", "--- a\n+++ b\n@@ -1 +0,0 @@\n-a\n"},
      {"a line end added at the end", "a\nb", "a\nb\n",
       "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"removed lines come first", "x\n", "y\nz\n", "--- a\n+++ b\n@@ -1 +1,2 @@\n-x\n+y\n+z\n"},
      {"changes far apart: two hunks", ten, "1\nTWO\n3\n4\n5\n6\n7\n8\n9\nTEN\n",
       "--- a\n+++ b\n@@ -1,5 +1,5 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n"
       "-10\n+TEN\n"},
      {"changes six lines apart: one hunk", ten, "ONE\n2\n3\n4\n5\n6\n7\nEIGHT\n9\n10\n",
       "--- a\n+++ b\n@@ -1,10 +1,10 @@\n-1\n+ONE\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+EIGHT\n 9\n 10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UnifiedDiff(c.before, c.after, "a", "b"), c.expected);
  }
  // A NUL as the second byte marks the text binary.
  EXPECT_TRUE(LooksBinary(std::string("a\0b", 3)));
  // A NUL after 8000 plain bytes is not flagged.
  EXPECT_FALSE(LooksBinary(std::string(8000, 'a') + std::string(1, '\0')));
  // An empty text counts as not binary.
  EXPECT_FALSE(LooksBinary(""));
}

}  // namespace
