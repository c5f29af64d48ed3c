// The file system's rules for names, pure text: typed paths, names as read, the root, case.
//
// Each back end has its own rules but no I/O in them, so that whatever stands
// in for the file services (the tests' in-memory tree) links the very rules
// of the back end it imitates instead of copying them.
#pragma once

#include <string>

namespace platform {

/// A path as typed (the value of a switch) in the layer's path form. On
/// POSIX only the slash separates, and each name between slashes is mapped
/// as a listing maps a name read from the file system: a `\`, `:` or `|`
/// typed there is a character of that name, not a separator, drive colon or
/// bar. On Windows the text as the system's path parsing reads it
/// (WindowsParsedPath): `C:\Work\Game.` is the folder `C:\Work\Game`.
std::u16string PathFromTyped(const std::u16string& typed);

/// A name in the layer's form as a person reads and types it: on POSIX each
/// mapped character as itself again. On Windows the text itself.
std::u16string PlainName(const std::u16string& name);

/// True for a path that names the file system's one root, which normalising
/// a path would leave empty: on POSIX a text made of separators only.
/// Windows has a root per drive, named by the drive rules, and answers false.
bool IsRootFolder(const std::u16string& path);

/// True where the file system takes two names that differ only in letter
/// case for one (Windows, where `_Backups` names the folder `_backups`),
/// false where they are two names (POSIX).
bool NamesIgnoreCase();

}  // namespace platform
