// Reading a project's backup series back: /history of a path, /diff between versions, /restore of
// files from an archive.
#pragma once

#include <string>

#include "run/run_driver.h"
#include "run/source_selection.h"

/// True when the switches ask for one of /history, /diff or /restore.
bool IsVersionCommand(const RunSettings& settings);

/// Runs the one that was asked for (the first of /history, /diff, /restore)
/// on the project of /p and its series, writes its lines to standard output
/// and ends the process: exit code 0 on success, 1 when it failed, 2 when the
/// command line was wrong; each failure is one line on standard error,
/// `quillfort: SUBJECT: MESSAGE`.
/// `selection` is what /ext, /x, /xf and /gitignore take of the tree, so that
/// the tree is compared as a backup would take it.
[[noreturn]] void RunVersionCommand(const RunSettings& settings, const SourceSelection* selection);
