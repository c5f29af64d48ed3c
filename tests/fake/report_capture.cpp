// The report for test programs: linked in place of the console report, it
// records the report and unwinds to the test (see report_capture.h).
#include "fake/report_capture.h"

#include "ui/error_console.h"

void ReportErrorAndExit(const Text& subject, const Text& message) {
  throw RunEnded{CapturedReport{subject, message}};
}
