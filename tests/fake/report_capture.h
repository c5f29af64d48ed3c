// The end of the run in test programs: the report is recorded and control
// goes back to the test instead of the process ending.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "archive/archive_writer.h"
#include "run/path_helpers.h"

/// What the run reported when it ended on an error.
struct CapturedReport {
  Text subject;
  Text message;
};

/// Thrown by the test programs' report; only test code catches it, and no
/// call of the file services lies between the throw and the catch.
struct RunEnded {
  CapturedReport report;
};

/// Runs `body` (a call that may report and end the run); the report it made,
/// or nothing when it returned. What the run's end would drop (open archives,
/// folder scans) is dropped after the report, as the program does.
template <class Body>
std::optional<CapturedReport> RunUntilReport(Body&& body) {
  try {
    std::forward<Body>(body)();
    return std::nullopt;
  } catch (const RunEnded& ended) {
    return ended.report;
  }
}

/// What the end of the run drops; a test calls it after its checks.
inline void EndOfRunCleanup() {
  BackupArchive::CloseAll();
  CloseAllFolderScans();
}
