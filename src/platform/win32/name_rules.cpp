// The file system's rules for names on Windows: the system's path parsing, case ignored.
#include "platform/name_rules.h"

#include "platform/text_rules.h"

namespace platform {

// A typed path means what the system makes of it: "Game." is the folder
// Game, as the system's own calls find it. Names that really end in a dot or
// a space come only from listings, and those are opened in the long-path form.
std::u16string PathFromTyped(const std::u16string& typed) { return WindowsParsedPath(typed); }

std::u16string PlainName(const std::u16string& name) { return name; }

bool IsRootFolder(const std::u16string&) { return false; }

bool NamesIgnoreCase() { return true; }

}  // namespace platform
