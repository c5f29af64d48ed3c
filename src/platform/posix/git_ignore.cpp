// What git would ignore in a folder tree: libgit2 over POSIX paths.
// Linux only: libgit2 is loaded by its file name, QUILLFORT_LIBGIT2_SONAME.
//
// It is not linked: it and the libraries it pulls in (Kerberos, TLS, SSH)
// would cost every run their loading, and only /gitignore runs use it.
#include "platform/git_ignore.h"

#include <ftw.h>
#include <git2.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/posix/native_text.h"
#include "platform/posix/shared_library.h"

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

// Loaded on first use and kept to the end of the process; null when the
// library is not installed.
const GitFunctions* Git() {
  static const GitFunctions* const loaded = []() -> const GitFunctions* {
    void* library = posix::OpenSharedLibrary(QUILLFORT_LIBGIT2_SONAME);
    if (library == nullptr) return nullptr;
    static GitFunctions git{};
    using posix::ResolveFunction;
    if (ResolveFunction(library, "git_libgit2_init", git.libgit2_init) &&
        ResolveFunction(library, "git_libgit2_opts", git.libgit2_opts) &&
        ResolveFunction(library, "git_libgit2_shutdown", git.libgit2_shutdown) &&
        ResolveFunction(library, "git_repository_open_ext", git.repository_open_ext) &&
        ResolveFunction(library, "git_repository_init_ext", git.repository_init_ext) &&
        ResolveFunction(library, "git_repository_set_workdir", git.repository_set_workdir) &&
        ResolveFunction(library, "git_repository_workdir", git.repository_workdir) &&
        ResolveFunction(library, "git_repository_free", git.repository_free) &&
        ResolveFunction(library, "git_ignore_path_is_ignored", git.ignore_path_is_ignored))
      return &git;
    posix::CloseSharedLibrary(library);
    return nullptr;
  }();
  return loaded;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// The scratch repository goes whole, without following any link.
void RemoveTree(const std::string& folder) {
  if (!folder.empty()) nftw(folder.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result(real);
  free(real);
  return result;
}

// The folder's place inside a work tree that holds it: the repository is
// kept and the prefix set. False when the folder is in no work tree.
bool OpenEnclosing(const std::string& folder, GitIgnoreRules& rules) {
  git_repository* repository = nullptr;
  if (Git()->repository_open_ext(&repository, folder.c_str(), 0, nullptr) != 0) return false;
  const char* workdir = Git()->repository_workdir(repository);
  std::string top = workdir != nullptr ? RealPath(workdir) : std::string();
  if (top.empty()) {
    Git()->repository_free(repository);
    return false;
  }
  if (top.back() != '/') top += '/';
  const std::string inside = folder == "/" ? folder : folder + '/';
  if (inside.compare(0, top.size(), top) != 0) {
    Git()->repository_free(repository);
    return false;
  }
  rules.repository = repository;
  rules.prefix = inside.substr(top.size());
  return true;
}

// A repository of its own in the temporary folder whose work tree is set,
// in memory only, to the folder: the tree's .gitignore files then apply as
// in a work tree, and no file is written into it.
bool OpenScratch(const std::string& folder, GitIgnoreRules& rules) {
  const char* tmp = getenv("TMPDIR");
  std::string scratch =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillfort-git.XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr) return false;
  rules.scratch = scratch;
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_NO_REINIT;
  git_repository* repository = nullptr;
  if (Git()->repository_init_ext(&repository, scratch.c_str(), &options) != 0) return false;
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
  const std::string real = RealPath(posix::NativePath(folder));
  if (real.empty()) return GitIgnoreStatus::Failed;
  Git()->libgit2_init();
  // Only ignore rules are read: nothing of the repository runs, so whose it
  // is does not matter.
  Git()->libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  auto* opened = new GitIgnoreRules;
  if (!OpenEnclosing(real, *opened) && !OpenScratch(real, *opened)) {
    CloseGitIgnore(opened);
    return GitIgnoreStatus::Failed;
  }
  rules = opened;
  return GitIgnoreStatus::Ready;
}

bool IsGitIgnored(GitIgnoreRules* rules, const std::u16string& relativePath, bool isFolder) {
  if (rules == nullptr) return false;
  std::string path = rules->prefix + posix::NativePath(relativePath);
  // A trailing slash makes git's folders-only patterns apply.
  if (isFolder) path += '/';
  int ignored = 0;
  if (Git()->ignore_path_is_ignored(&ignored, rules->repository, path.c_str()) != 0) return false;
  return ignored == 1;
}

void CloseGitIgnore(GitIgnoreRules* rules) {
  if (rules == nullptr) return;
  if (rules->repository != nullptr) Git()->repository_free(rules->repository);
  RemoveTree(rules->scratch);
  delete rules;
  Git()->libgit2_shutdown();
}

}  // namespace platform
