// An in-memory stand-in for the file services, linked into test programs in
// place of a real back end, with failures that a test arms call by call.
//
// Paths are the layer's (backslash or slash, absolute from one root); the
// tree is case-sensitive and lists as the POSIX back end does: "." and ".."
// first, then by upper-cased name. The services themselves are those of
// platform/files.h; what is declared here is the test's side of the fake.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fake_files {

/// The services whose calls are counted and can be made to fail.
enum class Call {
  IsReplaceable,        // says "not replaceable"
  MakeWritable,         // false
  RemoveFile,           // false, the file stays (CloseAndRemove's and
                        // CloseAndRename's removals count here too)
  CreateNewForWriting,  // null
  WriteToFile,          // false after writing half the bytes (a disk that fills up)
  SyncFile,             // false
  CloseFile,            // false; the file is closed all the same
                        // (CloseAndRename and CloseAndRemove close through it)
  RenameFile,           // false, nothing moves (CloseAndRename renames through it)
  SyncFolder,           // false
  OpenForReading,       // null
  FileSize,             // -1
  ReadFromFile,         // 0 (a read error)
  OpenListing,          // Failed
  NextListed,           // false (the listing ends early)
  RemoveAbandonedFile,  // false, the file stays
};
constexpr int kCallKinds = static_cast<int>(Call::RemoveAbandonedFile) + 1;
const char* CallName(Call call);

/// Empties the tree and forgets every count, armed failure and open handle.
void Reset();

/// Adds a folder and any missing folders above it.
void AddFolder(const std::u16string& path);
/// Adds (or replaces) a file, with any missing folders above it.
void AddFile(const std::u16string& path, const std::string& content, bool readOnly = false);
/// Removes a file or a folder with all it holds; false when nothing is there.
bool Remove(const std::u16string& path);

/// True when a file (not a folder) stands at `path`; its content in `content`.
bool ReadContent(const std::u16string& path, std::string& content);
bool IsFolder(const std::u16string& path);
/// The names in a folder, sorted as strings, without "." and "..".
std::vector<std::u16string> NamesIn(const std::u16string& folder);

/// From now on the `nth` call (1-based, counted from this arming) of `call`
/// fails; several may be armed.
void FailCall(Call call, int nth);
/// As FailCall, and `meanwhile` runs as that call fails: what another process
/// did at that moment.
void FailCallWhile(Call call, int nth, std::function<void()> meanwhile);
/// Calls of each kind since the last Reset.
int CallCount(Call call);

/// When `path` is next opened for reading, its content becomes `content`
/// just before the first read: a file that grows or shrinks while it is read.
void ChangeWhenRead(const std::u16string& path, const std::string& content);
/// Every read hands out at most this many bytes (0: as many as asked).
void LimitReads(std::size_t most);

/// An armed failure that a call met.
struct Failure {
  Call call;
  int nth;
  std::u16string path;  // what the call was about: its path, or its file's
  // The file that was open for reading at the time (its path as it was
  // opened), empty when none was; and whether it had been read from yet.
  std::u16string reading;
  bool readStarted = false;
};
const std::vector<Failure>& FailuresMet();

/// Files and listings opened through the services and not yet closed.
int OpenHandles();

}  // namespace fake_files
