// Entry names for the zip writer on Windows: wide text, stored as UTF-8.
//
// libarchive turns multibyte names into wide ones through the ANSI code page
// on Windows, and its zip writer fails badly on a name that this code page
// cannot hold. Wide names with the UTF-8 header character set are stored
// whole, with the UTF-8 flag.
#include "platform/entry_names.h"

#include <windows.h>

#include <archive.h>
#include <archive_entry.h>

#include "platform/text_rules.h"
#include "platform/win32/wide_text.h"

namespace platform {

bool PrepareArchiveNames(struct archive* writer) {
  return archive_write_set_format_option(writer, "zip", "hdrcharset", "UTF-8") == ARCHIVE_OK;
}

// Names on Windows are UTF-16 and cannot hold a backslash: both forms are
// the same UTF-8.
std::string ArchiveNameBytes(const std::u16string& name, EntryNameForm) {
  return Utf8FromText(name);
}

std::u16string ShownEntryName(const std::u16string& name) { return name; }

bool MayShareArchiveName(const std::u16string&) { return false; }

bool SetArchiveEntryName(struct archive_entry* entry, const std::u16string& name, EntryNameForm) {
  const std::u16string wellFormed = WellFormedText(name);
  archive_entry_copy_pathname_w(entry, win32::Wide(wellFormed));
  return true;
}

int WriteArchiveEntryHeader(struct archive* writer, struct archive_entry* entry) {
  return archive_write_header(writer, entry);
}

int ReadArchiveEntryHeader(struct archive* reader, struct archive_entry** entry) {
  return archive_read_next_header(reader, entry);
}

namespace {

// Names split at slashes where there is one, else at backslashes; a
// backslash inside a name of the Linux build, which Windows cannot hold,
// becomes U+F05C, the form POSIX layers on Windows give it.
std::u16string PathFromText(const std::u16string& text) {
  const bool slashes = text.find(u'/') != std::u16string::npos;
  std::u16string path = text;
  for (char16_t& unit : path) {
    if (slashes && unit == u'\\') {
      unit = u'\uF05C';
    } else if (unit == u'/') {
      unit = u'\\';
    }
  }
  return path;
}

}  // namespace

std::u16string EntryPathFromStored(const std::string& bytes, bool) {
  // Both builds store UTF-8 where a name is not ASCII; bytes that are not
  // UTF-8 (a Linux name of another encoding) cannot name a file here and
  // become U+FFFD.
  std::u16string text;
  std::size_t at = 0;
  while (at < bytes.size()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(bytes, at, c);
    if (length == 0) {
      text += static_cast<char16_t>(kReplacementCharacter);
      ++at;
    } else {
      AppendUtf16(text, c);
      at += length;
    }
  }
  return PathFromText(text);
}

bool EntryPathOf(struct archive_entry* entry, std::u16string& path) {
  const wchar_t* name = archive_entry_pathname_w(entry);
  if (name == nullptr) return false;
  path = PathFromText(win32::FromWide(name));
  return true;
}

bool ArchiveEntryNameKey(struct archive_entry* entry, std::string& key) {
  // Wide, as names are set above: the reader turns names with the UTF-8 flag
  // into wide text without passing through the ANSI code page.
  const wchar_t* name = archive_entry_pathname_w(entry);
  if (name == nullptr) return false;
  const std::u16string text = win32::FromWide(name);
  key.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  return true;
}

}  // namespace platform
