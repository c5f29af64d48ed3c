"""/watch: a process that backs a project up whenever it has changed and settled."""
import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import time
import zipfile

from harness import (STAMP, BackupTestCase, posix_only, program_command, program_env, run, shown_path,
                     wait_for)

# Long enough that a burst of saves 20 ms apart is one change however busy
# the machine, short enough for the tests to move on.
SETTLE_MS = "1000"
# A wait that only a hung program reaches.
HANG = 120


class Watcher:
    """The program watching a project; its standard output and error are read
    line by line as they come."""

    def __init__(self, project, extra=()):
        self.proc = subprocess.Popen(program_command(["/watch", "/p", project, "/settle", SETTLE_MS] + list(extra)),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=program_env())
        self.lines = queue.Queue()
        self.readers = [threading.Thread(target=self._read, args=(stream, name), daemon=True)
                        for stream, name in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, name):
        for line in stream:
            self.lines.put((name, line.decode("utf-8").rstrip("\n")))

    def next_line(self, seconds=HANG):
        return self.lines.get(timeout=seconds)

    def no_line(self, seconds):
        """True when nothing is printed within `seconds`."""
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            return True
        self.lines.put(line)
        return False

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=HANG)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for reader in self.readers:
            reader.join()
        self.proc.stdout.close()
        self.proc.stderr.close()


