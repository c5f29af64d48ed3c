// Collecting the source files of a project tree, depth first.
#include "run/source_collection.h"

#include "run/path_helpers.h"

namespace {

// One collection's state, carried through its recursion.
struct ScanState {
  int scanDepth = 0;
  int foundCount = 0;
  int listCapacity = 0;
  Text filterLookup;
  Text excludedLookup;
};

ScanState g_scanState;

}  // namespace

int CollectSources(const Text& folderIn, SourceList& sourceList, const Text& extensionFilter,
                   int depthLimit, const Text& excludedFolders) {
  Text folder = folderIn;
  if (g_scanState.scanDepth == 0) {
    g_scanState.listCapacity = 0;
    g_scanState.foundCount = 0;
    g_scanState.filterLookup = extensionFilter.empty() ? Text() : extensionFilter + u"|";
    g_scanState.excludedLookup = excludedFolders.empty() ? Text() : excludedFolders + u"|";
  }

  folder = ReplaceText(folder, u"/", u"\\", false);
  if (RightText(folder, 1) != u"\\") folder += u'\\';

  FolderScan* scan = OpenFolderScan(folder, u"*.*");
  if (scan == nullptr) return 0;
  ++g_scanState.scanDepth;

  while (NextEntry(scan)) {
    const Text name = EntryName(scan);
    const int kind = EntryKind(scan);
    if (kind == 1) {
      const bool taken =
          g_scanState.filterLookup.empty() ||
          FindText(g_scanState.filterLookup, ExtensionPart(name) + u"|", 1, true) != 0;
      if (!taken) continue;
      ++g_scanState.foundCount;
      if (g_scanState.foundCount >= g_scanState.listCapacity) {
        g_scanState.listCapacity += kSourceListStep;
        sourceList.Resize(static_cast<size_t>(g_scanState.listCapacity) + 1);
      }
      sourceList.SetJoined(static_cast<size_t>(g_scanState.foundCount), folder, name);
    } else if (kind == 2) {
      // A depth limit below -1 behaves like 0.
      const int limit = depthLimit < -1 ? 0 : depthLimit;
      if (limit != -1 && g_scanState.scanDepth > limit) continue;
      if (name == u"." || name == u"..") continue;
      if (!g_scanState.excludedLookup.empty() &&
          FindText(g_scanState.excludedLookup, folder + name + u"|", 1, true) != 0)
        continue;
      CollectSources(folder + name, sourceList, extensionFilter, depthLimit, excludedFolders);
    }
  }

  CloseFolderScan(scan);
  --g_scanState.scanDepth;

  if (g_scanState.foundCount != 0 && g_scanState.scanDepth == 0) {
    sourceList.Resize(static_cast<size_t>(g_scanState.foundCount) + 1);
    return g_scanState.foundCount;
  }
  return 0;
}
