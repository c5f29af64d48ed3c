// Entry names inside an archive: how they reach the zip writer and come back from its reader.
//
// libarchive takes names in a form that differs by platform: the locale's
// multibyte text on POSIX, wide text on Windows, where its multibyte form is
// the ANSI code page and cannot hold every name. The layer hands each name
// over in the form that keeps it whole, and reads names back in that same
// form. On Windows every name is UTF-8 with backslashes, flagged as UTF-8
// where it is not plain ASCII. On POSIX names are bytes: an entry name has
// '/' between its folders, as extractors on Linux need, and is stored as the
// file's own bytes, flagged as UTF-8 where those bytes are UTF-8 and not
// plain ASCII, and unflagged where they are not UTF-8 at all, so that every
// extractor restores them as they were.
#pragma once

#include <string>

struct archive;
struct archive_entry;

namespace platform {

/// The usual form of an entry name is the one every extractor reads as meant.
/// Where a name holds a character that the usual form must write otherwise
/// (on POSIX, a backslash in a file name, written as U+F05C), another name
/// may hold the stand-in itself; the exact form writes such a character as
/// it is, so that the two stay apart.
enum class EntryNameForm { Usual, Exact };

/// Sets what the zip writer needs for the names that SetArchiveEntryName
/// gives. False when the writer refuses it.
bool PrepareArchiveNames(struct archive* writer);

/// The bytes under which a name is stored in that form.
std::string ArchiveNameBytes(const std::u16string& name, EntryNameForm form);

/// An entry name as a listing of the archive shows it to a person: with the
/// separator the archive holds between folders ('/' on POSIX, the backslash
/// on Windows), each character of a file's name as the layer holds it.
std::u16string ShownEntryName(const std::u16string& name);

/// True when the usual form of `name` could equal that of a different name;
/// false for nearly every name, and on Windows for all.
bool MayShareArchiveName(const std::u16string& name);

/// Gives an entry its name, as ArchiveNameBytes spells it. False when the
/// name cannot be handed over.
bool SetArchiveEntryName(struct archive_entry* entry, const std::u16string& name,
                         EntryNameForm form = EntryNameForm::Usual);

/// Writes an entry's header (archive_write_header, whose result it gives),
/// with the UTF-8 flag set as said above, whatever locale the process or the
/// thread is in.
int WriteArchiveEntryHeader(struct archive* writer, struct archive_entry* entry);

/// Reads the next entry's header (archive_read_next_header, whose result it
/// gives), its name in the form ArchiveEntryNameKey takes, whatever locale
/// the process or the thread is in.
int ReadArchiveEntryHeader(struct archive* reader, struct archive_entry** entry);

/// An entry name as either build stores it (its bytes; the UTF-8 flag says
/// whether they are meant as UTF-8) as a path in the layer's form: the names
/// between its separators, as a listing gives such names, each after a
/// backslash but the first. A name that holds a slash has slashes between its
/// folders (the Linux build's), one without has backslashes (the Windows
/// build's), as libarchive's reader takes them too. Nothing is resolved or
/// refused: a leading separator leaves an empty first name, ".." stays.
std::u16string EntryPathFromStored(const std::string& bytes, bool utf8Flag);

/// EntryPathFromStored for an entry that ReadArchiveEntryHeader handed back.
/// False when the entry has no name.
bool EntryPathOf(struct archive_entry* entry, std::u16string& path);

/// The name of an entry that ReadArchiveEntryHeader handed back, as bytes
/// that tell names apart, taken in the form in which SetArchiveEntryName sets
/// names. False when the entry has no name in that form.
bool ArchiveEntryNameKey(struct archive_entry* entry, std::string& key);

}  // namespace platform
