// Collecting the source files of a project tree, depth first.
#pragma once

#include <string>

#include "archive/source_list.h"
#include "run/source_selection.h"

/// The list grows by this many slots at a time during a collection.
constexpr int kSourceListStep = 2048;

/// Appends every file below `folder` whose extension passes the filter
/// ("pb|pbi" style; empty takes every file; a text search, so that an ending
/// of a listed extension passes too, see PassesExtensionFilter), leaving out the excluded folders
/// (full paths joined by "|"), at any depth. Returns the number of files
/// collected. One walk of the tree, which shares nothing with another
/// collection.
///
/// With a `selection`, its extension list (when it has one) takes the
/// filter's place, and what it leaves out is neither taken nor, for a
/// folder, listed at all.
int CollectSources(const Text& folder, SourceList& sourceList, const Text& extensionFilter,
                   const Text& excludedFolders, const SourceSelection* selection = nullptr);

/// The filter as the extension test reads it: the filter followed by "|", or
/// empty for an empty filter (every file).
Text ExtensionFilterLookup(const Text& extensionFilter);

/// The collection's extension test for a file's name (see the comment at its
/// definition); `filterLookup` is ExtensionFilterLookup's.
bool PassesExtensionFilter(const Text& filterLookup, const Text& name);
