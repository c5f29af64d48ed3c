// The file services over an in-memory tree, with failures armed by the test.
#include "fake/fake_files.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "platform/files.h"
#include "platform/posix/listing_order.h"
#include "platform/text_rules.h"

namespace platform {

// A snapshot of one folder's matching entries, taken when the listing opens, so later changes to
// the tree do not show in it; next is the index NextListed hands out, and starts at 1 because
// OpenListing returns entry 0 itself.
struct Listing {
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
};

// The handle keeps the path as the caller spelled it, not normalised, and shares its content
// string with the node it was opened on; position is used only by reading and seeking, since
// writes always append.
struct File {
  std::u16string path;
  std::shared_ptr<std::string> content;
  std::size_t position = 0;
  bool writing = false;
  bool readStarted = false;
  bool marked = false;  // from CreateNewForWriting
};

}  // namespace platform

namespace {

// Folder nodes carry a null content and file nodes a string, so EntryOf, FileSize and the readers
// dereference content only after checking that the node is a file.
struct Node {
  bool folder = false;
  bool readOnly = false;
  // Raised only by CreateNewForWriting and lowered by CloseFile; while it is above zero,
  // RemoveAbandonedFile refuses the file.
  int writers = 0;  // open from CreateNewForWriting: marked as being written
  // Shared with open handles, so that a removed or renamed file still reads
  // and writes as an open file does on POSIX.
  std::shared_ptr<std::string> content;
};

struct State {
  std::map<std::u16string, Node> tree;  // by normalised path; "\" is the root
  // Counted per kind since the last Reset, including calls that then fail for reasons of their
  // own.
  int calls[fake_files::kCallKinds] = {};
  // The second number is an absolute count, worked out when the failure is armed, so arming never
  // needs updating as calls go by.
  std::multiset<std::pair<int, int>> armed;                        // (call kind, count that fails)
  std::map<std::pair<int, int>, std::function<void()>> meanwhile;  // as such a call fails
  std::vector<fake_files::Failure> met;
  // Keyed by normalised path, and each entry is used up by the first read of a handle on that
  // path.
  std::map<std::u16string, std::string> changeWhenRead;
  std::size_t readLimit = 0;
  // Only the addresses are kept, to count handles not yet closed; nothing here frees them.
  std::set<const void*> openHandles;
  // The last element is the reader that a Failure records.
  std::vector<platform::File*> reading;  // open for reading, oldest first
};

// A function-local static, so the state exists from first use to program end; Reset refills this
// one object instead of making another.
State& S() {
  static State state;
  return state;
}

using platform::IsSeparator;
using platform::posix::ListedBefore;
using platform::posix::ListingKey;
using platform::posix::ListingPattern;
using platform::posix::MatchesListingPattern;

// One spelling per path: a single backslash between names, one in front, none
// at the end; "." and ".." resolved.
std::u16string Normalise(const std::u16string& path) { return platform::LexicallyNormalPath(path); }

// Takes a normalised path: "\web\src" gives "\web", and "\web" gives "\" because the only
// backslash is at index 0; "\" is its own parent.
std::u16string ParentOf(const std::u16string& normalised) {
  const std::size_t cut = normalised.rfind(u'\\');
  return cut == 0 ? u"\\" : normalised.substr(0, cut);
}

// "\web\a.js" gives "a.js"; the root gives an empty name.
std::u16string LastName(const std::u16string& normalised) {
  return normalised.substr(normalised.rfind(u'\\') + 1);
}

// Checked on the caller's spelling, because normalising drops a trailing separator.
bool EndsInSeparator(const std::u16string& path) {
  return !path.empty() && IsSeparator(path.back());
}

// Normalises every time, so callers may pass any spelling; the pointer stays valid until that map
// entry is erased.
Node* Find(const std::u16string& path) {
  auto& tree = S().tree;
  auto it = tree.find(Normalise(path));
  return it == tree.end() ? nullptr : &it->second;
}

// Creation needs the parent to be an existing folder; unlike AddFile, nothing on the way up is
// created.
bool ParentIsFolder(const std::u16string& normalised) {
  const Node* parent = Find(ParentOf(normalised));
  return parent != nullptr && parent->folder;
}

// Counts the call and says whether an armed failure meets it.
bool Fails(fake_files::Call call, const std::u16string& about) {
  State& s = S();
  const int kind = static_cast<int>(call);
  // The count rises before the lookup, so a call counts whether or not it fails. After Reset,
  // FailCall(RemoveFile, 2) arms (RemoveFile, 2): the first RemoveFile counts 1 and goes on, the
  // second counts 2, finds the entry, erases it and fails.
  const int count = ++s.calls[kind];
  auto it = s.armed.find({kind, count});
  if (it == s.armed.end()) return false;
  s.armed.erase(it);
  fake_files::Failure failure{call, count, about, {}, false};
  if (!s.reading.empty()) {
    failure.reading = s.reading.back()->path;
    failure.readStarted = s.reading.back()->readStarted;
  }
  s.met.push_back(failure);
  const auto also = s.meanwhile.find({kind, count});
  if (also != s.meanwhile.end()) {
    // The callback is copied out and its entry erased before it runs, so it can call the services,
    // and through them Fails and the meanwhile map, without touching the entry being run.
    const std::function<void()> run = also->second;
    s.meanwhile.erase(also);
    run();
  }
  return true;
}

platform::FoundEntry EntryOf(const std::u16string& name, const Node& node) {
  platform::FoundEntry entry;
  entry.name = name;
  entry.isDirectory = node.folder;
  entry.size = node.folder ? 0 : static_cast<std::int64_t>(node.content->size());
  return entry;
}

// The folder's entries that match, in the POSIX back end's listing order.
std::vector<platform::FoundEntry> ListFolder(const std::u16string& folder,
                                             const std::u16string& pattern) {
  // The dot entries are added first whenever the pattern matches them, so the sort below never
  // moves them.
  const std::u16string prepared = ListingPattern(pattern);
  std::vector<platform::FoundEntry> entries;
  for (const char16_t* dots : {u".", u".."}) {
    if (MatchesListingPattern(dots, prepared))
      entries.push_back(platform::FoundEntry{dots, true, 0});
  }
  std::vector<std::pair<std::u16string, platform::FoundEntry>> keyed;
  // The root's prefix is "\" itself rather than "\\".
  const std::u16string prefix = folder == u"\\" ? folder : folder + u'\\';
  for (const auto& [path, node] : S().tree) {
    // For "\web" the prefix is "\web\": "\web\src" yields "src" and is kept, while
    // "\web\src\app.js" yields "src\app.js", which the backslash test below drops, leaving only
    // direct children.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::u16string name = path.substr(prefix.size());
    // The pattern is matched against the listing key, not the raw name, and the sort uses the same
    // key with the name beside it.
    std::u16string key = ListingKey(name);
    if (name.find(u'\\') == std::u16string::npos && MatchesListingPattern(key, prepared))
      keyed.emplace_back(std::move(key), EntryOf(name, node));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return ListedBefore(a.first, a.second.name, b.first, b.second.name);
  });
  for (auto& item : keyed) entries.push_back(std::move(item.second));
  return entries;
}

}  // namespace

