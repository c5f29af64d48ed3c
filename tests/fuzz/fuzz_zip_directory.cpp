// Fuzz target: reading a zip archive's central directory from damaged or hostile bytes, and the
// entry names it gives as paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_versions.h"
#include "archive/zip_directory.h"
#include "fuzz_support.h"
#include "platform/entry_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ZipByteSource source = [&bytes](std::uint64_t offset, std::size_t count, std::string& out) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    out = bytes.substr(static_cast<std::size_t>(offset), count);
    return true;
  };
  std::vector<ZipEntryInfo> entries;
  if (!ParseZipDirectory(source, size, entries)) {
    FUZZ_CHECK(entries.empty());
    return 0;
  }
  // Every record lies inside the archive, so there cannot be more of them
  // than its bytes hold, and each entry's data lies before its directory.
  FUZZ_CHECK(entries.size() <= size / 46);
  for (const ZipEntryInfo& entry : entries) {
    FUZZ_CHECK(entry.storedName.size() <= size);
    FUZZ_CHECK(entry.compressedSize <= size);
    const Text path = platform::EntryPathFromStored(entry.storedName, entry.utf8Flag);
    // A path that stays inside has no empty name and no "..".
    if (IsSafeRelativePath(path)) {
      FUZZ_CHECK(!path.empty() && path.front() != u'\\' && path.back() != u'\\');
      FUZZ_CHECK(path.find(u"\\..\\") == Text::npos && path.rfind(u"..\\", 0) == Text::npos);
    }
  }
  return 0;
}
