// libgit2 and its paths on POSIX: the library loaded by its file name, real paths, mkdtemp.
// Linux only: libgit2 is loaded as QUILLFORT_LIBGIT2_SONAME.
//
// It is not linked: it and the libraries it pulls in (Kerberos, TLS, SSH)
// would cost every run their loading, and only /gitignore runs use it.
#include "platform/git_library.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/posix/native_text.h"
#include "platform/posix/shared_library.h"

namespace platform {
namespace {

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

void* OpenGitLibrary() { return posix::OpenSharedLibrary(QUILLFORT_LIBGIT2_SONAME); }

void* GitLibraryFunction(void* library, const char* name) { return dlsym(library, name); }

void CloseGitLibrary(void* library) { posix::CloseSharedLibrary(library); }

std::string GitPath(const std::u16string& path) { return posix::NativePath(path); }

std::string GitFolder(const std::string& gitPath) {
  char* real = realpath(gitPath.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string folder(real);
  free(real);
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string MakeGitScratchFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string scratch =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillfort-git.XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr) return std::string();
  return scratch;
}

void RemoveGitScratchFolder(const std::string& folder) {
  // Depth first and physical: the folder goes whole, and no link is followed.
  nftw(folder.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace platform