namespace platform {

bool FindPath(const std::u16string& path, FoundEntry& entry) {
  // A trailing separator never finds anything, not even an existing folder.
  if (path.empty() || EndsInSeparator(path)) return false;
  const std::u16string normalised = Normalise(path);
  const std::u16string last = LastName(normalised);
  // A wildcard is looked for only in the last name; the answer is the first entry in listing
  // order, dot entries included when the pattern matches them.
  if (last.find_first_of(u"*?") != std::u16string::npos) {
    const Node* folder = Find(ParentOf(normalised));
    if (folder == nullptr || !folder->folder) return false;
    const auto entries = ListFolder(ParentOf(normalised), last);
    if (entries.empty()) return false;
    entry = entries.front();
    return true;
  }
  const Node* node = Find(normalised);
  if (node == nullptr) return false;
  entry = EntryOf(last, *node);
  return true;
}

// Neither counted nor armable.
bool ReadAttributes(const std::u16string& path, bool& isDirectory) {
  const Node* node = Find(path);
  if (node == nullptr) return false;
  isDirectory = node->folder;
  return true;
}

// The answer is the same for every path.
DriveType QueryDriveType(const std::u16string&) { return DriveType::NoRootDirectory; }

// Not counted and cannot be made to fail; refused when anything, file or folder, already stands
// there.
bool MakeFolder(const std::u16string& path) {
  const std::u16string normalised = Normalise(path);
  if (path.empty() || Find(normalised) != nullptr || !ParentIsFolder(normalised)) return false;
  S().tree[normalised] = Node{true, false, 0, nullptr};
  return true;
}

bool MakeWritable(const std::u16string& path) {
  if (Fails(fake_files::Call::MakeWritable, path)) return false;
  Node* node = Find(path);
  if (node == nullptr) return false;
  node->readOnly = false;
  return true;
}

// A handle still open on the file keeps its bytes through the shared content after the node is
// erased.
bool RemoveFile(const std::u16string& path) {
  if (Fails(fake_files::Call::RemoveFile, path)) return false;
  Node* node = Find(path);
  if (node == nullptr || node->folder || node->readOnly) return false;
  S().tree.erase(Normalise(path));
  return true;
}

// A path where nothing stands counts as replaceable.
bool IsReplaceable(const std::u16string& path) {
  if (Fails(fake_files::Call::IsReplaceable, path)) return false;
  const Node* node = Find(path);
  return node == nullptr || (!node->folder && !node->readOnly);
}

bool RenameFile(const std::u16string& from, const std::u16string& to) {
  // A failure is recorded against the source path.
  if (Fails(fake_files::Call::RenameFile, from)) return false;
  const std::u16string source = Normalise(from), target = Normalise(to);
  const Node* moving = Find(source);
  if (moving == nullptr || moving->folder || !ParentIsFolder(target)) return false;
  const Node* replaced = Find(target);
  if (replaced != nullptr && (replaced->folder || replaced->readOnly)) return false;
  // Two spellings of one path, such as "\a\b" and "/a/b", succeed without moving anything.
  if (source == target) return true;
  // Copied before the erase because moving points into the entry that the erase destroys; the copy
  // keeps the shared content and the writers count, so a mark follows the file to its new name.
  Node node = *moving;
  S().tree.erase(source);
  S().tree[target] = node;
  return true;
}

bool SyncFolder(const std::u16string& folder) {
  if (Fails(fake_files::Call::SyncFolder, folder)) return false;
  const Node* node = Find(folder);
  return node != nullptr && node->folder;
}

// The fake tree has no links, so a walk needs no memory.
struct Walk {};

Walk* BeginWalk() { return new Walk; }

void EndWalk(Walk* walk) { delete walk; }

ListStatus OpenListing(const std::u16string& searchText, Listing*& listing, FoundEntry& first,
                       Walk* /*walk*/) {
  // Cleared first so the caller sees null on every status but Opened.
  listing = nullptr;
  if (Fails(fake_files::Call::OpenListing, searchText)) return ListStatus::Failed;
  std::size_t cut = searchText.size();
  while (cut > 0 && !IsSeparator(searchText[cut - 1])) --cut;
  const std::u16string folder = Normalise(searchText.substr(0, cut));
  const std::u16string pattern = searchText.substr(cut);
  const Node* node = Find(folder);
  if (node == nullptr || !node->folder) return ListStatus::Failed;
  auto entries = ListFolder(folder, pattern);
  if (entries.empty()) return ListStatus::NothingMatches;
  listing = new Listing{std::move(entries), 1};
  first = listing->entries.front();
  // Recorded only when a handle is actually made; NothingMatches leaves none to close.
  S().openHandles.insert(listing);
  return ListStatus::Opened;
}

bool NextListed(Listing* listing, FoundEntry& entry) {
  // Checked before Fails, so calls past the end are neither counted nor able to fail, and a failed
  // call does not advance next.
  if (listing == nullptr || listing->next >= listing->entries.size()) return false;
  if (Fails(fake_files::Call::NextListed, {})) return false;
  entry = listing->entries[listing->next++];
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  S().openHandles.erase(listing);
  delete listing;
}

// The handle shares the node's current string; a later OpenForWriting gives the node a new one, so
// this reader keeps the old bytes.
File* OpenForReading(const std::u16string& path) {
  if (Fails(fake_files::Call::OpenForReading, path)) return nullptr;
  const Node* node = Find(path);
  if (node == nullptr || node->folder) return nullptr;
  auto* file = new File{path, node->content};
  S().openHandles.insert(file);
  S().reading.push_back(file);
  return file;
}

// Not counted and cannot be armed; the writers count is left alone, so this file is not marked.
File* OpenForWriting(const std::u16string& path) {
  const std::u16string normalised = Normalise(path);
  Node* node = Find(normalised);
  if (node != nullptr && (node->folder || node->readOnly)) return nullptr;
  if (node == nullptr && !ParentIsFolder(normalised)) return nullptr;
  if (node == nullptr) node = &(S().tree[normalised] = Node{false, false, 0, nullptr});
  // Truncation by a fresh string rather than by clearing it, so readers already open are
  // unaffected.
  node->content = std::make_shared<std::string>();
  auto* file = new File{path, node->content, 0, true};
  S().openHandles.insert(file);
  return file;
}

File* CreateNewForWriting(const std::u16string& path) {
  if (Fails(fake_files::Call::CreateNewForWriting, path)) return nullptr;
  const std::u16string normalised = Normalise(path);
  if (path.empty() || Find(normalised) != nullptr || !ParentIsFolder(normalised)) return nullptr;
  Node& node = S().tree[normalised] = Node{false, false, 1, std::make_shared<std::string>()};
  auto* file = new File{path, node.content, 0, true, false, true};
  S().openHandles.insert(file);
  return file;
}

std::int64_t FileSize(File* file) {
  // Read from the shared string, so bytes appended through another handle on the same content are
  // included.
  if (file == nullptr || Fails(fake_files::Call::FileSize, file->path)) return -1;
  return static_cast<std::int64_t>(file->content->size());
}

std::size_t ReadFromFile(File* file, void* buffer, std::size_t count) {
  // Fails runs before the writing check, so a read on a write handle is still counted.
  if (file == nullptr || Fails(fake_files::Call::ReadFromFile, file->path) || file->writing)
    return 0;
  // The change is made once per handle, on its first read that gets past Fails; it replaces the
  // shared string, so other handles on it see the new bytes too.
  if (!file->readStarted) {
    file->readStarted = true;
    auto& changes = S().changeWhenRead;
    auto change = changes.find(Normalise(file->path));
    if (change != changes.end()) {
      *file->content = change->second;
      changes.erase(change);
    }
  }
  const std::string& content = *file->content;
  if (file->position >= content.size()) return 0;
  std::size_t n = std::min(count, content.size() - file->position);
  // With LimitReads(3), a 10-byte request on 8 bytes at position 0 takes min(10, 8) = 8, then
  // min(8, 3) = 3.
  if (S().readLimit != 0) n = std::min(n, S().readLimit);
  std::memcpy(buffer, content.data() + file->position, n);
  file->position += n;
  return n;
}

bool SeekFile(File* file, std::int64_t offset) {
  // Any non-negative offset is taken, even past the end, where reads then return 0; not counted.
  if (file == nullptr || offset < 0) return false;
  file->position = static_cast<std::size_t>(offset);
  return true;
}

// Hints change nothing; they answer as the contract says, from the tree.
std::int64_t HintWillRead(File* file, std::int64_t offset, std::int64_t length) {
  if (file == nullptr || offset < 0 || length <= 0) return 0;
  const auto size = static_cast<std::int64_t>(file->content->size());
  // A 10-byte file with offset 4 and length 100 gives min(100, 10 - 4) = 6.
  return offset >= size ? 0 : std::min(length, size - offset);
}

std::int64_t HintWillReadFile(const std::u16string& path, std::int64_t length) {
  const Node* node = Find(path);
  if (node == nullptr || node->folder || length <= 0) return 0;
  return std::min(length, static_cast<std::int64_t>(node->content->size()));
}

bool WriteToFile(File* file, const void* data, std::size_t count) {
  if (file == nullptr || !file->writing) return false;
  // Null and read-only handles are turned away before counting, so they never use up an armed
  // failure.
  const bool fails = Fails(fake_files::Call::WriteToFile, file->path);
  // A full disk takes part of the last write before it refuses.
  file->content->append(static_cast<const char*>(data), fails ? count / 2 : count);
  return !fails;
}

bool SyncFile(File* file) {
  return file != nullptr && !Fails(fake_files::Call::SyncFile, file->path);
}

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  // Counted first, but the handle is freed below whatever the result.
  const bool fails = Fails(fake_files::Call::CloseFile, file->path);
  State& s = S();
  if (file->marked) {
    // The mark goes with the file's last handle, wherever its name is now.
    for (auto& entry : s.tree)
      if (entry.second.content == file->content && entry.second.writers > 0) --entry.second.writers;
  }
  s.openHandles.erase(file);
  // Removes this handle from wherever it sits in the list, not only from the end.
  s.reading.erase(std::remove(s.reading.begin(), s.reading.end(), file), s.reading.end());
  delete file;
  return !fails;
}

