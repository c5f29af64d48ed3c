// The label prompt on a terminal, edited with libedit loaded at run time.
// Linux only: libedit is loaded by its file name libedit.so.2.
#include "platform/posix/terminal_prompt.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/posix/native_text.h"
#include "platform/posix/shared_library.h"
#include "platform/text_rules.h"

namespace platform::posix {
namespace {

// The parts of libedit's readline interface that the prompt uses. Loaded
// rather than linked, like GTK, so that a silent run never pays for it.
struct Editline {
  char* (*readline)(const char*);
  int (*rl_initialize)();
  int (*rl_add_defun)(const char*, int (*)(int, int), int);
  int (**rl_getc_function)(FILE*);
  const char** rl_readline_name;
};

constexpr int kEndOfInput = -1;
constexpr char32_t kEscape = 0x1B;
constexpr char32_t kQuotedInsert = 0x16;  // Ctrl+V: the next key is taken as it is
// Keys such as the arrows send Escape with more bytes right behind it; an
// Escape that nothing follows within this time is the Escape key itself.
constexpr int kEscapeSequenceWaitMs = 50;

// What the editor reads: first the default text, as though typed, then the
// terminal. One prompt at a time.
struct Input {
  std::u32string typedAhead;
  std::size_t next = 0;
  int endOfFileKey = -1;
  bool cancelled = false;
};
Input g_input;

int ReadByte(int fd) {
  unsigned char byte = 0;
  while (true) {
    const ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return kEndOfInput;
  }
}

bool MoreWithin(int fd, int milliseconds) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&wait, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// One character for the editor, as a code point: the editor's own reader
// would read the same, but could not tell the Escape key from the start of
// an arrow key's sequence.
int NextCharacter(FILE* stream) {
  if (g_input.next < g_input.typedAhead.size())
    return static_cast<int>(g_input.typedAhead[g_input.next++]);
  const int fd = fileno(stream);
  const int first = ReadByte(fd);
  if (first == kEndOfInput || first == g_input.endOfFileKey) return kEndOfInput;
  if (first == static_cast<int>(kEscape)) {
    if (MoreWithin(fd, kEscapeSequenceWaitMs)) return first;
    g_input.cancelled = true;
    return kEndOfInput;
  }
  if (first < 0x80) return first;
  // UTF-8: the lead byte tells how many continuation bytes follow; a byte
  // out of place reads as U+FFFD.
  const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(first));
  if (length == 0) return static_cast<int>(kReplacementCharacter);
  std::string bytes(1, static_cast<char>(first));
  while (bytes.size() < length) {
    const int byte = ReadByte(fd);
    if (byte == kEndOfInput) return kEndOfInput;
    if (!IsUtf8Continuation(static_cast<unsigned char>(byte)))
      return static_cast<int>(kReplacementCharacter);
    bytes += static_cast<char>(byte);
  }
  char32_t code = kReplacementCharacter;
  DecodeUtf8Lenient(bytes, 0, code);
  return static_cast<int>(code);
}

// Tab would start file-name completion; a label has no use for it.
int IgnoreKey(int, int) { return 0; }

const Editline* LoadEditline() {
  static Editline editline;
  static const Editline* const loaded = []() -> const Editline* {
    // Never closed: the editor keeps its state between prompts.
    void* library = OpenSharedLibrary("libedit.so.2");
    if (library == nullptr) return nullptr;
    const bool resolved = ResolveFunction(library, "readline", editline.readline) &&
                          ResolveFunction(library, "rl_initialize", editline.rl_initialize) &&
                          ResolveFunction(library, "rl_add_defun", editline.rl_add_defun) &&
                          ResolveFunction(library, "rl_getc_function", editline.rl_getc_function) &&
                          ResolveFunction(library, "rl_readline_name", editline.rl_readline_name);
    if (!resolved) return nullptr;
    // The name lets a user's ~/.editrc hold settings for this program alone.
    *editline.rl_readline_name = "quillfort";
    // Taken up by the editor when it starts, so it is set first.
    *editline.rl_getc_function = NextCharacter;
    if (editline.rl_initialize() != 0) return nullptr;
    editline.rl_add_defun("quillfort-ignore", IgnoreKey, '\t');
    return &editline;
  }();
  return loaded;
}

void WriteOut(const std::string& text) {
  fflush(stdout);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool AskOnTerminal(const std::u16string& title, const std::u16string& prompt,
                   const std::u16string& defaultText, std::u16string& result) {
  result.clear();
  const Editline* editline = LoadEditline();
  if (editline == nullptr) return false;

  g_input = Input();
  struct termios mode {};
  if (tcgetattr(STDIN_FILENO, &mode) == 0 && mode.c_cc[VEOF] != _POSIX_VDISABLE)
    g_input.endOfFileKey = mode.c_cc[VEOF];
  // The editor resets its line when it starts, so the default is typed in;
  // a control character in it is quoted so that it is inserted, not obeyed.
  const std::u16string shown = DisplayText(defaultText);
  for (std::size_t at = 0; at < shown.size();) {
    const char32_t c = NextCodePoint(shown, at);
    if (c < 0x20 || c == 0x7F) g_input.typedAhead += kQuotedInsert;
    g_input.typedAhead += c;
  }

  WriteOut(DisplayUtf8(title) + "\n");
  char* line = editline->readline(DisplayUtf8(prompt).c_str());
  if (line == nullptr || g_input.cancelled) {
    free(line);
    // The editor leaves the cursor on the abandoned line.
    WriteOut("\n");
    return false;
  }
  result = TextFromUtf8(line);
  free(line);
  return true;
}

}  // namespace platform::posix
