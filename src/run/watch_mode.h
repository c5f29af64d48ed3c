// /watch: one process that backs a project up whenever its tree has changed and settled.
#pragma once

#include "run/outcome.h"
#include "run/settings.h"

/// Checks the command line as /batch does, then watches the project of /p
/// and backs it up (as /batch /changed, one line each) once the tree has been
/// quiet for the settle time after a change that counts, until a console
/// event (Ctrl+C, SIGTERM, the console closed) ends it, or the project
/// folder's going away, which is its failure. Each backup takes the instance
/// lock, waiting up to /wait's time, and lets it go again.
Outcome RunWatchMode(const RunSettings& settings);
