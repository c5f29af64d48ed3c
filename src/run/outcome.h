// What a run came to: success, or a failure with what to say and the exit code it ends with.
#pragma once

#include <string>

using Text = std::u16string;

/// The exit codes a run ends with when it speaks in one line (with /batch,
/// /watch or a reading-back switch); a run that shows the report ends with 0.
enum ExitCode {
  kExitDone = 0,         // done: archive written, nothing changed, lines written
  kExitFailed = 1,       // it failed; nothing half-written is left
  kExitCommandLine = 2,  // the command line is wrong
  kExitLockWait = 3,     // another instance kept the lock past the wait
};

/// What a mode or a step came to: success (exit code kExitDone), or a failure
/// to show: its subject (empty for none), its message and its exit code.
/// `subjectIsPath` says that the subject names a file or folder, shown in the
/// platform's own form.
struct Outcome {
  int exitCode = kExitDone;
  Text subject;
  Text message;
  bool subjectIsPath = false;

  /// True for success, which says nothing.
  bool Succeeded() const { return exitCode == kExitDone; }
};

/// A failure whose subject is no path (an argument, an archive's name) or none.
Outcome Failure(int exitCode, const Text& subject, const Text& message);

/// A failure whose subject is a path of the layer.
Outcome PathFailure(int exitCode, const Text& path, const Text& message);

/// The one line a failure is said in: "quillfort: SUBJECT: MESSAGE", or
/// "quillfort: MESSAGE" without a subject.
Text FailureLine(const Outcome& failure);