// Read-only does not stop this removal; only a file still marked by an open CreateNewForWriting
// handle does.
bool RemoveAbandonedFile(const std::u16string& path) {
  if (Fails(fake_files::Call::RemoveAbandonedFile, path)) return false;
  const Node* node = Find(path);
  if (node == nullptr || node->folder || node->writers > 0) return false;
  S().tree.erase(Normalise(path));
  return true;
}

// Removal while the file is still open and marked: counted as RemoveFile.
static bool RemoveMarked(const std::u16string& path) {
  if (Fails(fake_files::Call::RemoveFile, path)) return false;
  const Node* node = Find(path);
  // Unlike RemoveFile, a read-only file is removed too.
  if (node == nullptr || node->folder) return false;
  S().tree.erase(Normalise(path));
  return true;
}

bool CloseAndRename(File* file, const std::u16string& from, const std::u16string& to) {
  if (file == nullptr) return false;
  // The file is closed before the rename; if either step fails, the source is removed, and that
  // removal can itself be armed to fail as a RemoveFile.
  const bool closed = CloseFile(file);
  const bool ok = closed && RenameFile(from, to);
  if (!ok) RemoveMarked(from);
  return ok;
}

bool CloseAndName(File* file, const std::u16string& from, const std::u16string& to,
                  const std::function<std::u16string()>& nextName) {
  if (file == nullptr) return false;
  bool ok = CloseFile(file);
  std::u16string target = to;
  // If "a.zip" is taken and nextName gives the free "a (2).zip", the loop renames there; only that
  // rename is counted, since the Find checks are not counted calls. A missing nextName or an empty
  // name ends the loop as a failure.
  while (ok) {
    if (Find(target) == nullptr) {
      ok = RenameFile(from, target);
      break;
    }
    if (!nextName || (target = nextName()).empty()) ok = false;
  }
  if (!ok) RemoveMarked(from);
  return ok;
}

