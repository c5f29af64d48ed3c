// How POSIX listings order and match names, as NTFS does: pure text, which the fake follows too.
#pragma once

#include <string>

#include "platform/text_case.h"
#include "platform/text_rules.h"

namespace platform::posix {

/// A name as listings sort and match it: upper-cased, unit by unit.
inline std::u16string ListingKey(std::u16string name) {
  UpperUnits(name);
  return name;
}

/// A search pattern (such as *.pb) as listings match it: upper-cased, and
/// "*.*", which matches names without a dot too, as "*".
inline std::u16string ListingPattern(const std::u16string& pattern) {
  return pattern == u"*.*" ? std::u16string(u"*") : ListingKey(pattern);
}

/// True when a name whose ListingKey is `key` matches a ListingPattern.
inline bool MatchesListingPattern(const std::u16string& key, const std::u16string& pattern) {
  return pattern == u"*" || WildcardMatch(key, pattern);
}

/// True when the name `a`, whose ListingKey is `aKey`, is listed before `b`:
/// by key, and names that differ only in case by their own units.
inline bool ListedBefore(const std::u16string& aKey, const std::u16string& a,
                         const std::u16string& bKey, const std::u16string& b) {
  return aKey != bKey ? aKey < bKey : a < b;
}

}  // namespace platform::posix
