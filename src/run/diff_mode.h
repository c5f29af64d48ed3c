// /diff [A [B]]: what changed between two backups of the project, or between one and the tree.
#pragma once

#include "run/outcome.h"
#include "run/settings.h"

/// Writes one line per changed file, sorted by path, from archive A (by
/// default the newest) to archive B or to the tree as a backup would take it;
/// with /patch each changed text file's line is followed by its unified diff.
Outcome RunDiffMode(const RunSettings& settings);
