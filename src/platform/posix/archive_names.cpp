// Entry names for the zip writer on POSIX: the names' own bytes, '/' between
// folders, with the UTF-8 flag exactly where the bytes are UTF-8.
#include "platform/archive_names.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include "platform/posix/native_text.h"
#include "platform/text_rules.h"

namespace platform {

bool PrepareArchiveNames(struct archive*) { return true; }

std::string ArchiveNameBytes(const std::u16string& name, EntryNameForm form) {
  return posix::ArchiveName(name, form == EntryNameForm::Exact);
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

int WriteArchiveEntryHeader(struct archive* writer, struct archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || IsUtf8(name)) return archive_write_header(writer, entry);
  // The zip writer flags a name beyond ASCII as UTF-8 when the codeset of the
  // locale is UTF-8 at the moment the header is written; it has no switch of
  // its own for one entry. For a name that is not UTF-8 this thread's locale
  // is the C locale meanwhile, so that its bytes go in as they are, unflagged,
  // and extractors restore them as they are.
  static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (plain == static_cast<locale_t>(0)) return archive_write_header(writer, entry);
  const locale_t previous = uselocale(plain);
  const int result = archive_write_header(writer, entry);
  uselocale(previous);
  return result;
}

bool ArchiveEntryNameKey(struct archive_entry* entry, std::string& key) {
  // The locale's multibyte form, in which names are set above: the reader
  // gives a name with the UTF-8 flag in the process's UTF-8 locale, and one
  // without it as its bytes.
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return false;
  key = name;
  return true;
}

}  // namespace platform
