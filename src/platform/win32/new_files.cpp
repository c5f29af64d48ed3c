// File services on Windows for new files: unshared while written, named without replacing.
#include "platform/files.h"

#include <windows.h>

#include <functional>
#include <string>

#include "platform/win32/files_internal.h"
#include "platform/win32/wide_text.h"

namespace platform {

using win32::Attributes;
using win32::SystemPath;

File* CreateNewForWriting(const std::u16string& path) {
  return win32::OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
}

bool RemoveAbandonedFile(const std::u16string& path) {
  // A file being written is open without delete sharing: the system refuses
  // to delete it. A link (a reparse point) is left alone, as on POSIX.
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return false;
  MakeWritable(path);
  return RemoveFile(path);
}

bool CloseAndRename(File* file, const std::u16string& from, const std::u16string& to) {
  if (file == nullptr) return false;
  // An open file cannot be renamed without delete sharing, which would let
  // it be deleted while written: it is closed first.
  const bool ok = CloseFile(file) && RenameFile(from, to);
  if (!ok) {
    MakeWritable(from);
    RemoveFile(from);
  }
  return ok;
}

bool CloseAndName(File* file, const std::u16string& from, const std::u16string& to,
                  const std::function<std::u16string()>& nextName) {
  if (file == nullptr) return false;
  bool ok = CloseFile(file);
  std::u16string target = to;
  while (ok) {
    // Without MOVEFILE_REPLACE_EXISTING the system never replaces a file.
    if (MoveFileExW(win32::Wide(SystemPath(from)), win32::Wide(SystemPath(target)),
                    MOVEFILE_WRITE_THROUGH) != 0)
      break;
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || !nextName ||
        (target = nextName()).empty())
      ok = false;
  }
  if (!ok) {
    MakeWritable(from);
    RemoveFile(from);
  }
  return ok;
}

bool CloseAndRemove(File* file, const std::u16string& path) {
  if (file == nullptr) return false;
  const bool closed = CloseFile(file);
  MakeWritable(path);
  return RemoveFile(path) && closed;
}

}  // namespace platform
