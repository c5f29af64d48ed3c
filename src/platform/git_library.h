// What the git ignore rules need from a back end: libgit2, and the system's paths in its form.
//
// The rules' policy is written once, in platform/git_ignore.cpp; a back end
// says only how the library is reached and how the system spells, resolves
// and makes the paths it is given.
#pragma once

#include <string>

namespace platform {

/// Opens libgit2 as this build reaches it; null when it is not there. The
/// caller keeps it open to the end of the process.
void* OpenGitLibrary();

/// The address of the library's function `name`; null when it has none.
void* GitLibraryFunction(void* library, const char* name);

/// Closes a library none of whose functions is in use.
void CloseGitLibrary(void* library);

/// A path of the layer's form as libgit2 takes it: '/' between the names,
/// each name in UTF-8 (on POSIX the name's own bytes).
std::string GitPath(const std::u16string& path);

/// The absolute path of the folder at `gitPath` (libgit2's form), ending in
/// '/', with links resolved where the system has them; empty when it cannot
/// be had.
std::string GitFolder(const std::string& gitPath);

/// A new empty folder of this process in the system's temporary folder, in
/// libgit2's form; empty when none could be made.
std::string MakeGitScratchFolder();

/// Removes a folder from MakeGitScratchFolder with all it holds, following
/// no link.
void RemoveGitScratchFolder(const std::string& folder);

}  // namespace platform
