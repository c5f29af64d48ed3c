// Collecting the source files of a project tree, depth first.
#include "run/source_collection.h"

#include "platform/files.h"
#include "run/path_helpers.h"

namespace {

// One collection's state, carried through its recursion; each collection has
// its own, so that two never see each other's.
struct Collection {
  SourceList& sourceList;
  int depthLimit;
  Text filterLookup;
  Text excludedLookup;
  // The walk's memory of the folders it has listed, so that links between
  // folders cannot lead it round in circles.
  platform::Walk* walk;
  int scanDepth = 0;
  int foundCount = 0;
  int listCapacity = 0;
};

void CollectFolder(Collection& c, const Text& folderIn) {
  Text folder = ReplaceText(folderIn, u"/", u"\\", false);
  if (RightText(folder, 1) != u"\\") folder += u'\\';

  FolderScan* scan = OpenFolderScan(folder, u"*.*", c.walk);
  if (scan == nullptr) return;
  ++c.scanDepth;

  while (NextEntry(scan)) {
    const Text name = EntryName(scan);
    const int kind = EntryKind(scan);
    if (kind == 1) {
      const bool taken = c.filterLookup.empty() ||
                         FindText(c.filterLookup, ExtensionPart(name) + u"|", 1, true) != 0;
      if (!taken) continue;
      ++c.foundCount;
      if (c.foundCount >= c.listCapacity) {
        c.listCapacity += kSourceListStep;
        c.sourceList.Resize(static_cast<size_t>(c.listCapacity) + 1);
      }
      c.sourceList.SetJoined(static_cast<size_t>(c.foundCount), folder, name);
    } else if (kind == 2) {
      // A depth limit below -1 behaves like 0.
      const int limit = c.depthLimit < -1 ? 0 : c.depthLimit;
      if (limit != -1 && c.scanDepth > limit) continue;
      if (name == u"." || name == u"..") continue;
      if (!c.excludedLookup.empty() &&
          FindText(c.excludedLookup, folder + name + u"|", 1, true) != 0)
        continue;
      CollectFolder(c, folder + name);
    }
  }

  CloseFolderScan(scan);
  --c.scanDepth;
}

}  // namespace

int CollectSources(const Text& folder, SourceList& sourceList, const Text& extensionFilter,
                   int depthLimit, const Text& excludedFolders) {
  Collection c{sourceList, depthLimit, extensionFilter.empty() ? Text() : extensionFilter + u"|",
               excludedFolders.empty() ? Text() : excludedFolders + u"|", platform::BeginWalk()};
  CollectFolder(c, folder);
  platform::EndWalk(c.walk);
  if (c.foundCount == 0) return 0;
  sourceList.Resize(static_cast<size_t>(c.foundCount) + 1);
  return c.foundCount;
}
