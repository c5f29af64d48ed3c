#!/usr/bin/env python3
"""Times a /batch /changed run that finds nothing new against a full /batch backup of the same tree, in one run, and prints the ratio."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_tree  # noqa: E402
from run_bench import TIME, Tool, run_once, run_timed, show_log  # noqa: E402

# Goal for the median of the unchanged run as a share of the full backup's.
TARGET_RATIO = 0.3
UNCHANGED = b"unchanged since "


def archives(backups):
    return sorted(n for n in os.listdir(backups) if n.endswith(".zip")) if os.path.isdir(backups) else []


def keep_one_archive(backups):
    """Leaves one archive of the tree: every backup of it holds the same files."""
    for name in archives(backups)[1:]:
        os.remove(os.path.join(backups, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    # Checked here: argparse holds an empty list of trees against the choices.
    parser.add_argument("trees", nargs="*", metavar="TREE",
                        help="the generated trees to measure: %s (default: all)" % ", ".join(gen_tree.SIZES))
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each kind after the warm-up")
    args = parser.parse_args()
    for name in args.trees:
        if name not in gen_tree.SIZES:
            parser.error("no tree %r (choose from %s)" % (name, ", ".join(gen_tree.SIZES)))

    repo = os.path.dirname(HERE)
    quillfort = os.path.abspath(os.environ.get("QUILLFORT", os.path.join(repo, "build", "quillfort")))
    if not os.access(quillfort, os.X_OK):
        sys.exit("no program at %s (build it, or set QUILLFORT)" % quillfort)
    if not shutil.which(TIME):
        sys.exit("%s is missing (apt-get install time)" % TIME)
    bench_dir = os.path.abspath(os.environ.get("BENCH_DIR", os.path.join(tempfile.gettempdir(), "quillfort-bench")))
    env = dict(os.environ)
    # No sound device opens, so a finished backup skips the sound and its pause.
    env["ALSA_CONFIG_PATH"] = os.path.join(HERE, "no-sound.conf")

    for name in args.trees or list(gen_tree.SIZES):
        measure(gen_tree.generate(name, bench_dir), quillfort, env, bench_dir, args.runs)


def measure(tree, quillfort, env, bench_dir, runs):
    parent = os.path.dirname(tree)
    backups = os.path.join(tree, "_backups")
    out_dir = os.path.join(bench_dir, "out")
    os.makedirs(out_dir, exist_ok=True)
    log_path = os.path.join(out_dir, "changed.log")
    stat_path = os.path.join(out_dir, "changed.time")
    shutil.rmtree(backups, ignore_errors=True)

    full = Tool("full backup", [quillfort, "/p", tree, "/all", "/batch"], parent, None)
    unchanged = Tool("unchanged /changed", [quillfort, "/p", tree, "/all", "/batch", "/changed"], parent, None)

    # The warm-up writes the archive that every /changed run compares with.
    # The timed runs start the program directly; one more run of each under
    # GNU time gives its peak memory.
    for round_no in range(runs + 2):
        for tool in (full, unchanged):
            if round_no <= runs:
                wall, code = run_timed(tool, env, log_path)
            else:
                _, rss, code = run_once(tool, env, log_path, stat_path)
                tool.rss_kib.append(rss)
            with open(log_path, "rb") as f:
                printed = f.read()
            if code != 0:
                sys.exit("%s failed (exit code %d):\n%s" % (tool.name, code, show_log(log_path)))
            if tool is unchanged:
                if not printed.startswith(UNCHANGED) or len(archives(backups)) != 1:
                    sys.exit("the /changed run did not find the tree unchanged:\n%s" % show_log(log_path))
            elif not archives(backups):
                sys.exit("the full backup wrote no archive:\n%s" % show_log(log_path))
            if 0 < round_no <= runs:
                tool.times.append(wall)
            keep_one_archive(backups)
    shutil.rmtree(backups, ignore_errors=True)

    nfiles = sum(len(files) for _, _, files in os.walk(tree))
    print("quillfort: %s\ntree: %s, %d files, %d runs each" % (quillfort, tree, nfiles, runs))
    print("  %-20s %9s %9s %12s" % ("run", "median s", "min s", "max RSS MiB"))
    for tool in (full, unchanged):
        print("  %-20s %9.3f %9.3f %12.1f" % (tool.name, statistics.median(tool.times), min(tool.times),
                                             max(tool.rss_kib) / 1024))
    ratio = statistics.median(unchanged.times) / statistics.median(full.times)
    print("  unchanged / full: %.2f (goal <= %.2f: %s)" % (ratio, TARGET_RATIO,
                                                          "ok" if ratio <= TARGET_RATIO else "MISSED"))


if __name__ == "__main__":
    main()
