// /history PATH: the backups of the project's series in which a file or folder changed.
#pragma once

#include "run/outcome.h"
#include "run/settings.h"

/// Writes one line per archive, oldest first, in which the content of
/// /history's path changed: for a file how, for a folder the counts of its
/// files added, changed and removed. An archive that cannot be read is named
/// on standard error and skipped.
Outcome RunHistoryMode(const RunSettings& settings);
