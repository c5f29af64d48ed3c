// The report for test programs: linked in place of the console report, it
// records the report and unwinds to the test (see report_capture.h).
#include "fake/report_capture.h"

#include "ui/error_console.h"

void ReportErrorAndExit(const Text& subject, const Text& message) {
  throw RunEnded{CapturedReport{subject, message}};
}

// A run that ends on a failed write leaves libarchive's output state behind:
// freeing a writer in its fatal state skips the filters' and the zip
// format's closing (deflateEnd), and libarchive 3.6's free does not release
// them either. The program ends right after its report, so only the test
// programs' leak check sees it; allocations made inside libarchive and
// zlib are left out of it, ours are still checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libarchive.so\nleak:deflateInit2_\n";
}
