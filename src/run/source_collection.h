// Collecting the source files of a project tree, depth first.
#pragma once

#include <string>

#include "archive/source_list.h"
#include "run/source_selection.h"

/// The list grows by this many slots at a time during a collection.
constexpr int kSourceListStep = 2048;

/// Appends every file below `folder` that `selection` takes, leaving out the
/// excluded folders (full paths joined by "|", see IsExcludedFolder) at any
/// depth; what the selection leaves out is neither taken nor, for a folder,
/// listed at all. Returns the number of files collected. One walk of the
/// tree, which shares nothing with another collection.
int CollectSources(const Text& folder, SourceList& sourceList, const Text& excludedFolders,
                   const SourceSelection& selection);

/// The excluded folders as IsExcludedFolder looks them up: followed by "|",
/// or empty for none.
Text ExcludedFolderLookup(const Text& excludedFolders);

/// True when the folder at the full path `folder` is one of the excluded
/// ones (`excludedLookup` is ExcludedFolderLookup's), its names compared as
/// the system compares names.
bool IsExcludedFolder(const Text& excludedLookup, const Text& folder);
