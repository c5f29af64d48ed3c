// Collecting the source files of a project tree, depth first.
#include "run/source_collection.h"

#include "platform/files.h"
#include "run/path_helpers.h"

namespace {

// One collection's state, carried through its recursion; each collection has
// its own, so that two never see each other's.
struct Collection {
  SourceList& sourceList;
  Text filterLookup;
  Text excludedLookup;
  // The walk's memory of the folders it has listed, so that links between
  // folders cannot lead it round in circles.
  platform::Walk* walk;
  int foundCount = 0;
  int listCapacity = 0;
};

// The extension test is a text search, not a list lookup, and that is meant:
// the name's extension followed by "|" is looked for anywhere in the filter
// followed by "|", without case. So besides each listed
// extension every ending of one passes ("b" and "bi" pass "pb|pbi"), and so
// does a name without extension (its "|" is in the filter) unless the
// filter is empty, which takes every file.
bool PassesExtensionFilter(const Text& filterLookup, const Text& name) {
  return filterLookup.empty() || FindText(filterLookup, ExtensionPart(name) + u"|", 1, true) != 0;
}

void CollectFolder(Collection& c, const Text& folderIn) {
  Text folder = ReplaceText(folderIn, u"/", u"\\", false);
  if (RightText(folder, 1) != u"\\") folder += u'\\';

  FolderScan* scan = OpenFolderScan(folder, u"*.*", c.walk);
  if (scan == nullptr) return;

  while (NextEntry(scan)) {
    const Text name = EntryName(scan);
    const int kind = EntryKind(scan);
    if (kind == 1) {
      if (!PassesExtensionFilter(c.filterLookup, name)) continue;
      ++c.foundCount;
      if (c.foundCount >= c.listCapacity) {
        c.listCapacity += kSourceListStep;
        c.sourceList.Resize(static_cast<size_t>(c.listCapacity) + 1);
      }
      c.sourceList.SetJoined(static_cast<size_t>(c.foundCount), folder, name);
    } else if (kind == 2) {
      if (name == u"." || name == u"..") continue;
      // Where letter case tells names apart, a `_Backups` beside the run's
      // `_backups` is the user's own folder.
      if (!c.excludedLookup.empty() &&
          FindText(c.excludedLookup, folder + name + u"|", 1, !platform::NamesDifferInCase()) != 0)
        continue;
      CollectFolder(c, folder + name);
    }
  }

  CloseFolderScan(scan);
}

}  // namespace

int CollectSources(const Text& folder, SourceList& sourceList, const Text& extensionFilter,
                   const Text& excludedFolders) {
  Collection c{sourceList, extensionFilter.empty() ? Text() : extensionFilter + u"|",
               excludedFolders.empty() ? Text() : excludedFolders + u"|", platform::BeginWalk()};
  CollectFolder(c, folder);
  platform::EndWalk(c.walk);
  if (c.foundCount == 0) return 0;
  sourceList.Resize(static_cast<size_t>(c.foundCount) + 1);
  return c.foundCount;
}
