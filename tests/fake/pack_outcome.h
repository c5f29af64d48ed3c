// Packing in test programs: the failure that the packer returns for the run
// to report, or nothing when the archive was made; and reading an archive back.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <optional>
#include <string>

#include "archive/archive_writer.h"
#include "run/path_helpers.h"

inline std::optional<PackFailure> PackOutcome(const Text& archivePath, const Text& sourcePath,
                                              const SourceList& sources,
                                              const ArchiveNaming& naming = {}) {
  PackFailure failure;
  if (PackSources(archivePath, PathPart(sourcePath), sources, failure, naming)) return std::nullopt;
  return failure;
}

/// An archive's entries by UTF-8 name (either separator read as '/'); false
/// when a reader that is not ours finds it incomplete or damaged.
inline bool ReadArchive(const std::string& bytes, std::map<std::string, std::string>& entries) {
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  bool ok = archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK;
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while (ok && (status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    std::string name = utf8 ? utf8 : "";
    for (char& c : name)
      if (c == '\\') c = '/';
    std::string content;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) content.append(buffer, n);
    ok = n == 0 && entries.emplace(name, content).second;
  }
  ok = ok && status == ARCHIVE_EOF;
  archive_read_free(reader);
  return ok;
}
