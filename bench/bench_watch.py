#!/usr/bin/env python3
"""Measures /watch: how soon a burst of saves is archived, what a watching process costs while idle, its peak memory."""

import argparse
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_tree  # noqa: E402

SETTLE_MS = 1000
# Goals: idle CPU under 1 % of a core, peak RSS under 32 MiB.
IDLE_CPU_GOAL = 0.01
RSS_GOAL_MIB = 32


class Watcher:
    def __init__(self, quillfort, tree, env):
        self.proc = subprocess.Popen([quillfort, "/watch", "/p", tree, "/settle", str(SETTLE_MS)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.decode("utf-8", "replace").rstrip("\n")))

    def line(self, seconds=600):
        return self.lines.get(timeout=seconds)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_rss_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=600)


def backup_seconds(quillfort, tree, env):
    """One full backup's wall time, the archive removed again."""
    backups = os.path.join(tree, "_backups")
    before = set(os.listdir(backups)) if os.path.isdir(backups) else set()
    start = time.monotonic()
    subprocess.run([quillfort, "/p", tree, "/batch", "/w", "bench"], env=env, check=True)
    took = time.monotonic() - start
    for name in set(os.listdir(backups)) - before:
        os.remove(os.path.join(backups, name))
    return took


def burst(quillfort, tree, env):
    target = os.path.join(tree, "bench_burst.pb")
    with open(target, "w") as f:
        f.write("; start\n")
    one_backup = backup_seconds(quillfort, tree, env)
    watcher = Watcher(quillfort, tree, env)
    try:
        watcher.line()  # the first backup
        time.sleep(1.5)
        for i in range(100):
            with open(target, "w") as f:
                f.write("; save %d\n" % i)
            time.sleep(0.02)
        last_save = time.monotonic()
        got, name = watcher.line()
        latency = got - last_save
        extra = []
        try:
            while True:
                extra.append(watcher.line(3 * SETTLE_MS / 1000 + one_backup)[1])
        except queue.Empty:
            pass
        with zipfile.ZipFile(os.path.join(tree, "_backups", name)) as z:
            held = z.read(os.path.basename(tree) + "/bench_burst.pb").decode()
    finally:
        watcher.stop()
        os.remove(target)
    print("burst of 100 saves over %.1f s: archived %.2f s after the last save "
          "(settle %.1f s + one backup %.2f s = %.2f s); last state archived: %s; further backups: %d"
          % (100 * 0.02, latency, SETTLE_MS / 1000, one_backup, SETTLE_MS / 1000 + one_backup,
             held == "; save 99\n", len(extra)))


def idle(quillfort, tree, env, seconds):
    watcher = Watcher(quillfort, tree, env)
    try:
        watcher.line()
        time.sleep(1)
        before = watcher.cpu_seconds()
        time.sleep(seconds)
        used = watcher.cpu_seconds() - before
    finally:
        watcher.stop()
    share = used / seconds
    print("idle for %d s: %.3f s of CPU, %.2f %% of a core (goal < %.0f %%: %s)"
          % (seconds, used, 100 * share, 100 * IDLE_CPU_GOAL, "ok" if share < IDLE_CPU_GOAL else "MISSED"))


def peak(quillfort, tree, env):
    target = os.path.join(tree, "bench_peak.pb")
    watcher = Watcher(quillfort, tree, env)
    try:
        watcher.line()
        with open(target, "w") as f:
            f.write("; changed\n")
        watcher.line()
        mib = watcher.peak_rss_mib()
    finally:
        watcher.stop()
        os.remove(target)
    print("peak RSS watching %s, after its first backup and one more: %.1f MiB (goal < %d MiB: %s)"
          % (os.path.basename(tree), mib, RSS_GOAL_MIB, "ok" if mib < RSS_GOAL_MIB else "MISSED"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    repo = os.path.dirname(HERE)
    quillfort = os.path.abspath(os.environ.get("QUILLFORT", os.path.join(repo, "build", "quillfort")))
    bench_dir = os.path.abspath(os.environ.get("BENCH_DIR", os.path.join(tempfile.gettempdir(), "quillfort-bench")))
    env = dict(os.environ)
    env["ALSA_CONFIG_PATH"] = os.path.join(HERE, "no-sound.conf")
    medium = gen_tree.generate("medium", bench_dir)
    wide = gen_tree.generate("wide", bench_dir)
    for tree in (medium, wide):
        shutil.rmtree(os.path.join(tree, "_backups"), ignore_errors=True)
    burst(quillfort, medium, env)
    idle(quillfort, medium, env, args.idle_seconds)
    peak(quillfort, wide, env)
    for tree in (medium, wide):
        shutil.rmtree(os.path.join(tree, "_backups"), ignore_errors=True)


if __name__ == "__main__":
    main()
