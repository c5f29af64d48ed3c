// The patch of one file of a project: its header lines for an added, a removed and a changed file,
// empty files and files without a last line end, and how its paths are written on every build.
#include <gtest/gtest.h>

#include <string>

#include "run/unified_diff.h"
#include "u16_display.h"

namespace {

// Each case must give FilePatch's output byte for byte. Backslashes in the given path become
// forward slashes in every header. An added file is compared with /dev/null and a removed one goes
// to it. An empty added or removed file gets an index line and no hunk. A name with a space ends
// its --- and +++ lines with a tab. Binary or unchanged contents give no patch at all.
TEST(FilePatchTest, Table) {
  struct Case {
    const char* what;
    ChangeKind kind;
    std::u16string path;
    // Read only for removed and changed files: the "ignored" values never reach the expected text.
    std::string before;
    // Read only for added and changed files, as `before` is for added ones.
    std::string after;
    // The whole patch, or empty where FilePatch writes none.
    std::string expected;
  };
  const Case cases[] = {
      {"added", ChangeKind::Added, u"src\\feature.c", "ignored", "int f;\nint g;\n",
       "diff --git a/src/feature.c b/src/feature.c\nnew file mode 100644\n--- /dev/null\n"
       "+++ b/src/feature.c\n@@ -0,0 +1,2 @@\n+int f;\n+int g;\n"},
      {"added without a last line end", ChangeKind::Added, u"NOTES.txt", "", "one",
       "diff --git a/NOTES.txt b/NOTES.txt\nnew file mode 100644\n--- /dev/null\n"
       "+++ b/NOTES.txt\n@@ -0,0 +1 @@\n+one\n\\ No newline at end of file\n"},
      {"added empty", ChangeKind::Added, u"empty.txt", "", "",
       "diff --git a/empty.txt b/empty.txt\nnew file mode 100644\nindex 0000000..e69de29\n"},
      {"removed", ChangeKind::Removed, u"src\\version.c", "int v = 1;\n", "ignored",
       "diff --git a/src/version.c b/src/version.c\ndeleted file mode 100644\n"
       "--- a/src/version.c\n+++ /dev/null\n@@ -1 +0,0 @@\n-int v = 1;\n"},
      {"removed empty", ChangeKind::Removed, u"e", "", "",
       "diff --git a/e b/e\ndeleted file mode 100644\nindex e69de29..0000000\n"},
      {"changed", ChangeKind::Changed, u"a\\b\\c.pb", "x\ny\n", "x\nz\n",
       "diff --git a/a/b/c.pb b/a/b/c.pb\n--- a/a/b/c.pb\n+++ b/a/b/c.pb\n@@ -1,2 +1,2 @@\n x\n"
       "-y\n+z\n"},
      {"changed to empty", ChangeKind::Changed, u"c.pb", "x\n", "",
       "diff --git a/c.pb b/c.pb\n--- a/c.pb\n+++ b/c.pb\n@@ -1 +0,0 @@\n-x\n"},
      {"a space: a tab ends the name", ChangeKind::Changed, u"my dir\\a b.txt", "x\n", "y\n",
       "diff --git a/my dir/a b.txt b/my dir/a b.txt\n--- a/my dir/a b.txt\t\n"
       "+++ b/my dir/a b.txt\t\n@@ -1 +1 @@\n-x\n+y\n"},
      {"a space in an added file", ChangeKind::Added, u"a b", "", "y\n",
       "diff --git a/a b b/a b\nnew file mode 100644\n--- /dev/null\n+++ b/a b\t\n"
       "@@ -0,0 +1 @@\n+y\n"},
      {"quotes, a tab, a control character: quoted as git quotes", ChangeKind::Added,
       u"q\"u\to\x01te", "", "y\n",
       "diff --git \"a/q\\\"u\\to\\001te\" \"b/q\\\"u\\to\\001te\"\nnew file mode 100644\n"
       "--- /dev/null\n+++ \"b/q\\\"u\\to\\001te\"\n@@ -0,0 +1 @@\n+y\n"},
      {"not ASCII: as it is", ChangeKind::Removed, u"\u00e9t\u00e9.txt", "y\n", "",
       "diff --git a/\xC3\xA9t\xC3\xA9.txt b/\xC3\xA9t\xC3\xA9.txt\ndeleted file mode 100644\n"
       "--- a/\xC3\xA9t\xC3\xA9.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-y\n"},
      {"binary before", ChangeKind::Changed, u"b.bin", std::string("a\0b", 3), "ab", ""},
      {"binary added", ChangeKind::Added, u"b.bin", "", std::string("\0", 1), ""},
      {"nothing changed", ChangeKind::Changed, u"same.pb", "x\n", "x\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing std::string values makes a mismatch print both patches in full.
    EXPECT_EQ(FilePatch(c.kind, c.path, c.before, c.after), c.expected);
  }
}

}  // namespace
