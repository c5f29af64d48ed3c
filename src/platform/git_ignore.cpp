// What git would ignore in a folder tree: the one policy over libgit2, for both back ends.
//
// Where the folder lies in a git work tree, that repository's rules apply;
// elsewhere a scratch repository in the temporary folder lends the tree its
// .gitignore files without a file being written into the tree. The back
// ends (platform/git_library.h) reach the library and the system's paths.
#include "platform/git_ignore.h"

#include <git2.h>

#include <string>

#include "platform/git_library.h"
#include "platform/name_rules.h"
#include "platform/text_rules.h"

namespace platform {

struct GitIgnoreRules {
  git_repository* repository = nullptr;
  std::string prefix;   // the folder's path below the work tree, with '/' (or empty)
  std::string scratch;  // the scratch repository's folder, when one was made
};

namespace {

// The functions of libgit2 this file calls, filled whole or not at all.
struct GitFunctions {
  decltype(&git_libgit2_init) libgit2_init;
  decltype(&git_libgit2_opts) libgit2_opts;
  decltype(&git_libgit2_shutdown) libgit2_shutdown;
  decltype(&git_repository_open_ext) repository_open_ext;
  decltype(&git_repository_init_ext) repository_init_ext;
  decltype(&git_repository_set_workdir) repository_set_workdir;
  decltype(&git_repository_workdir) repository_workdir;
  decltype(&git_repository_free) repository_free;
  decltype(&git_ignore_path_is_ignored) ignore_path_is_ignored;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(GitLibraryFunction(library, name));
  return function != nullptr;
}

// Loaded on first use and kept to the end of the process; null when the
// library is not there, so that only /gitignore runs ever load it.
const GitFunctions* Git() {
  static const GitFunctions* const loaded = []() -> const GitFunctions* {
    void* library = OpenGitLibrary();
    if (library == nullptr) return nullptr;
    static GitFunctions git{};
    if (Resolve(library, "git_libgit2_init", git.libgit2_init) &&
        Resolve(library, "git_libgit2_opts", git.libgit2_opts) &&
        Resolve(library, "git_libgit2_shutdown", git.libgit2_shutdown) &&
        Resolve(library, "git_repository_open_ext", git.repository_open_ext) &&
        Resolve(library, "git_repository_init_ext", git.repository_init_ext) &&
        Resolve(library, "git_repository_set_workdir", git.repository_set_workdir) &&
        Resolve(library, "git_repository_workdir", git.repository_workdir) &&
        Resolve(library, "git_repository_free", git.repository_free) &&
        Resolve(library, "git_ignore_path_is_ignored", git.ignore_path_is_ignored))
      return &git;
    CloseGitLibrary(library);
    return nullptr;
  }();
  return loaded;
}

// True when the folder `path` lies at or below the folder `top` (both ending
// in '/'), their names compared as the file system compares them.
bool LiesWithin(const std::string& path, const std::string& top) {
  if (path.size() < top.size()) return false;
  if (!NamesIgnoreCase()) return path.compare(0, top.size(), top) == 0;
  for (std::size_t i = 0; i < top.size(); ++i)
    if (FoldAscii(static_cast<unsigned char>(path[i])) !=
        FoldAscii(static_cast<unsigned char>(top[i])))
      return false;
  return true;
}

// The folder's place inside a work tree that holds it: the repository is
// kept and the prefix set. False when the folder is in no work tree.
bool OpenEnclosing(const std::string& folder, GitIgnoreRules& rules) {
  git_repository* repository = nullptr;
  if (Git()->repository_open_ext(&repository, folder.c_str(), 0, nullptr) != 0) return false;
  const char* workdir = Git()->repository_workdir(repository);
  const std::string top = workdir != nullptr ? GitFolder(workdir) : std::string();
  if (top.empty() || !LiesWithin(folder, top)) {
    Git()->repository_free(repository);
    return false;
  }
  rules.repository = repository;
  rules.prefix = folder.substr(top.size());
  return true;
}

// A repository of its own in the temporary folder whose work tree is set,
// in memory only, to the folder: the tree's .gitignore files then apply as
// in a work tree, and no file is written into it.
bool OpenScratch(const std::string& folder, GitIgnoreRules& rules) {
  rules.scratch = MakeGitScratchFolder();
  if (rules.scratch.empty()) return false;
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_NO_REINIT;
  git_repository* repository = nullptr;
  if (Git()->repository_init_ext(&repository, rules.scratch.c_str(), &options) != 0) return false;
  if (Git()->repository_set_workdir(repository, folder.c_str(), 0) != 0) {
    Git()->repository_free(repository);
    return false;
  }
  rules.repository = repository;
  return true;
}

}  // namespace

GitIgnoreStatus OpenGitIgnore(const std::u16string& folder, GitIgnoreRules*& rules) {
  rules = nullptr;
  if (Git() == nullptr) return GitIgnoreStatus::Unavailable;
  const std::string absolute = GitFolder(GitPath(folder));
  if (absolute.empty()) return GitIgnoreStatus::Failed;
  Git()->libgit2_init();
  // Only ignore rules are read: nothing of the repository runs, so whose it
  // is does not matter.
  Git()->libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  auto* opened = new GitIgnoreRules;
  if (!OpenEnclosing(absolute, *opened) && !OpenScratch(absolute, *opened)) {
    CloseGitIgnore(opened);
    return GitIgnoreStatus::Failed;
  }
  rules = opened;
  return GitIgnoreStatus::Ready;
}

bool IsGitIgnored(GitIgnoreRules* rules, const std::u16string& relativePath, bool isFolder) {
  if (rules == nullptr) return false;
  std::string path = rules->prefix + GitPath(relativePath);
  // A trailing slash makes git's folders-only patterns apply.
  if (isFolder) path += '/';
  int ignored = 0;
  if (Git()->ignore_path_is_ignored(&ignored, rules->repository, path.c_str()) != 0) return false;
  return ignored == 1;
}

void CloseGitIgnore(GitIgnoreRules* rules) {
  if (rules == nullptr) return;
  if (rules->repository != nullptr) Git()->repository_free(rules->repository);
  if (!rules->scratch.empty()) RemoveGitScratchFolder(rules->scratch);
  delete rules;
  Git()->libgit2_shutdown();
}

}  // namespace platform
