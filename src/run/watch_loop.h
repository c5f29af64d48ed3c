// /watch: one process that backs a project up whenever its tree has changed and settled.
#pragma once

#include "run/run_driver.h"

/// Watches the project of `settings` (project mode, already checked as a
/// batch command line) and backs it up, `settleMilliseconds` after the last
/// change, until a console event (Ctrl+C, SIGTERM, the console closed) or the
/// project folder's going away ends it. Each backup takes the instance lock,
/// waiting up to `waitSeconds`, and lets it go again. Returns the exit code.
int WatchProject(const RunSettings& settings, int waitSeconds, int settleMilliseconds);
