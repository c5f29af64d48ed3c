// Fuzz target: the names under which collected files are stored in the archive.
#include <cstddef>
#include <cstdint>

#include "archive/archive_writer.h"
#include "fuzz_support.h"
#include "platform/entry_names.h"
#include "platform/text_rules.h"

namespace {

Text WithoutColons(const Text& text) {
  Text result;
  for (char16_t c : text)
    if (c != u':') result += c;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Parts parts(data, size);
  const Text fullPath = parts.NextText();
  const Text baseFolder = parts.NextText();
  const Text name = MakeEntryName(fullPath, baseFolder);

  FUZZ_CHECK(name.size() <= fullPath.size());
  FUZZ_CHECK(name.find(u':') == Text::npos);
  // The base goes only from the front, and only whole.
  if (!baseFolder.empty() && platform::StartsWithFoldedAscii(fullPath, baseFolder)) {
    FUZZ_CHECK(name == WithoutColons(fullPath.substr(baseFolder.size())));
  } else {
    FUZZ_CHECK(name == WithoutColons(fullPath));
  }
  // What reaches the archive has '/' between folders and never a backslash in
  // its usual form; it is well-formed UTF-8 unless the name holds bytes that
  // were not text, which are stored as they are. Only a name that holds a
  // backslash of its own has an exact form that differs.
  const std::string usual = platform::ArchiveNameBytes(name, platform::EntryNameForm::Usual);
  const std::string exact = platform::ArchiveNameBytes(name, platform::EntryNameForm::Exact);
  FUZZ_CHECK(usual.find('\\') == std::string::npos);
  bool strayBytes = false;
  for (char16_t c : name) strayBytes = strayBytes || (c >= 0xDC80 && c <= 0xDCFF);
  if (!strayBytes) FUZZ_CHECK(fuzz::IsValidUtf8(usual));
  FUZZ_CHECK((usual != exact) == (name.find(u'\uF05C') != Text::npos));
  return 0;
}
