#!/usr/bin/env python3
"""Kills a `/restore ARCHIVE . /force` with SIGKILL at every system call that
changes the disk, one run per call, and checks what each killed run left.

strace's fault injection sends the signal on entry to the N-th call of a kind
(`-e inject=SYSCALL:signal=KILL:when=N`), so every point is reached on every
machine alike. A first run under strace counts the calls; then, for every
kind and every N:
- after the kill, each restored file holds its current content or the
  archive's (a file the project did not hold is absent or the archive's); where
  it holds the archive's and the current one differed, the current one is in a
  complete archive of the series; files the restore does not touch are as they
  were;
- a second `/restore /force` of the same paths succeeds (exit 0), leaves every
  file as the archive holds it and nothing else in the project: no `*.partial`
  or other temporary name, no broken archive;
- every current content the restores replaced is still in an archive.

Prints the kill points per kind and what failed; exits with 1 on any failure.
Runs itself in a network namespace of its own (unshare -n, as root).
"""
import argparse
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hostile_restore import in_own_namespace  # noqa: E402

DEFAULT_PROGRAM = os.path.join(HERE, "..", "build", "quillfort")
NO_SOUND = os.path.join(HERE, "no-sound.conf")
ARCHIVE = "(2001-01-01) 00-00-00 [PJ].zip"
STAMP = ARCHIVE[:21]
FINAL_ARCHIVE = re.compile(r"^\(\d{4}-\d\d-\d\d\) \d\d-\d\d-\d\d \[PJ\].*\.zip$")
# The kinds of calls that change the disk, and the system calls of each.
KINDS = {
    "rename": ["rename", "renameat", "renameat2"],
    "link": ["link", "linkat", "symlink", "symlinkat"],
    "write": ["write", "pwrite64", "writev", "pwritev", "pwritev2"],
    "fsync": ["fsync", "fdatasync", "syncfs"],
    "unlink": ["unlink", "unlinkat", "rmdir"],
    "mkdir": ["mkdir", "mkdirat"],
    "open": ["open", "openat", "creat"],  # only the calls that create: O_CREAT or O_TMPFILE
}
CREATING_OPEN = re.compile(r"O_CREAT|O_TMPFILE")


