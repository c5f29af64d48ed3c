// What the Windows file services' sources share: the system's path form, find data, files.
#pragma once

#include <windows.h>

#include <string>

#include "platform/files.h"

namespace platform {

struct File {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace win32 {

/// A path as the system takes it: as it is where that is safe; a longer one,
/// or one with a name that path parsing would change, in the long-path form,
/// which also lifts the length limit, so that deep trees are read whole.
std::u16string SystemPath(const std::u16string& path);

/// The attributes of the file or folder at a path; INVALID_FILE_ATTRIBUTES
/// when it cannot be looked at (GetLastError says why).
DWORD Attributes(const std::u16string& path);

/// An entry as a find-first or find-next lookup reports it.
FoundEntry FromFindData(const WIN32_FIND_DATAW& data);

/// Opens a file and keeps it only when it is one on a disk (not a console,
/// a pipe or a device such as NUL); null otherwise.
File* OpenDiskFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags);

}  // namespace win32
}  // namespace platform
