// Collecting the source files of a project tree, depth first.
#include "run/source_collection.h"

#include <algorithm>
#include <string_view>

#include "platform/text_rules.h"
#include "run/path_helpers.h"

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// Each unit as UTF-8 would encode it, a lone surrogate included, so that any
// text comes back exactly; a valid pair is one four-byte sequence.
void AppendPacked(std::string& out, const Text& text) {
  for (std::size_t at = 0; at < text.size();)
    platform::AppendUtf8(out, platform::NextCodePoint(text, at));
}

// The packed bytes are always whole sequences that AppendPacked wrote, lone
// surrogates among them, so the lenient decoder takes every one.
Text Unpack(const char* p, std::size_t length) {
  const std::string_view bytes(p, length);
  Text text;
  text.reserve(length);
  for (std::size_t at = 0; at < length;) {
    char32_t c = platform::kReplacementCharacter;
    const std::size_t taken = platform::DecodeUtf8Lenient(bytes, at, c);
    platform::AppendUtf16(text, c);
    at += taken == 0 ? 1 : taken;
  }
  return text;
}

}  // namespace

void SourceList::Resize(std::size_t slots) {
  // Exactly the size asked for, not the vector's own doubling.
  slots_.reserve(slots);
  slots_.resize(slots);
  if (slots <= 1) blocks_.clear();
}

Text SourceList::Get(std::size_t slot) const {
  const Slot& s = slots_[slot];
  if (s.length == 0) return Text();
  return Unpack(blocks_[s.block].data() + s.offset, s.length);
}

void SourceList::SetJoined(std::size_t slot, const Text& first, const Text& second) {
  const std::size_t most = (first.size() + second.size()) * 3;
  if (blocks_.empty() || blocks_.back().size() + most > blocks_.back().capacity()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlockSize, most));
  }
  std::string& block = blocks_.back();
  Slot& s = slots_[slot];
  s.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  s.offset = static_cast<std::uint32_t>(block.size());
  AppendPacked(block, first);
  AppendPacked(block, second);
  s.length = static_cast<std::uint32_t>(block.size() - s.offset);
}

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
