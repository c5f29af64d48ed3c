// /list: a dry run that shows the entry names a backup would write, and their count and size.
#include "run/list_mode.h"

#include <cstdint>
#include <string>

#include "archive/archive_writer.h"
#include "platform/entry_names.h"
#include "platform/console.h"
#include "platform/files.h"
#include "run/one_backup.h"

namespace {

// The digits of std::to_string are all ASCII, so widening each char to a char16_t gives the same
// text.
Text NumberText(std::int64_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

}  // namespace

Outcome RunListMode(const RunSettings& settings) {
  BackupRun run;
  const Outcome prepared = PrepareBackupRun(settings, run);
  if (!prepared.Succeeded()) return prepared;
  // The source list's slots count from 1, so a LastIndex below 1 means the selection took no file.
  const SourceList sources = CollectProjectSources(run.project, run.selection.Rules());
  if (sources.LastIndex() < 1) return Failure(kExitFailed, Text(), u"No files found to backup");
  std::int64_t total = 0;
  for (int i = 1; i <= sources.LastIndex(); ++i) {
    const Text path = sources.Get(static_cast<std::size_t>(i));
    platform::WriteOutputLine(
        platform::ShownEntryName(MakeEntryName(path, run.project.baseFolder)));
    platform::FoundEntry entry;
    // Only entries that are still found and are not folders add to the total; a file gone since it
    // was collected adds no bytes.
    if (platform::FindPath(path, entry) && !entry.isDirectory) total += entry.size;
  }
  const int count = sources.LastIndex();
  // For example, 1 file of 0 bytes prints "1 file, 0 bytes", and 3 files print "3 files, ...".
  platform::WriteOutputLine(NumberText(count) + (count == 1 ? u" file, " : u" files, ") +
                            NumberText(total) + u" bytes");
  return Outcome{};
}
