#!/usr/bin/env python3
"""Runs of /keep that meet in one backup folder: rounds of two or three runs of
the program started at once on one project, each in a network namespace of
its own (the instance lock is per user and namespace, as for two users or two
containers), and counts the rounds in which an archive that should stay was
lost.

Each round starts with three older archives of the series. An archive should
stay when it is one of the newest N of the series (N the /keep value): every
run writes one, so at least min(N, runs) of the round's archives must be
there afterwards, and none of a run that began after the newest remaining one
was stamped may be missing. Rounds that left older archives for the next run
to prune (a run that found another pruning and gave up waiting) are counted
too: that is allowed, losing one is not.

Usage (as root, for unshare): bench/keep_races.py [--program PATH] [--rounds N]
Prints one line per case: runs, keep, rounds, rounds that lost an archive,
rounds that left older archives.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PROGRAM = os.path.join(HERE, "..", "build", "quillfort")
OLDER = ["(2001-01-0%d) 00-00-00 [PJ].zip" % day for day in (1, 2, 3)]
EMPTY_ZIP = b"PK\x05\x06" + bytes(18)


def one_round(program, root, runs, keep):
    project = os.path.join(root, "Game")
    shutil.rmtree(project, ignore_errors=True)
    backups = os.path.join(project, "_backups")
    os.makedirs(backups)
    with open(os.path.join(project, "main.pb"), "w") as f:
        f.write("x\n" * 1000)
    # Unlabelled archives, since a labelled one is a milestone that /keep
    # neither counts nor deletes. Each run leaves out the other runs' marker
    # files, so that an archive tells which run wrote it.
    for i in range(runs):
        with open(os.path.join(project, "r%d.pb" % i), "w") as f:
            f.write("run %d\n" % i)
    for name in OLDER:
        with open(os.path.join(backups, name), "wb") as f:
            f.write(EMPTY_ZIP)
    env = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(HERE, "no-sound.conf"))
    env.pop("DISPLAY", None)
    started, procs = [], []
    for i in range(runs):
        others = [arg for j in range(runs) if j != i for arg in ("/x", "r%d.pb" % j)]
        started.append(int(time.time()))
        procs.append(subprocess.Popen(
            ["unshare", "-n", program, "/p", project, "/silent", "/keep", str(keep)] + others,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env))
    for i, proc in enumerate(procs):
        out, err = proc.communicate(timeout=120)
        if proc.returncode != 0 or out:
            raise SystemExit("run %d failed: %r %r" % (i, out, err))
    left = sorted(os.listdir(backups))
    new = {}
    for name in left:
        if name in OLDER:
            continue
        with zipfile.ZipFile(os.path.join(backups, name)) as archive:
            for i in range(runs):
                if "Game/r%d.pb" % i in archive.namelist():
                    new[i] = name
    lost = len(new) < min(keep, runs)
    if new and len(new) < runs:
        # A missing run that began after the N-th newest remaining archive's
        # second was newer than it, so it should have stayed.
        stamps = sorted((time.mktime(time.strptime(name[:21], "(%Y-%m-%d) %H-%M-%S"))
                         for name in new.values()), reverse=True)
        nth = stamps[min(keep, len(stamps)) - 1]
        lost = lost or any(i not in new and started[i] > nth for i in range(runs))
    left_older = any(name in left for name in OLDER)
    strays = [n for n in left if n not in OLDER and n not in new.values()]
    if strays:
        raise SystemExit("files no run should leave: %r" % strays)
    return lost, left_older


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    parser.add_argument("--rounds", type=int, default=100)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    print("runs keep rounds lost left_older")
    for runs in (2, 3):
        for keep in (1, 2):
            root = tempfile.mkdtemp(prefix="qf-keep-races-")
            try:
                lost = left_older = 0
                for _ in range(args.rounds):
                    l, o = one_round(program, root, runs, keep)
                    lost += l
                    left_older += o
            finally:
                shutil.rmtree(root, ignore_errors=True)
            print("%4d %4d %6d %4d %10d" % (runs, keep, args.rounds, lost, left_older), flush=True)


if __name__ == "__main__":
    main()
