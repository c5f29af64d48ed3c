// Loading an optional library at run time: the one way GTK, libedit and ALSA are loaded.
// Linux only: libraries are named by their .so.N file names.
//
// None is linked, so that the program starts and backs up on a machine
// without them and a silent run never pays for loading them. Each user keeps
// a table of function pointers that is filled whole or not at all.
#pragma once

#include <dlfcn.h>

namespace platform::posix {

/// Opens a library by its file name (such as "libasound.so.2"), with every
/// symbol bound at once and none made visible to others; null when missing.
inline void* OpenSharedLibrary(const char* fileName) {
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

/// Points `function` at the library's symbol `name`; false when it has none.
template <typename Function>
bool ResolveFunction(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

/// Closes a library none of whose functions is used any more.
inline void CloseSharedLibrary(void* library) { dlclose(library); }

}  // namespace platform::posix
