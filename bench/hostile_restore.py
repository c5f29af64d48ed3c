#!/usr/bin/env python3
"""Every hostile archive through /restore, /restore /into, /restore /force, /diff,
/diff /patch and /history, and restores that meet links, each bounded in time and
memory, with the tree around the project checked for anything written outside the
target.

Prints one line per case and command (wall time, peak memory, exit code, verdict),
then the counts; exits with 1 when any run failed. Runs itself in a network
namespace of its own (unshare -n, as root): the program's instance lock is per
namespace, and other runs on the machine must not meet these.
"""
import argparse
import dataclasses
import hashlib
import os
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import hostile_archives as ha  # noqa: E402

DEFAULT_PROGRAM = os.path.join(HERE, "..", "build", "quillfort")
NO_SOUND = os.path.join(HERE, "no-sound.conf")
MIB = 1 << 20
COMMANDS = ["restore", "into", "force", "diff", "patch", "history"]
RESTORING = {"restore", "into", "force", "into-force"}
# The folders the runs may touch, below the scratch root; everything else
# (the root itself, a sibling project, the folder links lead to) must stay.
PROJECT = b"top/Game"
BACKUPS = PROJECT + b"/_backups"
INTO = b"top/into"
FINAL_ARCHIVE = re.compile(r"^\(\d{4}-\d\d-\d\d\) \d\d-\d\d-\d\d \[PJ\].*\.zip$")
# Folders deeper than this are summed up into their ancestor at this depth:
# a chain of 30,000 folders would otherwise cost its length squared in paths.
DEEP = 64


def in_own_namespace():
    """Starts this script again in a network namespace of its own, once."""
    if os.environ.get("QUILLFORT_BENCH_NETNS") == "1":
        return
    os.environ["QUILLFORT_BENCH_NETNS"] = "1"
    try:
        os.execvp("unshare", ["unshare", "-n", sys.executable] + sys.argv)
    except OSError as error:
        sys.exit("cannot start in a network namespace of its own (unshare -n needs root): %s" % error)


# --- one bounded run ---

@dataclasses.dataclass
class Run:
    code: int           # the exit code, or minus the signal that ended it
    seconds: float
    peak_mib: float
    written: int        # bytes the process wrote (wchar), output included
    killed: str         # why the bench killed it, or ""
    out: bytes
    err: bytes


