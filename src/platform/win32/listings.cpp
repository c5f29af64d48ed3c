// File services on Windows for listings: the system's find lookups, in the system's own order.
#include "platform/files.h"

#include <windows.h>

#include "platform/win32/files_internal.h"
#include "platform/win32/wide_text.h"

namespace platform {

using win32::FromFindData;
using win32::SystemPath;

struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;
};

// Windows keeps no memory of a walk: the system's own listing ends a junction
// loop at the path-length limit.
struct Walk {};

Walk* BeginWalk() { return new Walk; }

void EndWalk(Walk* walk) { delete walk; }

ListStatus OpenListing(const std::u16string& searchText, Listing*& listing, FoundEntry& first,
                       Walk* /*walk*/) {
  listing = nullptr;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(win32::Wide(SystemPath(searchText)), &data);
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? ListStatus::NothingMatches : ListStatus::Failed;
  listing = new Listing{find};
  first = FromFindData(data);
  return ListStatus::Opened;
}

bool NextListed(Listing* listing, FoundEntry& entry) {
  if (listing == nullptr) return false;
  WIN32_FIND_DATAW data{};
  if (!FindNextFileW(listing->find, &data)) return false;
  entry = FromFindData(data);
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  FindClose(listing->find);
  delete listing;
}

}  // namespace platform
