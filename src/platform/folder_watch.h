// Watching a folder tree for changes: the system's notifications, or polling where they run out.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

/// One watch over a folder tree; what it holds is the back end's.
struct FolderWatch;

/// True for a folder below the watched one (a full path of the layer's form)
/// whose changes are of no interest; it is not watched, nor anything in it.
using LeftOutFolder = std::function<bool(const std::u16string& folder)>;

/// Starts watching `folder` and every folder below it but those `leftOut`
/// names; folders made later are watched as they appear. Folders reached
/// through symbolic links are not watched. Where the system's notifications
/// cannot cover the tree (on Linux, the limit of inotify watches), the tree
/// is polled instead (IsPollingFolderWatch). Null when the folder cannot be
/// watched at all.
FolderWatch* StartFolderWatch(const std::u16string& folder, const LeftOutFolder& leftOut);

/// One change the system reported: the changed entry's own name and whether
/// it is a folder.
struct FolderChange {
  std::u16string name;
  bool isFolder = false;
};

enum class WatchWait {
  Changed,      // something changed; `changes` says what, or is empty when that is unknown
  TimedOut,     // nothing changed for the time given
  Interrupted,  // InterruptFolderWatch was called
  FolderGone,   // the watched folder itself was removed or moved away
};

/// Waits up to `milliseconds` (-1: as long as it takes) for changes below the
/// folder and appends them to `changes`. Changes that come while no one waits
/// are kept for the next wait, so none is lost between two waits.
WatchWait WaitForChange(FolderWatch* watch, int milliseconds, std::vector<FolderChange>& changes);

/// True once the watch polls the tree (from its start, or since a new folder
/// reached the system's limit).
bool IsPollingFolderWatch(const FolderWatch* watch);

/// Makes the wait under way, or the next one, return Interrupted. Safe to call
/// from any thread, a console handler's included.
void InterruptFolderWatch(FolderWatch* watch);

/// Ends the watch and frees it; null is ignored.
void StopFolderWatch(FolderWatch* watch);

}  // namespace platform
