// A backup: the project's files (or the one file) into a new archive of its series.
#pragma once

#include "run/outcome.h"
#include "run/settings.h"

/// One backup with the switches' settings; with /changed and nothing changed
/// it writes "unchanged since NAME" to standard output instead. After a
/// backup without /batch the chime plays.
Outcome RunBackupMode(const RunSettings& settings);
