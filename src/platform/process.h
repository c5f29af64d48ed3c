// Process services: the command line, the single-instance lock, the end.
#pragma once

#include <string>
#include <vector>

namespace platform {

/// Prepares the process: text conversion, memory settings and signal
/// dispositions. Called once by the program's entry before anything else.
void StartProcess(int argc, char** argv);

/// The command line as the system hands it to the process.
struct CommandLine {
  /// True where the system gives one line, which the program splits by its
  /// own rules (Windows); false where it gives the arguments one by one.
  bool isOneLine = false;
  /// The whole line, the program path included, where `isOneLine`.
  std::u16string line;
  /// Otherwise the arguments after the program path, each exactly as given.
  std::vector<std::u16string> arguments;
};

/// The process's command line.
CommandLine ProcessCommandLine();

/// One handle on a per-user lock object; what it holds is the back end's.
struct NamedLock;

/// Creates the per-user lock object of that name and takes it. Returns a
/// handle, or null when the object cannot be made; `alreadyExists` says that
/// another process holds it (the handle is then still returned and must be
/// closed by the caller). A held lock lasts until the process ends, however
/// it ends.
NamedLock* CreateNamedLock(const std::u16string& name, bool& alreadyExists);

/// Closes a handle from CreateNamedLock; null is ignored.
void CloseNamedLock(NamedLock* lock);

/// Ends the process at once with this exit code.
[[noreturn]] void ExitProcess(int exitCode);

}  // namespace platform
