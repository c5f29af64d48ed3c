// A unified diff of two texts, as `diff -u` and `patch` read it.
#pragma once

#include <string>

/// True for content that is not shown as text: it holds a NUL byte within
/// its first 8000 bytes (as Git and GNU diff decide).
bool LooksBinary(const std::string& content);

/// The unified diff (three lines of context) that turns `before` into
/// `after`, headed by "--- beforeLabel" and "+++ afterLabel"; a last line
/// without a line end is followed by "\ No newline at end of file". Empty
/// when the two are equal.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel);
