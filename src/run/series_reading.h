// What /history, /diff and /restore share: the project they read, its series' archives by the names
// a user gives them, and paths of the project as typed.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_versions.h"
#include "run/outcome.h"
#include "run/project.h"
#include "run/run_selection.h"
#include "run/settings.h"

/// What is said of an archive that cannot be read.
extern const Text kUnreadableArchive;

/// Everything a reading-back mode checks before it reads, in the order the
/// faults are reported: the selection's values (so that the tree is taken as
/// a backup would take it), that /p names a project, its folder, git's rules.
Outcome PrepareReading(const RunSettings& settings, Project& project, RunSelection& selection);

/// The names of the series' archives, oldest first; a failure when the
/// series has none.
Outcome ReadSeriesNames(const Project& project, std::vector<Text>& names);

/// The archive of `names` that the user named `wanted`: by its name, its name
/// without ".zip", or its stamp alone; a path to it counts by its name. A
/// failure of the command line when none or more than one is named so.
Outcome FindArchive(const std::vector<Text>& names, const Text& wanted, Text& found);

/// A typed path (relative to the project, or absolute) as a path below the
/// project folder with the layer's separators; empty for the project itself.
/// A failure of the command line for a path outside the project.
Outcome ProjectRelative(const Project& project, const Text& typed, Text& relative);

/// What the series' archive `name` holds; a failure when it cannot be read.
Outcome ReadVersionOf(const Project& project, const Text& name, Version& version);
