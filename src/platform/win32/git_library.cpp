// libgit2 and its paths on Windows: the library linked in, full paths, the temporary folder.
#include "platform/git_library.h"

#include <git2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/text_rules.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

// libgit2's paths are UTF-8; the system's calls take wide text.
std::u16string FromGitPath(const std::string& path) {
  // Asks first for the length in UTF-16 units, then converts into a string of exactly that size. A
  // length of zero or less (an empty path, or a failed conversion) gives an empty string, which
  // callers take as failure.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                      reinterpret_cast<wchar_t*>(wide.data()), length);
  return wide;
}

// The scratch repository goes whole; it holds no links.
void RemoveTree(const std::u16string& folder) {
  // Deletes depth-first, so each folder is already empty when RemoveDirectoryW reaches it.
  // Failures are not reported.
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
        // A read-only file would refuse DeleteFileW, so its attributes are cleared first.
        SetFileAttributesW(win32::Wide(path), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(win32::Wide(path));
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(win32::Wide(folder));
}

// The functions the rules call, by the names under which a library would
// export them: this build links libgit2 in.
struct LinkedFunction {
  const char* name;
  void* address;
};

template <typename Function>
LinkedFunction Linked(const char* name, Function function) {
  // Stores a function pointer as void*, so one table can hold functions of different types. A
  // caller must cast the address back to that function's exact type before calling it.
  return LinkedFunction{name, reinterpret_cast<void*>(function)};
}

}  // namespace

// Nothing is loaded, so this returns a non-null address that is the same on every call.
// GitLibraryFunction and CloseGitLibrary ignore the handle.
void* OpenGitLibrary() {
  static int linked;
  return &linked;
}

// Looks up the name with an exact, case-sensitive compare over the nine entries. An unknown name
// gives nullptr, as a failed library lookup would.
void* GitLibraryFunction(void*, const char* name) {
  static const LinkedFunction kFunctions[] = {
      Linked("git_libgit2_init", &git_libgit2_init),
      Linked("git_libgit2_opts", &git_libgit2_opts),
      Linked("git_libgit2_shutdown", &git_libgit2_shutdown),
      Linked("git_repository_open_ext", &git_repository_open_ext),
      Linked("git_repository_init_ext", &git_repository_init_ext),
      Linked("git_repository_set_workdir", &git_repository_set_workdir),
      Linked("git_repository_workdir", &git_repository_workdir),
      Linked("git_repository_free", &git_repository_free),
      Linked("git_ignore_path_is_ignored", &git_ignore_path_is_ignored),
  };
  for (const LinkedFunction& function : kFunctions)
    if (std::strcmp(function.name, name) == 0) return function.address;
  return nullptr;
}

void CloseGitLibrary(void*) {}

std::string GitPath(const std::u16string& path) {
  // libgit2 takes either separator; '/' is its own.
  std::string bytes = Utf8FromText(path);
  for (char& c : bytes)
    if (c == '\\') c = '/';
  return bytes;
}

// Returns an absolute folder in git form that always ends in one '/'. For example, "C:/src/proj\"
// becomes "C:\src\proj" and then "C:/src/proj/", while "C:\" keeps its separator and becomes
// "C:/". A result of 32768 or more means the buffer was too small, and the result is empty.
std::string GitFolder(const std::string& gitPath) {
  const std::u16string path = FromGitPath(gitPath);
  if (path.empty()) return std::string();
  wchar_t buffer[32768];
  const DWORD length = GetFullPathNameW(win32::Wide(path), 32768, buffer, nullptr);
  if (length == 0 || length >= 32768) return std::string();
  std::u16string full = win32::FromWide(buffer, length);
  // A drive's root keeps its one separator.
  while (full.size() > 3 && IsSeparator(full.back())) full.pop_back();
  std::string folder = GitPath(full);
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Each attempt tries a new name built from the process id, the tick count and the attempt number.
// CreateDirectoryW fails when that name already exists, so up to 100 names are tried. A temporary
// path longer than MAX_PATH gives an empty result.
std::string MakeGitScratchFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return std::string();
  const std::u16string base = win32::FromWide(temp, length);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-" + std::to_string(attempt);
    const std::u16string candidate =
        base + u"quillfort-git-" + std::u16string(suffix.begin(), suffix.end());
    if (CreateDirectoryW(win32::Wide(candidate), nullptr)) return GitPath(candidate);
  }
  return std::string();
}

// Turns '/' back into '\' so the folder matches the backslash paths RemoveTree builds. An empty
// conversion removes nothing.
void RemoveGitScratchFolder(const std::string& folder) {
  std::u16string path = FromGitPath(folder);
  for (char16_t& unit : path)
    if (unit == u'/') unit = u'\\';
  if (!path.empty()) RemoveTree(path);
}

}  // namespace platform
