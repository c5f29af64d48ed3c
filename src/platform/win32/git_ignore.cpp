// What git would ignore in a folder tree: libgit2 over Windows paths, where the build has it.
#include "platform/git_ignore.h"

#if QUILLFORT_HAVE_LIBGIT2

#include <git2.h>
#include <windows.h>

#include <string>

#include "platform/text_rules.h"
#include "platform/win32/wide_text.h"

namespace platform {

struct GitIgnoreRules {
  git_repository* repository = nullptr;
  std::string prefix;      // the folder's path below the work tree, with '/' (or empty)
  std::u16string scratch;  // the scratch repository's folder, when one was made
};

namespace {

// libgit2 takes UTF-8 paths with either separator; '/' is its own.
std::string GitPath(const std::u16string& path) {
  std::string bytes = Utf8FromText(path);
  for (char& c : bytes)
    if (c == '\\') c = '/';
  return bytes;
}

std::u16string FullPathOf(const std::u16string& path) {
  wchar_t buffer[32768];
  const DWORD length = GetFullPathNameW(win32::Wide(path), 32768, buffer, nullptr);
  if (length == 0 || length >= 32768) return std::u16string();
  return win32::FromWide(buffer, length);
}

// The scratch repository goes whole; it holds no links.
void RemoveTree(const std::u16string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(win32::Wide(folder + u"\\*"), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = win32::FromWide(found.cFileName);
      if (name == u"." || name == u"..") continue;
      const std::u16string path = folder + u"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(win32::Wide(path), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(win32::Wide(path));
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(win32::Wide(folder));
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (FoldAscii(static_cast<char16_t>(static_cast<unsigned char>(text[i]))) !=
        FoldAscii(static_cast<char16_t>(static_cast<unsigned char>(prefix[i]))))
      return false;
  return true;
}

// The folder's place inside a work tree that holds it.
bool OpenEnclosing(const std::string& folder, GitIgnoreRules& rules) {
  git_repository* repository = nullptr;
  if (git_repository_open_ext(&repository, folder.c_str(), 0, nullptr) != 0) return false;
  const char* workdir = git_repository_workdir(repository);
  std::string top = workdir != nullptr ? workdir : "";
  if (!top.empty() && top.back() != '/') top += '/';
  const std::string inside = folder + '/';
  if (top.empty() || !StartsWithNoCase(inside, top)) {
    git_repository_free(repository);
    return false;
  }
  rules.repository = repository;
  rules.prefix = inside.substr(top.size());
  return true;
}

// A repository of its own in the temporary folder whose work tree is set,
// in memory only, to the folder, so that nothing is written into it.
bool OpenScratch(const std::string& folder, GitIgnoreRules& rules) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return false;
  const std::u16string base = win32::FromWide(temp, length);
  for (unsigned attempt = 0; attempt < 100 && rules.scratch.empty(); ++attempt) {
    const std::string suffix = std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-" + std::to_string(attempt);
    const std::u16string candidate =
        base + u"quillfort-git-" + std::u16string(suffix.begin(), suffix.end());
    if (CreateDirectoryW(win32::Wide(candidate), nullptr)) rules.scratch = candidate;
  }
  if (rules.scratch.empty()) return false;
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_NO_REINIT;
  git_repository* repository = nullptr;
  if (git_repository_init_ext(&repository, GitPath(rules.scratch).c_str(), &options) != 0)
    return false;
  if (git_repository_set_workdir(repository, folder.c_str(), 0) != 0) {
    git_repository_free(repository);
    return false;
  }
  rules.repository = repository;
  return true;
}

}  // namespace

GitIgnoreStatus OpenGitIgnore(const std::u16string& folder, GitIgnoreRules*& rules) {
  rules = nullptr;
  std::u16string full = FullPathOf(folder);
  while (full.size() > 3 && (full.back() == u'\\' || full.back() == u'/')) full.pop_back();
  if (full.empty()) return GitIgnoreStatus::Failed;
  std::string path = GitPath(full);
  if (!path.empty() && path.back() == '/') path.pop_back();  // a drive's root
  git_libgit2_init();
  // Only ignore rules are read: nothing of the repository runs, so whose it
  // is does not matter.
  git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  auto* opened = new GitIgnoreRules;
  if (!OpenEnclosing(path, *opened) && !OpenScratch(path, *opened)) {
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
  if (git_ignore_path_is_ignored(&ignored, rules->repository, path.c_str()) != 0) return false;
  return ignored == 1;
}

void CloseGitIgnore(GitIgnoreRules* rules) {
  if (rules == nullptr) return;
  if (rules->repository != nullptr) git_repository_free(rules->repository);
  if (!rules->scratch.empty()) RemoveTree(rules->scratch);
  delete rules;
  git_libgit2_shutdown();
}

}  // namespace platform

#else

namespace platform {

// Built without libgit2 (scripts/build_win_libgit2.sh makes one): the switch
// says so rather than taking files git would leave out.
GitIgnoreStatus OpenGitIgnore(const std::u16string&, GitIgnoreRules*& rules) {
  rules = nullptr;
  return GitIgnoreStatus::Unavailable;
}

bool IsGitIgnored(GitIgnoreRules*, const std::u16string&, bool) { return false; }

void CloseGitIgnore(GitIgnoreRules*) {}

}  // namespace platform

#endif