def text(seed, size):
    rnd = random.Random(seed)
    words = [b"Procedure", b"EndProcedure", b"Debug", b"If", b"EndIf", b"x", b"y", b"+", b"=", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
    return bytes(out[:size])


# The archive's version of the project, and the project as it is now. The
# restore replaces four files (one with the same content), makes two, one of
# them in two new folders, and leaves notes.txt alone.
OLD = {
    "main.pb": text(1, 900),
    "inc/util.pbi": text(2, 400),
    "inc/big.pbi": text(3, 300000),
    "readme.txt": text(4, 2000),
    "data/deep/table.pb": text(5, 100000),
    "new.pb": text(6, 50),
}
CURRENT = {
    "main.pb": text(11, 1200),
    "inc/util.pbi": OLD["inc/util.pbi"],
    "inc/big.pbi": text(13, 200000),
    "readme.txt": text(14, 1500),
    "notes.txt": text(15, 700),
}


def write_tree(base, files):
    for path, data in files.items():
        full = os.path.join(base, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


class Bench:
    def __init__(self, program, root):
        self.program = program
        self.root = root
        self.project = os.path.join(root, "Game")
        self.backups = os.path.join(self.project, "_backups")
        self.env = dict(os.environ, ALSA_CONFIG_PATH=NO_SOUND)
        self.env.pop("DISPLAY", None)
        self.archive = None

    def restore_args(self):
        return [self.program, "/p", self.project, "/restore", STAMP, ".", "/force"]

    def make_archive(self):
        """The archive of OLD, written by the program itself."""
        shutil.rmtree(self.project, ignore_errors=True)
        write_tree(self.project, OLD)
        done = subprocess.run([self.program, "/p", self.project, "/silent"], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        names = os.listdir(self.backups) if os.path.isdir(self.backups) else []
        if done.returncode != 0 or len(names) != 1:
            sys.exit("the first backup failed: %r %r" % (done.stderr, names))
        with open(os.path.join(self.backups, names[0]), "rb") as f:
            self.archive = f.read()
        with zipfile.ZipFile(os.path.join(self.backups, names[0])) as z:
            held = {n.split("/", 1)[1]: z.read(n) for n in z.namelist()}
        if held != OLD:
            sys.exit("the first backup does not hold the tree: %s" % sorted(held))

    def reset(self):
        shutil.rmtree(self.project, ignore_errors=True)
        write_tree(self.project, CURRENT)
        os.makedirs(self.backups, exist_ok=True)
        with open(os.path.join(self.backups, ARCHIVE), "wb") as f:
            f.write(self.archive)

    def traced(self, log, syscalls, inject=None):
        command = ["strace", "-f", "-o", log, "-e", "trace=" + ",".join(syscalls)]
        if inject:
            command += ["-e", "inject=%s:signal=KILL:when=%d" % inject]
        return subprocess.run(command + ["--"] + self.restore_args(), cwd=self.root, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def count_calls(self, log):
        """{syscall: [the invocation numbers that are kill points]} of one whole run."""
        self.reset()
        all_calls = [c for calls in KINDS.values() for c in calls]
        done = self.traced(log, all_calls)
        if done.returncode != 0:
            sys.exit("the restore under strace failed: %r" % done.stderr[-500:])
        counts = collections.Counter()
        points = collections.defaultdict(list)
        opens = set(KINDS["open"])
        with open(log, errors="replace") as f:
            for line in f:
                match = re.match(r"^\d+\s+(\w+)\(", line)
                if not match or match.group(1) not in all_calls:
                    continue
                call = match.group(1)
                counts[call] += 1
                if call not in opens or call == "creat" or CREATING_OPEN.search(line):
                    points[call].append(counts[call])
        problems = self.state_problems(after_kill=False)
        if problems:
            sys.exit("a whole restore does not give the archive's files: %s" % problems)
        return points

    # --- the checks ---

    def files(self):
        """{path below the project: content} of every file but the backups, and
        the names of what is neither a file nor a folder."""
        found, odd = {}, []
        for dirpath, dirnames, filenames in os.walk(self.project):
            if dirpath == self.project and "_backups" in dirnames:
                dirnames.remove("_backups")
            for name in filenames:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, self.project)
                if os.path.islink(path) or not os.path.isfile(path):
                    odd.append(rel)
                    continue
                with open(path, "rb") as f:
                    found[rel] = f.read()
        return found, odd

    def kept(self):
        """{(path, content)} of the complete archives of the series but the
        restored one, and the names of the broken ones and of other files."""
        held, broken, other = set(), [], []
        for name in sorted(os.listdir(self.backups)):
            path = os.path.join(self.backups, name)
            if name == ARCHIVE:
                continue
            if not FINAL_ARCHIVE.match(name):
                other.append(name)
                continue
            try:
                with zipfile.ZipFile(path) as z:
                    if z.testzip() is not None:
                        raise zipfile.BadZipFile("testzip")
                    held.update((n.split("/", 1)[1], z.read(n)) for n in z.namelist())
            except (OSError, zipfile.BadZipFile, KeyError) as error:
                broken.append("%s (%s)" % (name, error))
        return held, broken, other

    def state_problems(self, after_kill):
        """What is wrong with the project: after a kill, each file must hold its
        current content or the archive's; after a whole restore, the archive's,
        with nothing else left."""
        problems = []
        found, odd = self.files()
        held, broken, other = self.kept()
        problems += ["a broken archive under a final name: " + b for b in broken]
        for path in sorted(set(OLD) | set(CURRENT)):
            now, current, restored = found.get(path), CURRENT.get(path), OLD.get(path)
            allowed = [current] if restored is None else [restored] if not after_kill else [current, restored]
            if now not in allowed:
                if now is None:
                    state = "absent"
                elif now not in (current, restored):
                    state = "%d bytes, of neither version" % len(now)
                else:
                    state = "still the current version"
                problems.append("%s: %s" % (path, state))
            elif now == restored and current not in (None, restored) and (path, current) not in held:
                problems.append("%s was replaced, and its current content is in no archive" % path)
        if not after_kill:
            leftovers = sorted(set(found) - set(OLD) - set(CURRENT)) + odd + other
            problems += ["left " + name for name in leftovers]
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("QUILLFORT", DEFAULT_PROGRAM))
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma-separated, of " + ",".join(KINDS))
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    options = parser.parse_args()
    in_own_namespace()
    bench = Bench(os.path.abspath(options.program), tempfile.mkdtemp(prefix="quillfort-restore-kills-"))
    log = os.path.join(bench.root, "strace.log")
    failures = collections.defaultdict(dict)  # kind -> {kill point: [problems]}
    tried, reached, checked = collections.Counter(), collections.Counter(), 0
    kinds = options.kinds.split(",")
    try:
        bench.make_archive()
        points = bench.count_calls(log)
        for kind in kinds:
            for call in KINDS[kind]:
                for n in points.get(call, []):
                    bench.reset()
                    tried[kind] += 1
                    done = bench.traced(log, [call], (call, n))
                    with open(log, errors="replace") as f:
                        killed = "+++ killed by SIGKILL +++" in f.read()
                    if not killed:
                        failures[kind]["%s #%d" % (call, n)] = ["not reached (exit %d)" % done.returncode]
                        continue
                    reached[kind] += 1
                    problems = ["after the kill: " + p for p in bench.state_problems(after_kill=True)]
                    again = subprocess.run(bench.restore_args(), cwd=bench.root, env=bench.env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    if again.returncode != 0:
                        line = again.stderr.decode(errors="replace").replace(bench.root + "/", "").strip()
                        problems.append("the next restore: exit %d: %s" % (again.returncode, line[:200]))
                    problems += ["after the next restore: " + p for p in bench.state_problems(after_kill=False)]
                    checked += 2
                    if problems:
                        failures[kind]["%s #%d" % (call, n)] = problems
    finally:
        if options.keep:
            print("scratch kept in " + bench.root)
        else:
            shutil.rmtree(bench.root, ignore_errors=True)
    for kind in kinds:
        print("%-7s %4d kill points (%d reached); %d failed" % (kind, tried[kind], reached[kind],
                                                               len(failures[kind])))
        for point, problems in failures[kind].items():
            print("    %s: %s%s" % (point, "; ".join(problems[:3]),
                                    " (and %d more)" % (len(problems) - 3) if len(problems) > 3 else ""))
    failed = sum(len(f) for f in failures.values())
    print("%d kill points in all, %d states checked (after each kill and after the next restore); "
          "%d points failed" % (sum(tried.values()), checked, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
