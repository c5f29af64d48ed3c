// What a run came to: success, or a failure with what to say and the exit code it ends with.
#include "run/outcome.h"

#include "platform/console.h"

Outcome Failure(int exitCode, const Text& subject, const Text& message) {
  return Outcome{exitCode, subject, message, false};
}

Outcome PathFailure(int exitCode, const Text& path, const Text& message) {
  return Outcome{exitCode, path, message, true};
}

Text FailureLine(const Outcome& failure) {
  Text line = u"quillfort: ";
  if (!failure.subject.empty()) {
    line += failure.subjectIsPath ? platform::ShownPath(failure.subject) : failure.subject;
    line += u": ";
  }
  return line + failure.message;
}
