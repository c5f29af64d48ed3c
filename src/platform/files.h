// File services: lookups, folders, listings, reading and writing files.
//
// Paths above this layer are UTF-16 with the backslash as separator (a slash
// counts too). Names read from the file system may hold characters that such
// a path cannot (separators, drive colons, wildcards) or bytes that are not
// text; the layer maps them into the text losslessly and back, so every name
// it hands out opens again as the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

/// One entry as a lookup or a listing reports it.
struct FoundEntry {
  std::u16string name;       // the entry's own name, without folder
  bool isDirectory = false;  // folders, and links to folders
  std::int64_t size = 0;     // bytes, for files; 0 where a listing does not say
};

/// Looks one path up as a find-first lookup does: the last component may hold
/// the wildcards * and ?, and then the first match counts (in listing order).
/// Only files and folders (and links to them) are found; special files are
/// not, nor on POSIX a dangling link (its target missing). A path that ends in
/// a separator names no entry and is not found.
bool FindPath(const std::u16string& path, FoundEntry& entry);

/// Reads whether a path exists and is a folder, without wildcards.
bool ReadAttributes(const std::u16string& path, bool& isDirectory);

enum class DriveType { Unknown = 0, NoRootDirectory = 1, Fixed = 3 };

/// The type of the drive whose root is given (such as C:\).
DriveType QueryDriveType(const std::u16string& root);

/// Creates exactly one folder. False when it exists already (as anything),
/// when its parent is missing, or when access is denied.
bool MakeFolder(const std::u16string& path);

/// Clears the read-only state of a file (gives it write permission). On POSIX
/// a symbolic link is never followed: false for one, and its target stays as
/// it is.
bool MakeWritable(const std::u16string& path);

/// Deletes a file. A read-only file (no write permission at all) is refused,
/// whoever asks. A symbolic link is removed itself, never its target.
bool RemoveFile(const std::u16string& path);

/// Removes a folder that is empty; false otherwise.
bool RemoveEmptyFolder(const std::u16string& path);

/// Gives the file at `to` the permissions of the file at `from` (on POSIX its
/// mode bits; on Windows its read-only, hidden and system attributes); false
/// when either cannot be looked at or changed.
bool CopyPermissions(const std::u16string& from, const std::u16string& to);

/// True when nothing stands at `path`, or a file that may be replaced (not
/// read-only); false for a read-only file, a folder or anything else.
bool IsReplaceable(const std::u16string& path);

/// Renames a file, replacing a writable one of the target name.
bool RenameFile(const std::u16string& from, const std::u16string& to);

/// Flushes a folder's entries to stable storage.
bool SyncFolder(const std::u16string& folder);

/// A lock on one folder that processes of any user who may list it take in
/// turn (on POSIX flock on the folder itself; on Windows a mutex of the
/// machine named after the folder's volume and file index, so that every
/// path to the folder meets the same one).
struct FolderLock;

/// Takes a folder's lock, waiting at most `waitMilliseconds` while another
/// process holds it. Null when it was not had in time, or the folder cannot
/// be opened. Held until ReleaseFolderLock or any end of the process.
FolderLock* LockFolder(const std::u16string& folder, unsigned int waitMilliseconds);

/// Releases a folder's lock and frees it; null is ignored.
void ReleaseFolderLock(FolderLock* lock);

// Listings. On POSIX a listing hands out "." and ".." first, then the entries
// in the order of their upper-cased names (unit by unit), imitating NTFS;
// Windows hands out the system's own order. Special files (pipes, sockets,
// devices) and, on POSIX, dangling links are not listed; a link is listed as
// what it leads to, one whose target exists but cannot be looked at (a folder
// on the way may not be searched) as a file.
struct Listing;

enum class ListStatus { Opened, NothingMatches, Failed };

/// One walk through a tree of folders: the listings it has open and, on
/// POSIX, the folders it has listed. Each walk has its own; two walks never
/// see each other's listings.
struct Walk;

/// Starts a walk.
Walk* BeginWalk();

/// Ends a walk and frees it; its listings must be closed first.
void EndWalk(Walk* walk);

