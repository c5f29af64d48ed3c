// The file system's rules for names on POSIX: names are bytes, only / separates, case counts.
#include "platform/name_rules.h"

#include <algorithm>

#include "platform/posix/native_text.h"
#include "platform/text_rules.h"

namespace platform {

std::u16string PathFromTyped(const std::u16string& typed) { return posix::PathFromTyped(typed); }

std::u16string PlainName(const std::u16string& name) { return posix::UnmappedText(name); }

bool IsRootFolder(const std::u16string& path) {
  return !path.empty() && std::all_of(path.begin(), path.end(), IsSeparator);
}

bool NamesIgnoreCase() { return false; }

}  // namespace platform
