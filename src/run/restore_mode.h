// /restore ARCHIVE PATH...: files or folders of a backup written back into the project or
// elsewhere.
#pragma once

#include "run/outcome.h"
#include "run/settings.h"

/// Writes the files at or below the paths from the archive back into the
/// project (or /into's folder), every one checked before any is written;
/// with /force the project's files it replaces are kept first in a new
/// backup of the series. One line per file restored.
Outcome RunRestoreMode(const RunSettings& settings);
