// Process services on POSIX: the argument vector, the instance lock, the end.
// Linux and glibc only: an abstract unix socket as the lock, SOCK_CLOEXEC, mallopt.
#include "platform/process.h"

#include <errno.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/native_text.h"

namespace platform {
namespace {

// The arguments as main received them, kept by StartProcess.
std::vector<std::string> g_arguments;

}  // namespace

void StartProcess(int argc, char** argv) {
  g_arguments.assign(argv, argv + argc);
  // The libraries that read text by the locale (libedit's line editing of the
  // label, GTK) take it as UTF-8, whatever the user's locale. Entry names do
  // not depend on it: the layer sets the locale they need for each call.
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
  // A write to a closed pipe or past the file-size limit must fail, not kill.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#ifdef __GLIBC__
  // Every archive entry allocates a read buffer and zlib state and frees them
  // again; with glibc's default thresholds that memory goes back to the system
  // and is faulted in anew for each file. Keep it in the heap instead.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

// Each argument is one argument, whatever it holds: the shell has already
// split and unquoted the line, so no rule of ours may split it again.
CommandLine ProcessCommandLine() {
  CommandLine commandLine;
  for (std::size_t i = 1; i < g_arguments.size(); ++i)
    commandLine.arguments.push_back(posix::TextFromUtf8(g_arguments[i]));
  return commandLine;
}

// The lock is a unix socket bound to a name in Linux's abstract namespace:
// binding is atomic, so of two instances started together exactly one gets
// the name, and the kernel drops it with the last descriptor whenever the
// process ends, so no stale lock survives a crash or kill -9. The user id in
// the name makes it per user.
struct NamedLock {
  int socket;
};

NamedLock* CreateNamedLock(const std::u16string& name, bool& alreadyExists) {
  alreadyExists = false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;

  const std::string suffix = " (uid " + std::to_string(getuid()) + ")";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string lockName = posix::DisplayUtf8(name);
  const std::size_t room = sizeof(address.sun_path) - 1 - suffix.size();
  if (lockName.size() > room) lockName.resize(room);
  lockName += suffix;
  address.sun_path[0] = '\0';  // abstract: no file in the file system
  lockName.copy(address.sun_path + 1, lockName.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + lockName.size());

  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return new NamedLock{fd};
  if (errno == EADDRINUSE) {
    alreadyExists = true;
    return new NamedLock{fd};
  }
  close(fd);
  return nullptr;
}

void CloseNamedLock(NamedLock* lock) {
  if (lock == nullptr) return;
  close(lock->socket);
  delete lock;
}

void ExitProcess(int exitCode) {
  fflush(stdout);
  _exit(exitCode);
}

}  // namespace platform
