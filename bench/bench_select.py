#!/usr/bin/env python3
"""Times what /x costs: a left-out node_modules against the sources alone, and ten patterns on a full backup; prints the ratios."""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_tree  # noqa: E402
from run_bench import Tool, run_timed, show_log  # noqa: E402

# Goals: a left-out folder costs nothing (within noise), ten patterns at most 5 %.
TARGET_LEFT_OUT = 1.05
TARGET_PATTERNS = 1.05

# Ten patterns of every kind that match nothing in the generated trees (whose
# folder names gen_tree.FOLDER_NAMES gives), so that both runs pack the same
# files and only the matching differs.
TEN_PATTERNS = ["node_modules/", "*.o", "*.obj", "/dist/", "**/tmp/*.bak", "__pycache__/",
                ".git/", "src/**/gen_*.tmp", "*.min.?s", "target/"]

WEB_SOURCES = 30
MODULE_FILES = 20_000


def make_web_trees(bench_dir):
    """Web (30 sources and a node_modules of 20,000 files in nested packages) and
    WebSources (the same 30 sources alone); made once and kept."""
    root = os.path.join(bench_dir, "select")
    web, sources = os.path.join(root, "Web"), os.path.join(root, "WebSources")
    stamp = os.path.join(root, "stamp-1")
    if os.path.exists(stamp):
        return web, sources
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(22)
    words = gen_tree.NOUNS
    for top in (web, sources):
        for i in range(WEB_SOURCES):
            folder = ("src", "src/components", "public", "")[i % 4]
            ext = (".js", ".jsx", ".css", ".html", ".json")[i % 5]
            path = os.path.join(top, folder, "%s%d%s" % (words[i % len(words)], i, ext))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("// %s\n" % " ".join(rng.choice(words) for _ in range(60)))
    # Packages of 20 files each, two folder levels deep, as npm lays them out.
    for n in range(MODULE_FILES):
        package, index = divmod(n, 20)
        path = os.path.join(web, "node_modules", "pkg-%04d" % package, ("lib", "dist", "")[index % 3],
                            "file%02d.js" % index)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("module.exports = %d;\n" % n)
    open(stamp, "w").close()
    return web, sources


def measure(tools, runs, env, log_path, check):
    """Interleaved rounds after one warm-up; `check` sees each tool's archive. The program is started
    directly: a run over the 30 sources lasts about 20 ms, of which GNU time's own start would be a
    good part."""
    for round_no in range(runs + 1):
        for tool in tools:
            backups = os.path.join(tool.archive, "_backups")
            shutil.rmtree(backups, ignore_errors=True)
            wall, code = run_timed(tool, env, log_path)
            if code != 0 or not os.path.isdir(backups):
                sys.exit("%s failed (exit code %d):\n%s" % (tool.name, code, show_log(log_path)))
            if round_no == 0:
                (name,) = os.listdir(backups)
                with zipfile.ZipFile(os.path.join(backups, name)) as z:
                    check(tool, len(z.namelist()))
            else:
                tool.times.append(wall)
            shutil.rmtree(backups, ignore_errors=True)


def report(tools, goal, label):
    for tool in tools:
        print("  %-32s %9.3f %9.3f" % (tool.name, statistics.median(tool.times), min(tool.times)))
    ratio = statistics.median(tools[1].times) / statistics.median(tools[0].times)
    print("  %s: %.3f (goal <= %.2f: %s)" % (label, ratio, goal, "ok" if ratio <= goal else "MISSED"))
    return ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    # Checked here: argparse holds an empty list of trees against the choices.
    parser.add_argument("trees", nargs="*", metavar="TREE",
                        help="the generated trees for the pattern overhead: %s (default: medium wide)"
                        % ", ".join(gen_tree.SIZES))
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each kind after the warm-up")
    args = parser.parse_args()
    for name in args.trees:
        if name not in gen_tree.SIZES:
            parser.error("no tree %r (choose from %s)" % (name, ", ".join(gen_tree.SIZES)))
    args.trees = args.trees or ["medium", "wide"]

    repo = os.path.dirname(HERE)
    quillfort = os.path.abspath(os.environ.get("QUILLFORT", os.path.join(repo, "build", "quillfort")))
    if not os.access(quillfort, os.X_OK):
        sys.exit("no program at %s (build it, or set QUILLFORT)" % quillfort)
    bench_dir = os.path.abspath(os.environ.get("BENCH_DIR", os.path.join(tempfile.gettempdir(), "quillfort-bench")))
    env = dict(os.environ)
    env["ALSA_CONFIG_PATH"] = os.path.join(HERE, "no-sound.conf")
    out_dir = os.path.join(bench_dir, "out")
    os.makedirs(out_dir, exist_ok=True)
    log_path = os.path.join(out_dir, "select.log")
    print("quillfort: %s, %d runs each" % (quillfort, args.runs))

    web, sources = make_web_trees(bench_dir)
    left_out = [Tool("sources alone", [quillfort, "/p", sources, "/all", "/silent"], bench_dir, sources),
                Tool("/x node_modules/ over 20,000", [quillfort, "/p", web, "/all", "/silent", "/x",
                                                      "node_modules/"], bench_dir, web)]

    def same_sources(tool, count):
        if count != WEB_SOURCES:
            sys.exit("%s archived %d files, not the %d sources" % (tool.name, count, WEB_SOURCES))

    measure(left_out, args.runs, env, log_path, same_sources)
    print("web project: %d sources, node_modules of %d files" % (WEB_SOURCES, MODULE_FILES))
    report(left_out, TARGET_LEFT_OUT, "left out / sources alone")

    patterns = [a for p in TEN_PATTERNS for a in ("/x", p)]
    for size in args.trees:
        tree = gen_tree.generate(size, bench_dir)
        tools = [Tool("full backup", [quillfort, "/p", tree, "/all", "/silent"], bench_dir, tree),
                 Tool("with ten patterns", [quillfort, "/p", tree, "/all", "/silent"] + patterns,
                      bench_dir, tree)]
        counts = {}

        def same_count(tool, count):
            counts[tool.name] = count
            if len(counts) == 2 and len(set(counts.values())) != 1:
                sys.exit("the patterns left files out: %s" % counts)

        measure(tools, args.runs, env, log_path, same_count)
        print("%s tree: %d files" % (size, counts["full backup"]))
        report(tools, TARGET_PATTERNS, "ten patterns / none")


if __name__ == "__main__":
    main()