/// Starts a listing for a search text: a folder, a separator and a pattern
/// (such as *.*), as a step of `walk`, or on its own when `walk` is null. On
/// Opened the first entry is in `first`.
///
/// On POSIX, within one walk a folder that an open listing of the walk lists
/// (a link loop) gives Failed, and so does a folder reached through a
/// symbolic link (the search text's folder is a link) that the walk has
/// listed before, however it was reached then (device and inode compared);
/// real folders are listed again. So links between folders cannot make a
/// walk longer than the tree. Within a walk, a folder on one of the kernel's
/// pseudo file systems (proc, sysfs, devpts, cgroup, debugfs and the like,
/// told by the file system's type) gives Failed too, and a link to a file on
/// one is not listed: they hold the kernel's state, not files to back up.
/// Windows lists what the system lists (a junction loop ends at the
/// path-length limit).
ListStatus OpenListing(const std::u16string& searchText, Listing*& listing, FoundEntry& first,
                       Walk* walk = nullptr);

/// The next entry of an open listing; false at the end.
bool NextListed(Listing* listing, FoundEntry& entry);

/// Ends a listing and frees it.
void CloseListing(Listing* listing);

// Files.
struct File;

/// Opens a regular file for reading, sharing it with writers. Null when it
/// cannot be opened or is not a regular file.
File* OpenForReading(const std::u16string& path);

/// Creates a new file for writing that must not exist yet, marked as being
/// written until it is closed: RemoveAbandonedFile, in any process, leaves it
/// alone (on POSIX an advisory lock, taken before the file gets its name
/// where the file system allows, on Windows the open file itself).
File* CreateNewForWriting(const std::u16string& path);

/// Deletes a regular file that no process is writing through
/// CreateNewForWriting, read-only or not. False, and nothing changed, for one
/// being written, a symbolic link (never followed), anything that is not a
/// regular file, and a file that cannot be opened to learn whether it is in
/// use (on POSIX: one the caller may not read).
bool RemoveAbandonedFile(const std::u16string& path);

/// Closes a file from CreateNewForWriting, written under `from`, and renames
/// it to `to` as RenameFile does; on POSIX it stays marked as being written
/// until it has its new name. False when closing or renaming failed, and then
/// the file is removed.
bool CloseAndRename(File* file, const std::u16string& from, const std::u16string& to);

/// Closes a file from CreateNewForWriting, written under `from`, and gives it
/// the name `to` without ever replacing anything that stands under a name:
/// while the name tried is taken, `nextName` gives the next to try, and an
/// empty one (or none) gives up. On POSIX it stays marked as being written
/// until it has its name. False when closing or naming failed or gave up,
/// and then the file is removed.
bool CloseAndName(File* file, const std::u16string& from, const std::u16string& to,
                  const std::function<std::u16string()>& nextName);

/// Closes a file from CreateNewForWriting, written under `path`, and deletes
/// it, read-only or not; on POSIX it is deleted while still marked, so that
/// another run's new file of the same name is never taken instead.
bool CloseAndRemove(File* file, const std::u16string& path);

/// The size in bytes of an open file, as it is now; -1 on failure.
std::int64_t FileSize(File* file);

/// Reads up to `count` bytes; the number read, 0 at the end and on error.
std::size_t ReadFromFile(File* file, void* buffer, std::size_t count);

/// Moves the position of the next read to `offset` bytes from the start of
/// the file (at or beyond its end too); false for a negative offset or when
/// the system refuses.
bool SeekFile(File* file, std::int64_t offset);

/// Asks the system to start fetching `length` bytes of a file open for
/// reading, from `offset` on, into memory without waiting for them, so that
/// reading them soon after does not wait for the disk. Only a hint: the read
/// position and the content stay as they are and the file stays open to
/// others as before. Returns the number of bytes asked for: at most the part
/// of the range inside the file, 0 when the system was not asked.
std::int64_t HintWillRead(File* file, std::int64_t offset, std::int64_t length);

/// Asks the system to start fetching the first `length` bytes of the file at
/// `path`, as HintWillRead does, without keeping it open: the file is opened
/// at its turn as if it had never been asked for, and whatever happens to it
/// meanwhile shows then. Returns the number of bytes asked for, 0 when the
/// file could not be opened or the system was not asked.
std::int64_t HintWillReadFile(const std::u16string& path, std::int64_t length);

/// Writes all bytes; false when they could not all be written (disk full).
bool WriteToFile(File* file, const void* data, std::size_t count);

/// Flushes an open file's content to stable storage.
bool SyncFile(File* file);

/// Closes a file; false when closing reported a failure.
bool CloseFile(File* file);

/// The full path of a possibly relative path, with "." and ".." segments
/// resolved, in the layer's path form (backslashes). A relative path comes
/// back unchanged when the current folder cannot be read.
std::u16string FullPath(const std::u16string& path);

}  // namespace platform
