// Packing in test programs: the failure that the packer returns for the run
// to report, or nothing when the archive was made.
#pragma once

#include <optional>

#include "archive/archive_writer.h"
#include "run/path_helpers.h"

inline std::optional<PackFailure> PackOutcome(const Text& archivePath, const Text& sourcePath,
                                              const SourceList& sources) {
  PackFailure failure;
  if (PackSources(archivePath, sourcePath, sources, failure)) return std::nullopt;
  return failure;
}

/// What the end of the run drops; a test calls it after its checks.
inline void EndOfRunCleanup() {
  BackupArchive::CloseAll();
  CloseAllFolderScans();
}
