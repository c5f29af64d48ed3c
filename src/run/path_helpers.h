// Text, path and file-system operations that the whole run relies on.
//
// Texts are UTF-16; lengths and positions count code units and positions are
// 1-based. Paths use the backslash; a slash counts as a separator too.
#pragma once

#include <cstdint>
#include <string>

using Text = std::u16string;

namespace platform {
struct Walk;
}

/// What QueryFileKind finds at a path.
enum class FileKind {
  NothingUsable,  // nothing, or nothing that can be backed up
  File,
  Folder,  // a folder or a drive root
};

// Text operations.
std::int64_t TextLength(const Text& text);
/// The last `count` units, or the whole text when it is shorter.
Text RightText(const Text& text, std::int64_t count);
Text ToLowerText(const Text& text);
Text ToUpperText(const Text& text);
/// Replaces every non-overlapping occurrence, left to right. With ignoreCase
/// only the ASCII letters are folded.
Text ReplaceText(const Text& text, const Text& find, const Text& replacement, bool ignoreCase);
/// The text without the run of `ch` at its end.
Text TrimTrailing(const Text& text, char16_t ch);
/// The 1-based position of `pattern` at or after `start`, or 0. With
/// ignoreCase every unit is folded by the per-unit lower-case mapping.
std::int64_t FindText(const Text& text, const Text& pattern, std::int64_t start, bool ignoreCase);

// Path operations.
/// Up to and including the last separator before the first vertical bar.
Text PathPart(const Text& path);
/// What follows the last separator, up to the end or a double quote.
Text FilePart(const Text& path);
/// The units after the last dot of a name, or empty (see the rules inside).
Text ExtensionPart(const Text& name);

// File-system operations.
/// What stands at a path: a file, a folder (or drive root), or nothing usable.
FileKind QueryFileKind(const Text& path);
/// Creates exactly one folder; trailing separators and spaces are ignored.
bool CreateFolder(const Text& path);

/// One open enumeration of a folder's entries.
struct FolderScan;

/// Opens a scan of `folder` for `pattern` ("*.*" when empty) as a step of
/// `walk` (see platform::OpenListing), or on its own when it is null; null
/// when the folder cannot be listed.
FolderScan* OpenFolderScan(const Text& folder, const Text& pattern, platform::Walk* walk = nullptr);
/// Moves to the next entry; false when there are no more.
bool NextEntry(FolderScan* scan);
/// The current entry's own name.
Text EntryName(const FolderScan* scan);
/// What the current entry is: a folder, or a file for anything else;
/// NothingUsable for no open scan.
FileKind EntryKind(const FolderScan* scan);
/// Closes a scan.
void CloseFolderScan(FolderScan* scan);
