// What git would ignore in a folder tree, by git's own rules (through libgit2).
#pragma once

#include <string>

namespace platform {

/// Git's ignore rules for one folder tree, open until closed.
struct GitIgnoreRules;

enum class GitIgnoreStatus {
  Ready,        // the rules are open
  Unavailable,  // this build has no git library
  Failed,       // the rules could not be read
};

/// Opens git's ignore rules for the tree at `folder` (the layer's path form):
/// where the folder lies in a git work tree, that repository's rules (every
/// .gitignore, .git/info/exclude, the user's global excludes file); elsewhere
/// the .gitignore files of the tree and the global excludes file alone, read
/// through a scratch repository in the system's temporary folder, so that
/// nothing is ever written into the tree.
GitIgnoreStatus OpenGitIgnore(const std::u16string& folder, GitIgnoreRules*& rules);

/// True when git ignores the entry at `relativePath` below the folder (the
/// layer's separators), a folder when `isFolder`; an entry below an ignored
/// folder is ignored too. False when git cannot tell.
bool IsGitIgnored(GitIgnoreRules* rules, const std::u16string& relativePath, bool isFolder);

/// Closes the rules and removes the scratch repository, if one was made.
void CloseGitIgnore(GitIgnoreRules* rules);

}  // namespace platform
