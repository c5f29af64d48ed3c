// Collecting the source files of a project tree, depth first.
#pragma once

#include <string>

#include "archive/source_list.h"

/// The list grows by this many slots at a time during a collection.
constexpr int kSourceListStep = 2048;

/// Appends every file below `folder` whose extension passes the filter
/// ("pb|pbi" style; empty takes every file), leaving out the excluded folders
/// (full paths joined by "|"). depthLimit -1 means no limit. Returns the
/// number of files collected. One walk of the tree, which shares nothing with
/// another collection.
int CollectSources(const Text& folder, SourceList& sourceList, const Text& extensionFilter,
                   int depthLimit, const Text& excludedFolders);
