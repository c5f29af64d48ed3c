#!/usr/bin/env python3
"""Times reading the series back, in one run, and prints ratios: /history over a series of 50
archives of a generated tree against its goal of 0.5 s, and /diff of the newest archive against the
unchanged tree against an unchanged /changed run of the same tree."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_tree  # noqa: E402

HISTORY_GOAL_SECONDS = 0.5
SERIES_LENGTH = 50


def timed(command, env, cwd):
    """Wall-clock seconds of one run; exits on a failure."""
    start = time.perf_counter()
    done = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (command, done.returncode, done.stdout.decode(errors="replace"),
                                            done.stderr.decode(errors="replace")))
    return seconds, done.stdout


def median_of(command, env, cwd, runs):
    timed(command, env, cwd)  # warm-up
    return statistics.median(timed(command, env, cwd)[0] for _ in range(runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("tree", nargs="?", default="medium", choices=list(gen_tree.SIZES),
                        help="the generated tree to measure (default: medium)")
    parser.add_argument("--runs", type=int, default=3, help="measured runs of each kind after the warm-up")
    args = parser.parse_args()

    repo = os.path.dirname(HERE)
    quillfort = os.path.abspath(os.environ.get("QUILLFORT", os.path.join(repo, "build", "quillfort")))
    if not os.access(quillfort, os.X_OK):
        sys.exit("no program at %s (build it, or set QUILLFORT)" % quillfort)
    # A folder of its own: the series is written into the tree's _backups.
    bench_dir = os.path.abspath(os.environ.get(
        "BENCH_DIR", os.path.join(tempfile.gettempdir(), "quillfort-bench-versions")))
    env = dict(os.environ)
    env["ALSA_CONFIG_PATH"] = os.path.join(HERE, "no-sound.conf")

    tree = gen_tree.generate(args.tree, bench_dir)
    parent = os.path.dirname(tree)
    backups = os.path.join(tree, "_backups")
    shutil.rmtree(backups, ignore_errors=True)
    try:
        timed([quillfort, "/p", tree, "/all", "/silent"], env, parent)
        (first,) = os.listdir(backups)
        tail = first[len("(2001-01-01) 00-00-00"):]
        # The series: the same archive under 50 stamps; every directory is read all the same.
        for day in range(SERIES_LENGTH):
            name = "(2001-%02d-%02d) 00-00-00%s" % (1 + day // 28, 1 + day % 28, tail)
            shutil.copyfile(os.path.join(backups, first), os.path.join(backups, name))
        os.remove(os.path.join(backups, first))
        some_file = None
        for dirpath, _, filenames in os.walk(tree):
            if filenames and "_backups" not in dirpath:
                some_file = os.path.relpath(os.path.join(dirpath, filenames[0]), tree)
                break

        history = median_of([quillfort, "/p", tree, "/all", "/history", some_file], env, parent, args.runs)
        history_folder = median_of([quillfort, "/p", tree, "/all", "/history", "."], env, parent, args.runs)
        _, printed = timed([quillfort, "/p", tree, "/all", "/diff"], env, parent)
        if printed:
            sys.exit("/diff found changes in an unchanged tree:\n%s" % printed.decode(errors="replace"))
        diff = median_of([quillfort, "/p", tree, "/all", "/diff"], env, parent, args.runs)
        changed = median_of([quillfort, "/p", tree, "/all", "/silent", "/changed"], env, parent, args.runs)
    finally:
        shutil.rmtree(backups, ignore_errors=True)

    nfiles = sum(len(files) for _, _, files in os.walk(tree))
    print("tree %s: %d files; series of %d archives; median of %d runs" % (args.tree, nfiles, SERIES_LENGTH, args.runs))
    print("/history of a file over the series:   %.3f s  (%.2f of the %.1f s goal)"
          % (history, history / HISTORY_GOAL_SECONDS, HISTORY_GOAL_SECONDS))
    print("/history of the whole project:        %.3f s  (%.2f of the %.1f s goal)"
          % (history_folder, history_folder / HISTORY_GOAL_SECONDS, HISTORY_GOAL_SECONDS))
    print("/diff newest vs unchanged tree:       %.3f s" % diff)
    print("unchanged /changed run:               %.3f s" % changed)
    print("/diff as a share of /changed:         %.2f  (goal: at most 1.00)" % (diff / changed))


if __name__ == "__main__":
    main()