@posix_only("signals and the Linux watch")
class WatchTest(BackupTestCase):

    def setUp(self):
        super().setUp()
        self.project = self.make_tree(os.path.join(self.root, "Game"),
                                      {"main.pb": "v0\n", "inc/util.pbi": "; util\n"})
        self.backups = os.path.join(self.project, "_backups")
        self.watcher = None

    def tearDown(self):
        if self.watcher:
            self.watcher.kill()
        super().tearDown()

    def start(self, *extra, tags=r" \[PJ\]"):
        self.watcher = Watcher(self.project, extra)
        # The first backup takes in the tree as it is.
        kind, line = self.watcher.next_line()
        self.assertEqual(kind, "out", line)
        self.assertRegex(line, "^" + STAMP + tags + r"\.zip$")
        return line

    def archive(self, name):
        with zipfile.ZipFile(os.path.join(self.backups, name)) as z:
            return {i.filename: z.read(i) for i in z.infolist()}

    def write(self, rel, content):
        path = os.path.join(self.project, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())

    def wait_for_a_backup_under_way(self):
        partial = lambda: any(n.endswith(".partial") for n in os.listdir(self.backups))
        self.assertTrue(wait_for(partial, HANG), "the backup never started")

    def next_archive(self):
        kind, line = self.watcher.next_line()
        self.assertEqual(kind, "out", line)
        self.assertRegex(line, "^" + STAMP + r" \[PJ\]\.zip$")
        # Archives of one second share a name: each test's changes are a second apart.
        return line

    def test_a_burst_of_saves_is_one_backup_of_the_last_state(self):
        first = self.start()
        time.sleep(1.1)
        for i in range(1, 51):
            self.write("main.pb", "v%d\n" % i)
            time.sleep(0.02)
        name = self.next_archive()
        self.assertNotEqual(name, first)
        self.assertEqual(self.archive(name)["Game/main.pb"], b"v50\n")
        # Files the collection leaves out start nothing, and neither do the
        # backups written into _backups.
        self.write("main.pb.bak", "an editor's copy")
        self.assertTrue(self.watcher.no_line(3 * int(SETTLE_MS) / 1000))
        self.assertEqual(len(os.listdir(self.backups)), 2)
        self.assertEqual(self.watcher.stop(), 0)

    def test_every_backup_takes_the_selection_and_what_it_leaves_out_starts_none(self):
        self.write("notes.md", "n0\n")
        self.write("build/out.bin", "b0")
        self.write("cache/x.pb", "c0")
        self.write("tool.o", "o0")
        self.write(".gitignore", "cache/\n")
        expected = {"Game/main.pb", "Game/inc/util.pbi", "Game/notes.md", "Game/.gitignore"}
        first = self.start("/all", "/x", "build/", "/x", "*.o", "/gitignore", tags=r" \[PJ\] \[A\]")
        self.assertEqual(set(self.archive(first)), expected)
        time.sleep(1.1)
        # Inside left-out folders, and files a pattern names by their name.
        self.write("build/out.bin", "b1")
        self.write("build/more.bin", "b1")
        self.write("cache/x.pb", "c1")
        self.write("tool.o", "o1")
        self.write("inc/util.o", "o1")
        self.assertTrue(self.watcher.no_line(3 * int(SETTLE_MS) / 1000))
        self.write("notes.md", "n1\n")
        kind, name = self.watcher.next_line()
        self.assertEqual(kind, "out", name)
        self.assertRegex(name, "^" + STAMP + r" \[PJ\] \[A\]\.zip$")
        content = self.archive(name)
        self.assertEqual(set(content), expected)
        self.assertEqual(content["Game/notes.md"], b"n1\n")
        self.assertEqual(self.watcher.stop(), 0)

    def test_a_bad_selection_ends_the_watch_before_it_starts(self):
        self.watcher = Watcher(self.project, ["/x", "a/../b"])
        self.assertEqual(self.watcher.next_line(),
                         ("err", "quillfort: a/../b: is not a pattern! Cannot use with /X switch"))
        self.assertEqual(self.watcher.proc.wait(timeout=HANG), 2)
        self.assertFalse(os.path.exists(self.backups))

    def test_a_save_during_a_backup_is_never_lost(self):
        # Large enough that the backup is still being written when the save comes.
        self.write("data/big.txt", os.urandom(48 * 1024 * 1024))
        self.start()
        time.sleep(1.1)
        self.write("main.pb", "during 1\n")
        self.wait_for_a_backup_under_way()
        self.write("main.pb", "during 2\n")
        first = self.next_archive()
        # The first backup may or may not have seen the second save; the one
        # after it has.
        names = [first]
        if self.archive(first)["Game/main.pb"] != b"during 2\n":
            names.append(self.next_archive())
        self.assertEqual(self.archive(names[-1])["Game/main.pb"], b"during 2\n")
        self.assertEqual(self.watcher.stop(), 0)

    def test_new_folders_are_watched_and_a_failure_does_not_end_the_watch(self):
        self.start()
        time.sleep(1.1)
        os.makedirs(os.path.join(self.project, "src", "deep"))
        # A new empty folder changes no archive.
        kind, line = self.watcher.next_line()
        self.assertEqual(kind, "out")
        self.assertRegex(line, "^unchanged since " + STAMP)
        time.sleep(1.1)
        self.write("src/deep/new.pb", "new\n")
        name = self.next_archive()
        self.assertEqual(self.archive(name)["Game/src/deep/new.pb"], b"new\n")

        # Nothing left to back up: a failure line, and the watch goes on.
        time.sleep(1.1)
        shutil.rmtree(os.path.join(self.project, "src"))
        shutil.rmtree(os.path.join(self.project, "inc"))
        os.remove(os.path.join(self.project, "main.pb"))
        self.assertEqual(self.watcher.next_line(), ("err", "quillfort: No files found to backup"))
        time.sleep(1.1)
        self.write("main.pb", "back\n")
        name = self.next_archive()
        self.assertEqual(self.archive(name), {"Game/main.pb": b"back\n"})
        self.assertEqual(self.watcher.stop(signal.SIGINT), 0)

    def test_the_lock_is_free_between_backups(self):
        self.start()
        code, out, err = run(["/batch", "/p", self.project, "/wait", "0", "/w", "manual"])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(self.watcher.stop(), 0)

    def test_sigterm_during_a_backup_leaves_no_partial_archive(self):
        self.write("data/big.txt", os.urandom(48 * 1024 * 1024))
        self.start()
        time.sleep(1.1)
        self.write("main.pb", "last\n")
        self.wait_for_a_backup_under_way()
        self.assertEqual(self.watcher.stop(), 0)
        names = os.listdir(self.backups)
        self.assertEqual([n for n in names if not n.endswith(".zip")], [])
        for name in names:
            test = subprocess.run(["unzip", "-tqq", os.path.join(self.backups, name)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(test.returncode, 0, test.stdout)

    def test_the_watch_ends_when_the_project_folder_goes(self):
        self.start()
        shutil.rmtree(self.project)
        self.assertEqual(self.watcher.next_line(),
                         ("err", "quillfort: %s: is gone; the watch ends" % shown_path(self.project)))
        self.assertEqual(self.watcher.proc.wait(timeout=HANG), 1)


class WatchCommandLineTest(BackupTestCase):

    def test_watch_needs_a_project_and_a_good_settle_time(self):
        tool = self.make_tree(self.root, {"tool.pb": "x"})
        cases = [
            (["/watch", "/f", os.path.join(tool, "tool.pb")], "quillfort: /watch: needs a project folder: /p FOLDER"),
            (["/watch", "/p", self.root, "/settle", "fast"],
             "quillfort: fast: is not a number! Cannot use with /SETTLE switch"),
            (["/watch", "/p", self.root, "/settle", "600001"],
             "quillfort: 600001: is not from 0 to 600000! Cannot use with /SETTLE switch"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (2, b"", (line + "\n").encode()))
        missing = os.path.join(self.root, "missing")
        self.assertEqual(run(["/watch", "/p", missing]),
                         (1, b"", ("quillfort: %s: is not a directory! Cannot use with /P switch\n"
                                   % shown_path(missing)).encode()))