bool CloseAndRemove(File* file, const std::u16string& path) {
  if (file == nullptr) return false;
  // Removed while still open, so the close below finds no node left to unmark; the close happens
  // whatever the removal did, and both must succeed.
  const bool removed = RemoveMarked(path);
  return CloseFile(file) && removed;
}

std::u16string FullPath(const std::u16string& path) { return Normalise(path); }

}  // namespace platform

namespace fake_files {

const char* CallName(Call call) {
  static const char* const kNames[kCallKinds] = {
      "IsReplaceable", "MakeWritable", "RemoveFile",  "CreateNewForWriting", "WriteToFile",
      "SyncFile",      "CloseFile",    "RenameFile",  "SyncFolder",          "OpenForReading",
      "FileSize",      "ReadFromFile", "OpenListing", "NextListed",          "RemoveAbandonedFile"};
  // Indexed by the enum's value, so the names keep the enum's order.
  return kNames[static_cast<int>(call)];
}

void Reset() {
  // Handles left open are the test's finding (OpenHandles); they are
  // forgotten here, not freed.
  State& s = S();
  // Assigning a new State clears counts, armed failures, callbacks, met failures and the
  // open-handle set together; the root is then put back, since every lookup needs it.
  s = State();
  s.tree[u"\\"] = Node{true, false, 0, nullptr};
}

void AddFolder(const std::u16string& path) {
  const std::u16string normalised = Normalise(path);
  // Recursion up to the root creates every missing folder; an existing file at any of these paths
  // becomes a folder and loses its content.
  if (normalised != u"\\") AddFolder(ParentOf(normalised));
  Node& node = S().tree[normalised];
  node.folder = true;
  node.content.reset();
}

void AddFile(const std::u16string& path, const std::string& content, bool readOnly) {
  const std::u16string normalised = Normalise(path);
  AddFolder(ParentOf(normalised));
  // Replaces whatever node stands there, with a fresh string that no open handle shares.
  S().tree[normalised] = Node{false, readOnly, 0, std::make_shared<std::string>(content)};
}

bool Remove(const std::u16string& path) {
  const std::u16string normalised = Normalise(path);
  auto& tree = S().tree;
  // The root cannot be removed.
  if (normalised == u"\\" || tree.erase(normalised) == 0) return false;
  const std::u16string prefix = normalised + u'\\';
  // In the ordered map a node's descendants sit together right after lower_bound of "path\", so
  // the loop stops at the first key without that prefix.
  for (auto it = tree.lower_bound(prefix);
       it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = tree.erase(it);
  return true;
}

bool ReadContent(const std::u16string& path, std::string& content) {
  const Node* node = Find(path);
  if (node == nullptr || node->folder) return false;
  content = *node->content;
  return true;
}

bool IsFolder(const std::u16string& path) {
  const Node* node = Find(path);
  return node != nullptr && node->folder;
}

// Sorted as plain strings, which can differ from listing order.
std::vector<std::u16string> NamesIn(const std::u16string& folder) {
  std::vector<std::u16string> names;
  for (const auto& entry : ListFolder(Normalise(folder), u"*"))
    if (entry.name != u"." && entry.name != u"..") names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

void FailCall(Call call, int nth) {
  const int kind = static_cast<int>(call);
  // Relative to the calls so far: after three calls, FailCall(call, 1) arms the fourth.
  S().armed.insert({kind, S().calls[kind] + nth});
}

void FailCallWhile(Call call, int nth, std::function<void()> meanwhile) {
  const int kind = static_cast<int>(call);
  // Keyed by the same absolute count as the failure; arming the same count again replaces the
  // callback.
  S().meanwhile[{kind, S().calls[kind] + nth}] = std::move(meanwhile);
  FailCall(call, nth);
}

int CallCount(Call call) { return S().calls[static_cast<int>(call)]; }

void ChangeWhenRead(const std::u16string& path, const std::string& content) {
  S().changeWhenRead[Normalise(path)] = content;
}

// 0 removes the cap.
void LimitReads(std::size_t most) { S().readLimit = most; }

const std::vector<Failure>& FailuresMet() { return S().met; }

int OpenHandles() { return static_cast<int>(S().openHandles.size()); }

}  // namespace fake_files

// A packing that fails on a write leaves libarchive's output state behind:
// freeing a writer in its fatal state skips the filters' and the zip
// format's closing (deflateEnd), and libarchive 3.6's free does not release
// them either. The program ends right after its report, so only the test
// programs' leak check sees it; allocations made inside libarchive and zlib
// are left out of it, ours are still checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libarchive.so\nleak:deflateInit2_\n";
}
