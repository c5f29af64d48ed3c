// Fuzz target: reading archive file names (final and partial), and the /keep value.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "archive/archive_name.h"
#include "run/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text input = fuzz::TextFromBytes(data, size);

  // A name read as the program's is exactly its parts put together again.
  ArchiveName parsed;
  if (ParseArchiveName(input, parsed)) {
    FUZZ_CHECK(IsRealStamp(parsed.stamp));
    FUZZ_CHECK(parsed.modeTag == u" [PJ]" || parsed.modeTag == u" [SS]" ||
               parsed.modeTag == u" [PJ] [A]" || parsed.modeTag == u" [SS] [A]");
    FUZZ_CHECK(FormatArchiveName(parsed) == input);
    FUZZ_CHECK(SanitizeLabel(parsed.label) == parsed.label);
    ArchiveName partial;
    FUZZ_CHECK(ParsePartialArchiveName(PartialArchiveName(input), partial));
    FUZZ_CHECK(FormatArchiveName(partial) == input);
  }

  // A count is in range and comes with no message; anything else has one.
  Text message;
  const int count = ParseSwitchNumber(input, 1, 9999, u"/keep", message);
  FUZZ_CHECK(count == -1 || (count >= 1 && count <= 9999));
  FUZZ_CHECK((count == -1) != message.empty());
  if (count > 0) {
    for (char16_t unit : input) FUZZ_CHECK(unit >= u'0' && unit <= u'9');
  }
  return 0;
}
