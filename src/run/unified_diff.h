// A unified diff of two texts, as `diff -u` and `patch` read it, and the patch of one file of a
// project as `git apply` and `patch -p1` read it.
#pragma once

#include <string>

#include "archive/archive_versions.h"

/// True for content that is not shown as text: it holds a NUL byte within
/// its first 8000 bytes (as Git and GNU diff decide).
bool LooksBinary(const std::string& content);

/// The unified diff (three lines of context) that turns `before` into
/// `after`, headed by "--- beforeLabel" and "+++ afterLabel"; a last line
/// without a line end is followed by "\ No newline at end of file". Empty
/// when the two are equal.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel);

/// The patch that turns the project's file at `path` (below the project
/// folder, in the layer's form) from `before` into `after`, as `git apply`
/// and GNU `patch -p1` take it: "diff --git a/PATH b/PATH", then for an added
/// file "new file mode 100644" and a diff from /dev/null, for a removed one
/// "deleted file mode 100644" and a diff to /dev/null (`after`, or `before`,
/// is then not looked at). An empty file added or removed gets the line
/// "index" in place of a diff, which both tools need. PATH has '/' between
/// its names on every build, its names as the system holds them, in UTF-8;
/// where it holds '"', '\' or a control character it is quoted as git quotes
/// it, and where it holds a space its "---" and "+++" lines end in a tab.
/// Empty when a content looks binary, or nothing changed.
std::string FilePatch(ChangeKind kind, const std::u16string& path, const std::string& before,
                      const std::string& after);
