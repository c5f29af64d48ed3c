// The switches: read from a list of arguments into the run's settings, the mode they ask for, and
// the checks of their values.
#include "run/switches.h"

#include "run/path_helpers.h"

namespace {

// The longest waits the switches take: a day, and ten minutes.
constexpr int kMaxLockWaitSeconds = 86400;
constexpr int kMaxSettleMilliseconds = 600000;
constexpr int kMaxKeepCount = 9999;

// Converts through std::to_string; its digits are ASCII, so widening each char gives the same text
// as UTF-16, e.g. 86400 becomes u"86400" in a range message.
Text NumberText(int number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

// An argument as the subject of a failure: where it came from, when that is
// not the command line, then its text.
Text SubjectOf(const Argument& argument) {
  return argument.origin.empty() ? argument.text : argument.origin + u": " + argument.text;
}

// Reads the arguments one by one; a switch's value is the next argument,
// whatever it looks like.
class SwitchReader {
 public:
  // Holds both by reference, so the arguments and settings must outlive the reader; ReadSwitches
  // builds a temporary and reads at once.
  SwitchReader(const std::vector<Argument>& arguments, RunSettings& settings)
      : arguments_(arguments), s_(settings) {}

  void ReadAll() {
    // index_ is a member so that Value and ValuesUpToSwitch can move it past the values they take;
    // the loop's increment then lands on the next unread argument. For "/p", "src", "/all", /p at
    // 0 takes index 1 and the loop goes on at 2.
    for (index_ = 0; index_ < arguments_.size(); ++index_) ReadOne(arguments_[index_]);
  }

 private:
  // The value of the switch at the current index; one that stands last has
  // none, which /batch refuses.
  Text Value() {
    // Only the first switch that stands last is recorded. Its setting still gets an empty text, so
    // "/p" at the end leaves projectPath empty.
    if (index_ + 1 >= arguments_.size()) {
      if (s_.switchWithoutValue.text.empty()) s_.switchWithoutValue = arguments_[index_];
      return Text();
    }
    // The value is taken whatever it looks like, so "/p /all" makes "/all" the project path rather
    // than a switch.
    return arguments_[++index_].text;
  }

  // The arguments after the current one up to the next switch, at most `most`.
  std::vector<Text> ValuesUpToSwitch(std::size_t most) {
    // Stops at `most`, at the end, or before an argument LooksLikeSwitch accepts. "/diff a b c"
    // takes a and b; c is then read as a stray argument.
    std::vector<Text> values;
    while (values.size() < most && index_ + 1 < arguments_.size() &&
           !LooksLikeSwitch(arguments_[index_ + 1].text))
      values.push_back(arguments_[++index_].text);
    return values;
  }

  void ReadOne(const Argument& typed) {
    // Switches are matched without case ("/P", "/ALL"); the typed text is still kept for a stray
    // argument's message.
    const Text argument = ToLowerText(typed.text);
    if (argument == u"/p") {
      s_.projectPath = Value();
    } else if (argument == u"/f") {
      s_.filePath = Value();
    } else if (argument == u"/w") {
      s_.defaultLabel = Value();
    } else if (argument == u"/all") {
      s_.allFiles = true;
    } else if (argument == u"/silent") {
      s_.silent = true;
    } else if (argument == u"/changed") {
      s_.changedOnly = true;
    } else if (argument == u"/keep") {
      s_.keepGiven = true;
      // The Given flag is separate from the value so that a /keep standing last still counts as
      // given and fails later with "No number given".
      s_.keepValue = Value();
    } else if (argument == u"/history") {
      s_.historyGiven = true;
      s_.historyPath = Value();
    } else if (argument == u"/diff") {
      s_.diffGiven = true;
      // Zero, one or two archives; diffGiven alone marks /diff given with none.
      s_.diffArchives = ValuesUpToSwitch(2);
    } else if (argument == u"/patch") {
      s_.patch = true;
    } else if (argument == u"/restore") {
      s_.restoreGiven = true;
      s_.restoreArchive = Value();
      // The cast gives the largest size_t, so every argument up to the next switch is a path. The
      // archive comes from Value, so it may look like a switch.
      s_.restorePaths = ValuesUpToSwitch(static_cast<std::size_t>(-1));
    } else if (argument == u"/force") {
      s_.force = true;
    } else if (argument == u"/into") {
      s_.intoGiven = true;
      s_.intoFolder = Value();
    } else if (argument == u"/ext") {
      s_.extGiven = true;
      s_.extValue = Value();
    } else if (argument == u"/x") {
      // Each /x adds one pattern; a /x standing last adds an empty text.
      s_.excludePatterns.push_back(Value());
    } else if (argument == u"/xf") {
      s_.patternFiles.push_back(Value());
    } else if (argument == u"/gitignore") {
      s_.gitIgnore = true;
    } else if (argument == u"/list") {
      s_.listOnly = true;
    } else if (argument == u"/batch") {
      s_.batch = true;
    } else if (argument == u"/wait") {
      s_.waitGiven = true;
      s_.waitValue = Value();
    } else if (argument == u"/watch") {
      s_.watch = true;
    } else if (argument == u"/settle") {
      s_.settleGiven = true;
      s_.settleValue = Value();
    } else if (argument == u"--help" || argument == u"-h" || argument == u"/?") {
      s_.help = true;
    } else if (argument == u"--version") {
      s_.version = true;
    } else if (s_.strayArgument.text.empty()) {
      // Kept apart so that an empty argument is told from none.
      s_.strayArgument = typed;
      // CheckBatchCommandLine tests strayArgument.text for emptiness, so an empty argument is
      // shown as two quote marks to stay visible.
      if (typed.text.empty()) s_.strayArgument.text = u"\"\"";
    }
  }

  const std::vector<Argument>& arguments_;
  RunSettings& s_;
  std::size_t index_ = 0;
};

}  // namespace

// The order sets precedence when several are given: /history with /watch and /list gives History;
// /diff with /restore gives Diff.
Mode ModeOf(const RunSettings& settings) {
  if (settings.help) return Mode::Help;
  if (settings.version) return Mode::Version;
  if (settings.historyGiven) return Mode::History;
  if (settings.diffGiven) return Mode::Diff;
  if (settings.restoreGiven) return Mode::Restore;
  if (settings.watch) return Mode::Watch;
  if (settings.listOnly) return Mode::List;
  return Mode::Backup;
}

std::vector<Argument> CommandLineArguments(const std::vector<Text>& arguments) {
  std::vector<Argument> read;
  read.reserve(arguments.size());
  // An empty origin marks an argument of the command line, and SubjectOf then shows the text
  // alone.
  for (const Text& text : arguments) read.push_back(Argument{text, Text()});
  return read;
}

bool LooksLikeSwitch(const Text& argument) {
  // "/p" passes; "/" is too short; "/usr/src" and "/a\b" hold a second separator; "C:\x" does not
  // start with a slash.
  return argument.size() >= 2 && argument[0] == u'/' &&
         argument.find_first_of(u"/\\", 1) == Text::npos;
}

void ReadSwitches(const std::vector<Argument>& arguments, RunSettings& settings) {
  SwitchReader(arguments, settings).ReadAll();
}

// Every caller passes a low of 0 or 1, so -1 cannot be a valid result and callers test for a
// negative one.
int ParseSwitchNumber(const Text& value, int low, int high, const Text& switchName, Text& message) {
  message.clear();
  // The name is shown upper-cased: "/keep" becomes "/KEEP".
  const Text named = ToUpperText(switchName);
  if (value.empty()) {
    message = u"No number given for " + named + u" switch";
    return -1;
  }
  long long number = 0;
  for (char16_t unit : value) {
    // Any non-digit fails, a sign or space included, so "-5" reads as no number rather than out of
    // range.
    if (unit < u'0' || unit > u'9') {
      message = u"is not a number! Cannot use with " + named + u" switch";
      return -1;
    }
    // Digits stop accumulating once the number passes `high`, so a long value cannot overflow and
    // still fails the range test. With high 9999, "123456" stops at 12345; leading zeros pass,
    // "007" giving 7.
    if (number <= high) number = number * 10 + (unit - u'0');
  }
  // The messages start in lower case because callers pass the value itself as the failure's
  // subject.
  if (number < low || number > high) {
    message = u"is not from " + NumberText(low) + u" to " + NumberText(high) +
              u"! Cannot use with " + named + u" switch";
    return -1;
  }
  return static_cast<int>(number);
}

Outcome ReadKeepCount(const RunSettings& settings, int& keepCount) {
  // Set before any test, so a run without /keep or with a bad value leaves 0.
  keepCount = 0;
  if (!settings.keepGiven) return Outcome{};
  Text message;
  const int count = ParseSwitchNumber(settings.keepValue, 1, kMaxKeepCount, u"/keep", message);
  if (count < 0) return Failure(kExitCommandLine, settings.keepValue, message);
  keepCount = count;
  return Outcome{};
}

Outcome CheckBatchCommandLine(const RunSettings& s, BatchValues& values) {
  // Resetting brings back the defaults of 60 seconds and 1000 ms for a /wait or /settle not given.
  values = BatchValues();
  // The checks run in this order and only the first failure found is returned; a stray argument
  // hides every other fault.
  if (!s.strayArgument.text.empty())
    return Failure(kExitCommandLine, SubjectOf(s.strayArgument), u"is not a switch");
  if (!s.switchWithoutValue.text.empty())
    return Failure(kExitCommandLine, SubjectOf(s.switchWithoutValue), u"needs a value");
  if (s.projectPath.empty() && s.filePath.empty())
    return Failure(kExitCommandLine, Text(), u"No valid arguments");
  // /f alone passes the previous check, but watching needs a project folder.
  if (s.watch && s.projectPath.empty())
    return Failure(kExitCommandLine, u"/watch", u"needs a project folder: /p FOLDER");
  if (s.watch && s.listOnly)
    return Failure(kExitCommandLine, u"/list", u"cannot be used with /watch");
  const Outcome keep = ReadKeepCount(s, values.keepCount);
  if (!keep.Succeeded()) return keep;
  Text message;
  if (s.waitGiven) {
    // A zero wait and a zero settle are allowed; `message` is shared, and ParseSwitchNumber clears
    // it on each call.
    values.waitSeconds = ParseSwitchNumber(s.waitValue, 0, kMaxLockWaitSeconds, u"/wait", message);
    if (values.waitSeconds < 0) return Failure(kExitCommandLine, s.waitValue, message);
  }
  if (s.settleGiven) {
    values.settleMilliseconds =
        ParseSwitchNumber(s.settleValue, 0, kMaxSettleMilliseconds, u"/settle", message);
    if (values.settleMilliseconds < 0) return Failure(kExitCommandLine, s.settleValue, message);
  }
  return Outcome{};
}

// The defaults in this text repeat kDefaultLockWaitSeconds and kDefaultSettleMilliseconds, and "N"
// for /keep stands for ReadKeepCount's range, so changing those constants means changing these
// lines too.
Text UsageText() {
  return u"Usage: quillfort /p FOLDER [switches]   back up a project folder\n"
         u"       quillfort /f FILE [switches]     back up one file\n"
         u"  /w LABEL       the archive's label\n"
         u"  /all           every file, not only source files\n"
         u"  /silent        ask for no label\n"
         u"  /changed       no backup when nothing changed since the newest archive\n"
         u"  /keep N        keep the newest N archives of the series (labelled ones apart)\n"
         u"  /ext LIST      take files with these extensions (\"c,h\" or \".py|.toml\")\n"
         u"  /x PATTERN     leave out what the pattern names (repeatable)\n"
         u"  /xf FILE       leave out the patterns in FILE, one a line (repeatable)\n"
         u"  /gitignore     leave out what git ignores in the project\n"
         u"  /list          show what a backup would take, write nothing\n"
         u"  /batch         for scripts: no dialog or chime, failures on standard error\n"
         u"  /wait SECONDS  with /batch: wait that long for another run (default 60)\n"
         u"  /watch         stay running; back up the project whenever it changes\n"
         u"  /settle MS     with /watch: quiet time before a backup (default 1000)\n"
         u"  /history PATH  the backups in which a file or folder of the project changed\n"
         u"  /diff [A [B]]  what changed between two backups, or a backup and the tree\n"
         u"  /patch         with /diff: unified diffs of changed text files\n"
         u"  /restore ARCHIVE PATH...  files or folders back from a backup\n"
         u"  /force         with /restore: replace files, kept first in a new backup\n"
         u"  /into DIR      with /restore: write into another folder\n"
         u"  --help, -h, /? this text\n"
         u"  --version      the program's version\n"
         u"Exit codes with /batch: 0 written or unchanged, 1 failed, 2 wrong command line,\n"
         u"3 another run held the lock too long.\n"
         u"Manual: man quillfort (Windows: README.txt beside Quillfort.exe)";
}