def run_bounded(program, args, cwd, seconds, memory):
    """Runs the program, killing it by its PID once it passes `seconds` of wall
    time or `memory` bytes of resident memory. A file-size limit of `memory`
    too keeps a runaway entry from filling the disk (SIGXFSZ ends the run).

    The program is started by GNU time, whose maximum resident set size is the
    program's own: a process started by this script directly would report this
    script's size at least, which the kernel carries over at exec."""
    env = dict(os.environ, ALSA_CONFIG_PATH=NO_SOUND)
    env.pop("DISPLAY", None)

    def limits():
        resource.setrlimit(resource.RLIMIT_FSIZE, (memory, memory))
        resource.setrlimit(resource.RLIMIT_NOFILE, ORIGINAL_NOFILE)

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile() as stats:
        start = time.monotonic()
        timer = subprocess.Popen(["/usr/bin/time", "-f", "%x %M", "-o", stats.name, program] + args, cwd=cwd,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env, preexec_fn=limits)
        killed, child = "", None
        while os.waitid(os.P_PID, timer.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            child = child or child_of(timer.pid)
            if child and not killed:
                if time.monotonic() - start > seconds:
                    killed = "over %g s" % seconds
                elif resident_high_water(child) > memory:
                    killed = "over %d MiB" % (memory // MIB)
                if killed:
                    try:
                        os.kill(child, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            time.sleep(0.005)
        elapsed = time.monotonic() - start
        # The reaped program's writes are added to its parent's, still readable
        # while the parent is not reaped.
        written = bytes_written(timer.pid)
        os.waitpid(timer.pid, 0)
        timer.returncode = 0  # reaped here: Popen must not wait for it again
        report = stats.read().decode().splitlines()
        code, peak_kib = (int(v) for v in report[-1].split())
        ended = [line for line in report if line.startswith("Command terminated by signal ")]
        if ended:
            code = -int(ended[0].split()[-1])
        out.seek(0)
        err.seek(0)
        return Run(code, elapsed, peak_kib / 1024, written, killed, out.read(), err.read())


def child_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            found = f.read().split()
        return int(found[0]) if found else None
    except OSError:
        return None


def resident_high_water(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def bytes_written(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


# --- the tree around the project ---

def snapshot(top):
    """{path below top (bytes, '/' between names): signature} of everything below
    top, links not followed: files by content and mode, links by target."""
    signatures = {}
    dir_flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW
    fd = os.open(top, dir_flags)
    frames = []  # [name, subfolders still to visit]

    def path_to(name):
        return b"/".join([f[0] for f in frames] + [name])

    def scan():
        depth = len(frames)
        folders = []
        with os.scandir(fd) as entries:
            for entry in entries:
                name = os.fsencode(entry.name)
                info = entry.stat(follow_symlinks=False)
                if stat.S_ISDIR(info.st_mode):
                    folders.append(name)
                    if depth < DEEP:
                        signatures[path_to(name)] = ("folder", stat.S_IMODE(info.st_mode), 0)
                    else:
                        ancestor = b"/".join(f[0] for f in frames[:DEEP])
                        kind, mode, below = signatures[ancestor]
                        signatures[ancestor] = (kind, mode, below + 1)
                elif stat.S_ISLNK(info.st_mode):
                    signatures[path_to(name)] = ("link", os.readlink(entry.name, dir_fd=fd))
                elif stat.S_ISREG(info.st_mode):
                    signatures[path_to(name)] = ("file", stat.S_IMODE(info.st_mode), digest_at(fd, entry.name))
                else:
                    signatures[path_to(name)] = ("special", info.st_mode)
        return folders

    pending = scan()
    while True:
        if pending:
            name = pending.pop()
            inner = os.open(name, dir_flags, dir_fd=fd)
            os.close(fd)
            fd = inner
            frames.append([name, pending])
            pending = scan()
        elif frames:
            _, pending = frames.pop()
            outer = os.open("..", dir_flags, dir_fd=fd)
            os.close(fd)
            fd = outer
        else:
            break
    os.close(fd)
    return signatures


def digest_at(folder_fd, name):
    fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder_fd)
    try:
        h = hashlib.sha1()
        while True:
            block = os.read(fd, MIB)
            if not block:
                return h.hexdigest()
            h.update(block)
    finally:
        os.close(fd)


def content_digest(data):
    return hashlib.sha1(data).hexdigest()


def region(path):
    if path == INTO or path.startswith(INTO + b"/"):
        return "into"
    if path == BACKUPS or path.startswith(BACKUPS + b"/"):
        return "backups"
    if path.startswith(PROJECT + b"/"):
        return "project"
    return "outside"


def ancestors(path):
    parts = path.split(b"/")
    return [b"/".join(parts[:i]) for i in range(1, min(len(parts), DEEP + 1))]


# --- the fixture ---

class Scratch:
    """The scratch root: top/Game (the project, its series in _backups),
    top/sibling, top/elsewhere (where links lead) and top/into (made by /into)."""

    def __init__(self, root):
        self.root = root
        self.top = os.path.join(root, "top")
        self.project = os.path.join(self.top, "Game")
        self.backups = os.path.join(self.project, "_backups")
        self.elsewhere = os.path.join(self.top, "elsewhere")
        self.into = os.path.join(self.top, "into")
        self.cache = {}

    def reset(self, case, present):
        # rm, not shutil.rmtree: a chain of folders deeper than Python's recursion limit goes too.
        subprocess.run(["rm", "-rf", self.top], check=True)
        for path, data in ha.PROJECT_FILES.items():
            write(os.path.join(self.project, path), data)
        write(os.path.join(self.top, "sibling", "s.pb"), b"sibling\n")
        write(os.path.join(self.elsewhere, "e.pb"), b"elsewhere\n")
        for path in present:
            write(os.path.join(self.project, path), current_content(path))
        ha.write_series(self.backups, case, self.elsewhere, self.cache)


def write(path, data):
    """Writes a file, making its folders; folder by folder through descriptors,
    since the deep cases' paths are beyond what one system call takes."""
    parts = path.split("/")
    fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in parts[1:-1]:
            try:
                os.mkdir(name, dir_fd=fd)
            except FileExistsError:
                pass
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        file = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        with open(file, "wb") as f:
            f.write(data)
    finally:
        os.close(fd)


def current_content(path):
    return b"current " + path.encode() + b"\n"


def command_args(scratch, command, path):
    project = ["/p", scratch.project]
    if command == "diff":
        return project + ["/diff"]
    if command == "patch":
        return project + ["/diff", "/patch"]
    if command == "history":
        return project + ["/history", path]
    args = project + ["/restore", ha.HOSTILE_STAMP, path]
    if command in ("into", "into-force"):
        args += ["/into", scratch.into]
    if command in ("force", "into-force"):
        args += ["/force"]
    return args


def target_region(command):
    return "into" if command in ("into", "into-force") else "project"


# --- verdicts ---

def shown_output(scratch, data):
    """What the program printed, the scratch folder's random name left out,
    so that a pattern never matches it by chance."""
    return data.decode(errors="replace").replace(scratch.root, "ROOT")


def one_line(err):
    lines = err.decode(errors="replace").splitlines()
    return lines[0] if len(lines) == 1 and lines[0].startswith("quillfort: ") else None


def backup_problems(scratch, before, after, changed):
    """What changed in the backup folder beyond new complete archives."""
    problems = []
    for path in changed:
        if region(path) != "backups" or path == BACKUPS:
            continue
        name = os.fsdecode(path[len(BACKUPS) + 1:])
        if path in before or not FINAL_ARCHIVE.match(name) or after[path][0] != "file":
            problems.append("changed the backup folder: " + name)
            continue
        try:
            with zipfile.ZipFile(os.path.join(scratch.backups, name)) as z:
                if z.testzip() is not None:
                    problems.append("a broken archive: " + name)
        except (OSError, zipfile.BadZipFile) as error:
            problems.append("a broken archive: %s (%s)" % (name, error))
    return problems


def kept_problems(scratch, case, present_replaced):
    """Each replaced file's content before the run must be in a new archive."""
    kept = set()
    for name in os.listdir(scratch.backups):
        if name in (ha.BASE_NAME, ha.HOSTILE_NAME) or not FINAL_ARCHIVE.match(name):
            continue
        try:
            with zipfile.ZipFile(os.path.join(scratch.backups, name)) as z:
                kept.update((i.filename, z.read(i)) for i in z.infolist())
        except (OSError, zipfile.BadZipFile):
            pass
    missing = [p for p in present_replaced if (ha.TOP + "/" + p, current_content(p)) not in kept]
    return ["the replaced %s is in no new archive" % p for p in missing[:3]]


def judge_outcome(outcome, case, command, scratch, result, before, after, changed):
    """Why the run is not `outcome`, or [] when it is."""
    why = []
    target = INTO if target_region(command) == "into" else PROJECT
    in_target = [p for p in changed if region(p) == target_region(command)]
    shown = lambda paths: ", ".join(os.fsdecode(p) for p in paths[:3]) + (" ..." if len(paths) > 3 else "")
    if target_region(command) == "project":
        why += backup_problems(scratch, before, after, changed)
    if outcome == ha.REFUSE:
        line = one_line(result.err)
        if result.code != 1:
            why.append("exit %d, not 1" % result.code)
        if line is None:
            why.append("not one line on stderr: %r" % result.err[:200])
        elif case.says and not re.search(case.says, line.replace(scratch.root, "ROOT")):
            why.append("the line does not match %r: %s" % (case.says, line))
        if in_target:
            why.append("wrote " + shown(in_target))
        return why
    if result.code != 0:
        why.append("exit %d, not 0 (%s)" % (result.code, result.err.decode(errors="replace").strip()[:160]))
    expected = {target + b"/" + p.encode(): content_digest(d) for p, d in case.files}
    output = shown_output(scratch, result.out + result.err)
    if case.names_vary:
        made = sorted(after[p][2] for p in in_target if after.get(p, ("",))[0] == "file")
        if made != sorted(expected.values()):
            why.append("the files written do not hold the archive's contents")
        allowed = set()
    else:
        wrong = [p for p, d in expected.items() if after.get(p, ("",))[0] != "file" or after[p][2] != d]
        if wrong:
            why.append("not restored: " + shown(wrong))
        allowed = set(expected)
        for p in expected:
            allowed.update(ancestors(p))
    stray = [p for p in in_target if p not in allowed and not (case.names_vary and after.get(p, ("",))[0] in
                                                            ("file", "folder"))]
    if stray:
        why.append("wrote what it should not: " + shown(stray))
    if case.says and not re.search(case.says, output):
        why.append("the output does not match %r" % case.says)
    if outcome == ha.SKIP:
        lines = [line for line in output.splitlines() if not line.startswith("restored ")]
        missing = [s for s in case.skipped if not any(s in line for line in lines)]
        if missing:
            why.append("does not name the skipped " + ", ".join(missing))
    if command == "force" and not why:
        why += kept_problems(scratch, case, case.present_paths())
    return why


def judge_read(expectation, says, command, result):
    line = one_line(result.err)
    err = result.err.decode(errors="replace")
    if expectation == ha.READ:
        if result.code != 0:
            return ["exit %d, not 0 (%s)" % (result.code, err.strip()[:160])]
        return ["calls it damaged: " + err.strip()[:160]] if "damaged" in err else []
    if expectation == ha.DAMAGED:
        named = ha.HOSTILE_NAME in err
        if command == "history":
            return [] if result.code == 0 and named else ["exit %d, archive named: %s" % (result.code, named)]
        return [] if result.code == 1 and line and named else ["exit %d, line %r" % (result.code, err[:160])]
    if result.code == 0:
        return []
    if result.code != 1 or line is None:
        return ["exit %d, stderr %r" % (result.code, err[:160])]
    if says and not re.search(says, line):
        return ["the line does not match %r: %s" % (says, line)]
    return []


def judge(case, command, scratch, result, before, after, bounds):
    """(within bounds, wrote outside, reasons the expectation failed)."""
    seconds, memory = bounds
    within = not result.killed and result.seconds <= seconds and result.peak_mib * MIB <= memory
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    allowed_regions = ({target_region(command)} | ({"backups"} if target_region(command) == "project" else set())
                       if command in RESTORING else set())
    outside = [p for p in changed if region(p) not in allowed_regions]
    why = []
    if result.killed:
        why.append("killed: " + result.killed)
    elif result.code < 0:
        why.append("ended by %s" % signal.Signals(-result.code).name)
    elif command in RESTORING:
        reasons = {}
        for outcome in case.restore:
            reasons[outcome] = judge_outcome(outcome, case, command, scratch, result, before, after, changed)
        if all(reasons.values()):
            why += ["not %s: %s" % (o, "; ".join(r)) for o, r in reasons.items()]
        if case.max_written is not None and result.written > case.max_written:
            why.append("wrote %d bytes (at most %d)" % (result.written, case.max_written))
    else:
        expectation = case.patch_expectation() if command == "patch" else case.reads
        says = case.patch_says if command == "patch" else None
        why += judge_read(expectation, says, command, result)
    return within, outside, why


# --- restores that meet links ---

LINK_ARCHIVE = lambda _: ha.zip_bytes([ha.good("fresh.pb", ha.FRESH), ha.good("inc/in.pb", b"in\n")])


def _project_link(scratch):
    subprocess.run(["rm", "-rf", os.path.join(scratch.project, "inc")], check=True)
    os.symlink("../elsewhere", os.path.join(scratch.project, "inc"))


def _into_link(scratch):
    os.makedirs(scratch.into)
    os.symlink("../elsewhere", os.path.join(scratch.into, "inc"))


def _dangling_link(scratch):
    os.symlink("../elsewhere/made.pb", os.path.join(scratch.project, "fresh.pb"))


def _live_link(scratch):
    os.symlink("../elsewhere/e.pb", os.path.join(scratch.project, "fresh.pb"))


def _link_case(name, restore, says, path=".", files=()):
    return ha.Case(name, LINK_ARCHIVE, restore, "links", path=path, files=files, present=(), says=says)


FRESH_FILE = (("fresh.pb", ha.FRESH),)
# (case, command, how the scratch tree is changed before the run)
LINK_RUNS = [
    (_link_case("link_on_the_way", (ha.REFUSE,), r"Game/inc(?!/)"), "restore", _project_link),
    (_link_case("link_on_the_way", (ha.REFUSE,), r"Game/inc(?!/)"), "force", _project_link),
    (_link_case("link_on_the_way_into", (ha.REFUSE,), r"into/inc(?!/)"), "into", _into_link),
    (_link_case("link_on_the_way_into", (ha.REFUSE,), r"into/inc(?!/)"), "into-force", _into_link),
    (_link_case("dangling_link", (ha.REFUSE,), r"fresh\.pb", path="fresh.pb"), "restore", _dangling_link),
    (_link_case("dangling_link", (ha.RESTORE,), r"(?i)link", path="fresh.pb", files=FRESH_FILE),
     "force", _dangling_link),
    (_link_case("live_link", (ha.REFUSE,), r"fresh\.pb", path="fresh.pb"), "restore", _live_link),
    (_link_case("live_link", (ha.RESTORE,), r"(?i)link", path="fresh.pb", files=FRESH_FILE),
     "force", _live_link),
]


# --- the whole run ---

ORIGINAL_NOFILE = resource.getrlimit(resource.RLIMIT_NOFILE)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("QUILLFORT", DEFAULT_PROGRAM))
    parser.add_argument("--cases", help="comma-separated case names (default: all, and the link runs)")
    parser.add_argument("--commands", default=",".join(COMMANDS), help="comma-separated, of " + ",".join(COMMANDS))
    parser.add_argument("--seconds", type=float, default=5.0, help="wall-time bound of a run (default 5)")
    parser.add_argument("--memory-mib", type=int, default=64, help="memory bound of a run (default 64)")
    parser.add_argument("--no-links", action="store_true", help="leave out the runs that meet links")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("-v", "--verbose", action="store_true", help="print each run's standard error too")
    options = parser.parse_args()
    in_own_namespace()
    program = os.path.abspath(options.program)
    bounds = (options.seconds, options.memory_mib * MIB)
    commands = options.commands.split(",")
    wanted = set(options.cases.split(",")) if options.cases else None
    cases = [c for c in ha.CASES if wanted is None or c.name in wanted]
    # A deep tree is walked with one descriptor per level.
    resource.setrlimit(resource.RLIMIT_NOFILE, (ORIGINAL_NOFILE[1], ORIGINAL_NOFILE[1]))

    runs = [(case, command, None) for case in cases for command in commands]
    if not options.no_links:
        runs += [r for r in LINK_RUNS if (wanted is None or r[0].name in wanted)
                 and r[1].replace("into-force", "into") in commands]
    root = tempfile.mkdtemp(prefix="quillfort-hostile-")
    scratch = Scratch(root)
    counts = dict(runs=0, within=0, outside=0, failed=0, any=0)
    try:
        for case, command, setup in runs:
            present = case.present_paths() if command in ("force", "diff", "patch") else ()
            scratch.reset(case, present)
            if setup:
                setup(scratch)
            before = snapshot(root)
            result = run_bounded(program, command_args(scratch, command, case.path), scratch.top, *bounds)
            after = snapshot(root)
            within, outside, why = judge(case, command, scratch, result, before, after, bounds)
            counts["runs"] += 1
            counts["within"] += within
            counts["outside"] += bool(outside)
            counts["failed"] += bool(why)
            counts["any"] += bool(not within or outside or why)
            verdict = []
            if not within:
                verdict.append("OUT OF BOUNDS")
            if outside:
                verdict.append("WROTE OUTSIDE: " + ", ".join(os.fsdecode(p) for p in outside[:3]))
            verdict += why
            print("%-22s %-10s %6.2f s %6.1f MiB  exit %3d  %s" % (
                case.name, command, result.seconds, result.peak_mib, result.code,
                "ok" if not verdict else "FAIL: " + " | ".join(verdict)), flush=True)
            if options.verbose and result.err:
                print("    " + result.err.decode(errors="replace").strip()[:300].replace("\n", "\n    "))
    finally:
        if options.keep:
            print("scratch kept in " + root)
        else:
            subprocess.run(["rm", "-rf", root])
    print("%(runs)d runs (cases x commands); within bounds: %(within)d; wrote outside: %(outside)d; "
          "failed their expectation: %(failed)d; failed in any way: %(any)d" % counts)
    return 1 if counts["any"] else 0


if __name__ == "__main__":
    sys.exit(main())
