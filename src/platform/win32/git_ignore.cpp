// What git would ignore in a folder tree: this build has no git library yet.
#include "platform/git_ignore.h"

namespace platform {

GitIgnoreStatus OpenGitIgnore(const std::u16string&, GitIgnoreRules*& rules) {
  rules = nullptr;
  return GitIgnoreStatus::Unavailable;
}

bool IsGitIgnored(GitIgnoreRules*, const std::u16string&, bool) { return false; }

void CloseGitIgnore(GitIgnoreRules*) {}

}  // namespace platform
