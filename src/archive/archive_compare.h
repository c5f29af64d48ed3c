// Reading earlier backups back: whose file an archive holds, and whether it holds exactly the run's
// files.
#pragma once

#include <string>
#include <vector>

#include "archive/source_list.h"
#include "platform/entry_names.h"

using Text = std::u16string;

enum class ArchiveVerdict {
  Same,        // the archive holds exactly what was asked for
  Different,   // it reads as a zip archive and holds something else
  Unreadable,  // it cannot be opened or read whole: damaged, not a zip, no access
};

/// Whether the zip archive at `archivePath` holds one entry only, a file
/// stored under the name that the writer gives `entryName` in `form`. Only
/// the archive's directory is read.
ArchiveVerdict CheckSingleEntry(const Text& archivePath, const Text& entryName,
                                platform::EntryNameForm form = platform::EntryNameForm::Usual);

/// Whether the zip archive at `archivePath` holds exactly sources[1..], each
/// under the name that PackSources gives it (`baseFolder` removed), in any
/// order, with byte-identical contents. The names of all entries (from the
/// archive's directory) are checked before any file is opened; then each
/// file's size, as it is opened, and its content, piece by piece, each entry
/// inflated with buffers of a fixed size, on up to four threads; the
/// comparison stops at the first difference. An entry whose data does not
/// inflate to the size and CRC-32 that the directory gives makes the archive
/// Unreadable. `neighbours` as for SharedEntryNames.
ArchiveVerdict CompareArchiveWithSources(const Text& archivePath, const Text& baseFolder,
                                         const SourceList& sources,
                                         const std::vector<Text>& neighbours = {});
