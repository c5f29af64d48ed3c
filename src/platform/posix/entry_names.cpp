// Entry names for the zip writer on POSIX: the names' own bytes, '/' between
// folders, with the UTF-8 flag exactly where the bytes are UTF-8.
#include "platform/entry_names.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <string_view>

#include "platform/posix/native_text.h"
#include "platform/text_rules.h"

namespace platform {

bool PrepareArchiveNames(struct archive*) { return true; }

std::string ArchiveNameBytes(const std::u16string& name, EntryNameForm form) {
  return posix::ArchiveName(name, form == EntryNameForm::Exact);
}

std::u16string ShownEntryName(const std::u16string& name) {
  std::u16string shown = name;
  for (char16_t& unit : shown)
    if (unit == u'\\') unit = u'/';
  return shown;
}

bool MayShareArchiveName(const std::u16string& name) {
  // A backslash of a name is written as U+F05C, whose own bytes a listing
  // holds as three stray bytes; no other character's form is another's.
  if (name.find(u'\uF05C') != std::u16string::npos) return true;
  return name.find(u"\xDCEF\xDC81\xDC9C") != std::u16string::npos;
}

bool SetArchiveEntryName(struct archive_entry* entry, const std::u16string& name,
                         EntryNameForm form) {
  const std::string bytes = ArchiveNameBytes(name, form);
  archive_entry_set_pathname(entry, bytes.c_str());
  return true;
}

namespace {

// libarchive reads the codeset of the thread's locale when it writes or reads
// a name: the zip writer flags a name beyond ASCII as UTF-8 only when that
// codeset is UTF-8 (it has no switch of its own for one entry), and the
// reader turns a flagged name into that codeset. So each such call runs in
// a locale of our own choosing, whatever the process's locale is; the
// thread's own is back in place when it returns.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale)
      : previous_(locale != static_cast<locale_t>(0) ? uselocale(locale)
                                                     : static_cast<locale_t>(0)) {}
  ~ThreadLocale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t previous_;
};

locale_t Utf8Locale() {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0))
      made = newlocale(LC_ALL_MASK, "C.utf8", static_cast<locale_t>(0));
    return made;
  }();
  return locale;
}

locale_t PlainLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

int WriteArchiveEntryHeader(struct archive* writer, struct archive_entry* entry) {
  // A name that is UTF-8 is written in a UTF-8 locale, so that it is flagged
  // where it is not plain ASCII; one that is not UTF-8 in the C locale, so
  // that its bytes go in as they are, unflagged, and extractors restore them
  // as they were.
  const char* name = archive_entry_pathname(entry);
  const ThreadLocale scope(name == nullptr || IsUtf8(name) ? Utf8Locale() : PlainLocale());
  return archive_write_header(writer, entry);
}

int ReadArchiveEntryHeader(struct archive* reader, struct archive_entry** entry) {
  // A flagged name comes back as its UTF-8 bytes, an unflagged one as its
  // bytes: the form in which SetArchiveEntryName sets names.
  const ThreadLocale scope(Utf8Locale());
  return archive_read_next_header(reader, entry);
}

std::u16string EntryPathFromStored(const std::string& bytes, bool) {
  // Names are bytes here whatever the flag says: a name that is not UTF-8 was
  // stored as its own bytes and comes back as the listing holds it.
  const char separator = bytes.find('/') != std::string::npos ? '/' : '\\';
  // The usual form writes a backslash of a name as U+F05C; only a name that
  // holds a backslash itself (the exact form) has U+F05C meaning itself.
  const bool exact = separator == '/' && bytes.find('\\') != std::string::npos;
  const std::string_view standIn = "\xEF\x81\x9C";
  std::u16string path;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find(separator, start);
    const std::string_view stored =
        std::string_view(bytes).substr(start, end == std::string::npos ? end : end - start);
    std::string name;
    for (std::size_t at = 0; at < stored.size();) {
      if (!exact && stored.substr(at, standIn.size()) == standIn) {
        name += '\\';
        at += standIn.size();
      } else {
        name += stored[at++];
      }
    }
    path += posix::NameFromNative(name);
    if (end == std::string::npos) break;
    path += u'\\';
    start = end + 1;
  }
  return path;
}

bool EntryPathOf(struct archive_entry* entry, std::u16string& path) {
  // The stored bytes, as ReadArchiveEntryHeader reads them, with a slash
  // where a name without one had a backslash.
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return false;
  path = EntryPathFromStored(name, false);
  return true;
}

bool ArchiveEntryNameKey(struct archive_entry* entry, std::string& key) {
  // The form in which names are set above, as ReadArchiveEntryHeader reads
  // them.
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return false;
  key = name;
  return true;
}

}  // namespace platform
