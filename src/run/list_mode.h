// /list: a dry run that shows the entry names a backup would write, and their count and size.
#pragma once

#include "run/outcome.h"
#include "run/settings.h"

/// Checks what a backup would check, then writes each entry name in the
/// archive's order and a line with their count and total size; nothing is
/// cleaned, asked, made or played.
Outcome RunListMode(const RunSettings& settings);
