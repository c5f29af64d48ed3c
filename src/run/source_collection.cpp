// Collecting the source files of a project tree, depth first.
#include "run/source_collection.h"

#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/name_rules.h"
#include "run/path_helpers.h"

namespace {

// One collection's state, carried through its recursion; each collection has
// its own, so that two never see each other's.
struct Collection {
  SourceList& sourceList;
  Text excludedLookup;
  // The walk's memory of the folders it has listed, so that links between
  // folders cannot lead it round in circles.
  platform::Walk* walk;
  const SourceSelection& selection;
  int foundCount = 0;
  int listCapacity = 0;
  // The length of the top's path with its separator, and the folders
  // between the top and the one being listed, in match form.
  size_t topLength = 0;
  std::vector<Text> folders{};
};

void CollectFolder(Collection& c, const Text& folderIn) {
  Text folder = ReplaceText(folderIn, u"/", u"\\", false);
  if (RightText(folder, 1) != u"\\") folder += u'\\';

  const SourceSelection& chosen = c.selection;
  const bool needsPaths = chosen.NeedsPaths();
  // The folder's path below the top, with its separator.
  const std::u16string_view relativeFolder = std::u16string_view(folder).substr(c.topLength);

  FolderScan* scan = OpenFolderScan(folder, u"*.*", c.walk);
  if (scan == nullptr) return;

  while (NextEntry(scan)) {
    const Text name = EntryName(scan);
    const FileKind kind = EntryKind(scan);
    if (kind == FileKind::File) {
      if (!chosen.TakesFile(c.folders, name, relativeFolder)) continue;
      ++c.foundCount;
      if (c.foundCount >= c.listCapacity) {
        c.listCapacity += kSourceListStep;
        c.sourceList.Resize(static_cast<size_t>(c.listCapacity) + 1);
      }
      c.sourceList.SetJoined(static_cast<size_t>(c.foundCount), folder, name);
    } else if (kind == FileKind::Folder) {
      if (name == u"." || name == u"..") continue;
      if (IsExcludedFolder(c.excludedLookup, folder + name)) continue;
      if (needsPaths) {
        // A folder left out is not even listed.
        if (chosen.LeavesOut(c.folders, name, relativeFolder, true)) continue;
        c.folders.push_back(MatchForm(name, chosen.ignoreCase));
      }
      CollectFolder(c, folder + name);
      if (needsPaths) c.folders.pop_back();
    }
  }

  CloseFolderScan(scan);
}

}  // namespace

int CollectSources(const Text& folder, SourceList& sourceList, const Text& excludedFolders,
                   const SourceSelection& selection) {
  Collection c{sourceList, ExcludedFolderLookup(excludedFolders), platform::BeginWalk(), selection};
  Text top = ReplaceText(folder, u"/", u"\\", false);
  if (RightText(top, 1) != u"\\") top += u'\\';
  c.topLength = top.size();
  CollectFolder(c, folder);
  platform::EndWalk(c.walk);
  if (c.foundCount == 0) return 0;
  sourceList.Resize(static_cast<size_t>(c.foundCount) + 1);
  return c.foundCount;
}

Text ExcludedFolderLookup(const Text& excludedFolders) {
  return excludedFolders.empty() ? Text() : excludedFolders + u"|";
}

bool IsExcludedFolder(const Text& excludedLookup, const Text& folder) {
  // Where letter case tells names apart, a folder named as the backup folder
  // but for the case of a letter is the user's own.
  return !excludedLookup.empty() &&
         FindText(excludedLookup, folder + u"|", 1, platform::NamesIgnoreCase()) != 0;
}
