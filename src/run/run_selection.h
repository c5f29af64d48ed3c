// The run's selection: which files its backups and comparisons take, built once from the switches
// (/all, /ext, /x, /xf, /gitignore), holding git's rules open while it lives.
#pragma once

#include "run/outcome.h"
#include "run/project.h"
#include "run/settings.h"
#include "run/source_selection.h"

namespace platform {
struct GitIgnoreRules;
}

/// The selection's rules, and git's rules behind them while /gitignore is in
/// use: they are closed (and a scratch repository they made removed) when the
/// selection goes.
class RunSelection {
 public:
  RunSelection() = default;
  ~RunSelection();
  RunSelection(const RunSelection&) = delete;
  RunSelection& operator=(const RunSelection&) = delete;

  /// What decides, for the collection and the watch, whether a file is taken.
  const SourceSelection& Rules() const { return rules_; }

 private:
  friend Outcome ReadSelection(const RunSettings& settings, bool fileMode, RunSelection& selection);
  friend Outcome OpenGitRules(const RunSettings& settings, const Project& project,
                              RunSelection& selection);
  SourceSelection rules_;
  platform::GitIgnoreRules* git_ = nullptr;
};

/// Reads the values of /all, /ext, /x and /xf (the files of /xf included)
/// into `selection`, for a project or (`fileMode`) one file. A bad or missing
/// value is a failure of the command line, found before anything is written.
Outcome ReadSelection(const RunSettings& settings, bool fileMode, RunSelection& selection);

/// Opens git's rules for the project folder when /gitignore asks for them
/// (never in file mode). A failure when this build has no git library (of
/// the command line) or the rules cannot be read (exit code 1).
Outcome OpenGitRules(const RunSettings& settings, const Project& project, RunSelection& selection);

/// Both, for a run whose project is resolved: the one way a run's selection
/// is built.
Outcome BuildSelection(const RunSettings& settings, const Project& project,
                       RunSelection& selection);
