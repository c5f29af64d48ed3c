// Zip archives written in memory, through the layer's entry names or as raw
// entries, and the names and flags of their records read back byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include "platform/entry_names.h"

struct StoredName {
  std::string name;
  unsigned flags;  // the general-purpose bits; 0x0800 marks a UTF-8 name
};

struct NamedEntry {
  std::u16string name;
  platform::EntryNameForm form = platform::EntryNameForm::Usual;
};

/// The name and flags of every record with the given signature: "PK\x01\x02"
/// (central directory, name at 46, its length at 28, flags at 8) or
/// "PK\x03\x04" (local header, name at 30, length at 26, flags at 6).
inline std::vector<StoredName> ZipRecordNames(const std::string& zip, bool central) {
  auto u16 = [&zip](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(zip[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  const std::string signature = central ? std::string("PK\x01\x02") : std::string("PK\x03\x04");
  const std::size_t nameAt = central ? 46 : 30, lengthAt = central ? 28 : 26,
                    flagsAt = central ? 8 : 6;
  std::vector<StoredName> names;
  for (std::size_t at = zip.find(signature); at != std::string::npos && at + nameAt <= zip.size();
       at = zip.find(signature, at + 4)) {
    const std::size_t length = u16(at + lengthAt);
    names.push_back(StoredName{zip.substr(at + nameAt, length), u16(at + flagsAt)});
  }
  return names;
}

/// An archive of two-byte entries under the given names, written as the
/// backup writes its entries; empty when a step failed (reported).
inline std::string ZipThroughLayer(const std::vector<NamedEntry>& entries) {
  std::string zip(64 * 1024, '\0');
  std::size_t used = 0;
  struct archive* writer = archive_write_new();
  EXPECT_NE(writer, nullptr);
  if (writer == nullptr) return {};
  bool ok = archive_write_set_format_zip(writer) == ARCHIVE_OK &&
            platform::PrepareArchiveNames(writer) &&
            archive_write_open_memory(writer, zip.data(), zip.size(), &used) == ARCHIVE_OK;
  EXPECT_TRUE(ok);
  for (const NamedEntry& named : entries) {
    if (!ok) break;
    struct archive_entry* entry = archive_entry_new();
    ok = platform::SetArchiveEntryName(entry, named.name, named.form);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 2);
    ok = ok && platform::WriteArchiveEntryHeader(writer, entry) == ARCHIVE_OK &&
         archive_write_data(writer, "ok", 2) == 2;
    EXPECT_TRUE(ok) << archive_error_string(writer);
    archive_entry_free(entry);
  }
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  EXPECT_TRUE(ok);
  zip.resize(ok ? used : 0);
  return zip;
}

struct RawEntry {
  std::string name;
  unsigned type;  // AE_IFREG, AE_IFDIR or AE_IFLNK
  std::string content;
};

/// A zip written by libarchive's writer in memory, in a buffer of
/// `capacity`; `compression` "store" or "deflate" (the writer's default).
inline std::string MakeZip(const std::vector<RawEntry>& entries, std::size_t capacity = 64 * 1024,
                           const char* compression = "deflate") {
  std::string zip(capacity, '\0');
  std::size_t used = 0;
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  EXPECT_EQ(archive_write_set_format_option(writer, "zip", "compression", compression), ARCHIVE_OK);
  EXPECT_EQ(archive_write_open_memory(writer, zip.data(), zip.size(), &used), ARCHIVE_OK);
  for (const RawEntry& raw : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, raw.name.c_str());
    archive_entry_set_filetype(entry, raw.type);
    archive_entry_set_perm(entry, 0644);
    if (raw.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, raw.content.c_str());
    } else {
      archive_entry_set_size(entry, static_cast<la_int64_t>(raw.content.size()));
    }
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    if (raw.type == AE_IFREG && !raw.content.empty()) {
      EXPECT_EQ(archive_write_data(writer, raw.content.data(), raw.content.size()),
                static_cast<la_ssize_t>(raw.content.size()));
    }
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  zip.resize(used);
  return zip;
}
