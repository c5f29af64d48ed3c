"""No backup is lost to another backup: only names the program writes count, concurrent pruning, same-second names."""
import os
import re
import platform
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

from harness import ON_WINE, BackupTestCase, STAMP, posix_only, program_command, program_env, run, wait_for

EMPTY_ZIP = b"PK\x05\x06" + bytes(18)


class SeriesSafetyTestCase(BackupTestCase):

    def project(self, name="Game", files=None):
        return self.make_tree(os.path.join(self.root, name), files or {"main.pb": "x\n"})

    def backups(self, folder):
        return os.path.join(folder, "_backups")

    def names(self, backups):
        return sorted(os.listdir(backups)) if os.path.isdir(backups) else []

    def place(self, backups, names, content=EMPTY_ZIP):
        os.makedirs(backups, exist_ok=True)
        for name in names:
            with open(os.path.join(backups, name), "wb") as f:
                f.write(content)


class OnlyWrittenNamesTest(SeriesSafetyTestCase):

    @posix_only("names holding characters Windows forbids")
    def test_keep_leaves_labels_a_run_would_have_cleaned(self):
        # In file mode, where an archive with the file's own (cleaned) name as
        # its label rotates: made by hand, labels a run would have cleaned to
        # that name are no archives of the series and stay.
        folder = self.project("Work", {"release| v1.pb": "x\n"})
        backups = self.backups(folder)
        self.assertSuccess(run(["/f", os.path.join(folder, "release| v1.pb"), "/silent"]))
        (written,) = self.names(backups)
        cleaned = "(2001-01-01) 00-00-00 [SS] \u2014 RELEASE_ V1.PB.zip"
        self.assertEqual(written[21:], cleaned[21:])
        os.rename(os.path.join(backups, written), os.path.join(backups, cleaned))
        with open(os.path.join(backups, cleaned), "rb") as f:
            content = f.read()
        users = ["(2001-01-01) 00-00-00 [SS] \u2014 RELEASE%s V1.PB.zip" % c for c in '|:*?"<>\\']
        self.place(backups, users, content)
        self.assertSuccess(run(["/f", os.path.join(folder, "release| v1.pb"), "/silent", "/keep", "1"]))
        left = self.names(backups)
        self.assertEqual(sorted(n for n in left if n.startswith("(2001-")), sorted(users))
        self.assertEqual(len(left), len(users) + 1, left)

    def test_an_unchanged_changed_run_removes_no_leftover(self):
        project = self.project()
        backups = self.backups(project)
        self.assertSuccess(run(["/p", project, "/silent"]))
        # Stamped apart from the runs below, whatever second they run in.
        (fresh,) = self.names(backups)
        archive = "(2001-01-02) 00-00-00 [PJ].zip"
        os.rename(os.path.join(backups, fresh), os.path.join(backups, archive))
        leftover = "(2001-01-01) 00-00-00 [PJ].zip.partial"
        self.place(backups, [leftover], b"a killed run's")
        code, out, err = run(["/p", project, "/silent", "/changed", "/keep", "1"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % archive).encode()), err)
        self.assertEqual(self.names(backups), sorted([archive, leftover]))
        # A run that writes removes it.
        self.make_tree(project, {"main.pb": "y\n"})
        self.assertSuccess(run(["/p", project, "/silent", "/changed"]))
        left = self.names(backups)
        self.assertNotIn(leftover, left)
        self.assertEqual(len(left), 2, left)
        self.assertIn(archive, left)
        self.assertTrue(all(re.match(STAMP + r" \[PJ\]\.zip$", n) for n in left), left)


class SameSecondTest(SeriesSafetyTestCase):
    """A name that stands is never replaced: a run of the same second takes the
    next second's name. The first run's archive is copied to this second's and
    the next second's names, so that the second run meets one of them."""

    def spread(self, backups, archive):
        names = {archive}
        now = time.time()
        for offset in (0, 1):
            name = time.strftime("(%Y-%m-%d) %H-%M-%S", time.localtime(now + offset)) + archive[21:]
            if name not in names:
                shutil.copyfile(os.path.join(backups, archive), os.path.join(backups, name))
                names.add(name)
        return {name: self.content(backups, name) for name in names}

    def content(self, backups, name):
        with open(os.path.join(backups, name), "rb") as f:
            return f.read()

    def test_files_whose_labels_clean_alike_keep_their_backups(self):
        pairs = [("tool_one_" + "x" * 60 + "_a.pb", "tool_one_" + "x" * 60 + "_b.pb")]
        if not ON_WINE:
            pairs += [("a:b.pb", "a?b.pb"), ("Tool.pb", "tool.pb")]
        for first, second in pairs:
            with self.subTest(first=first):
                folder = self.make_tree(os.path.join(self.root, "F%d" % len(os.listdir(self.root))),
                                        {first: "first\n", second: "second\n"})
                backups = self.backups(folder)
                self.assertSuccess(run(["/f", os.path.join(folder, first), "/silent"]))
                before = self.spread(backups, self.names(backups)[0])
                self.assertSuccess(run(["/f", os.path.join(folder, second), "/silent", "/keep", "1"]))
                after = {n: self.content(backups, n) for n in self.names(backups)}
                self.assertEqual({n: after[n] for n in before if n in after}, before)
                new = [n for n in after if n not in before]
                self.assertEqual(len(new), 1, sorted(after))
                with zipfile.ZipFile(os.path.join(backups, new[0])) as z:
                    self.assertEqual([z.read(i) for i in z.infolist()], [b"second\n"])

    def test_two_saves_of_a_project_within_one_second_keep_both_states(self):
        project = self.project()
        backups = self.backups(project)
        self.assertSuccess(run(["/p", project, "/silent"]))
        before = self.spread(backups, self.names(backups)[0])
        self.make_tree(project, {"main.pb": "y\n"})
        self.assertSuccess(run(["/p", project, "/silent"]))
        after = {n: self.content(backups, n) for n in self.names(backups)}
        self.assertEqual({n: after[n] for n in before if n in after}, before)
        new = [n for n in after if n not in before]
        self.assertEqual(len(new), 1, sorted(after))
        self.assertGreater(new[0], max(before))


class StandInNeighboursTest(SeriesSafetyTestCase):
    """A backslash in a name is stored as U+F05C, which a neighbour's name may
    hold itself: two such files in one folder keep apart in file mode."""

    BACKSLASH = "back\\slash.pb"
    STAND_IN = "back\uf05cslash.pb"

    def entries(self, backups, name):
        with zipfile.ZipFile(os.path.join(backups, name)) as z:
            return [(i.orig_filename, z.read(i)) for i in z.infolist()]

    @posix_only("a backslash in a file name")
    def test_changed_and_keep_tell_the_two_files_apart(self):
        folder = self.make_tree(os.path.join(self.root, "Work"),
                                {self.BACKSLASH: "same\n", self.STAND_IN: "same\n"})
        backups = self.backups(folder)
        backslash = os.path.join(folder, self.BACKSLASH)
        stand_in = os.path.join(folder, self.STAND_IN)
        self.assertSuccess(run(["/f", backslash, "/silent"]))
        (own,) = self.names(backups)
        # Stored as it is, so that no extractor makes one file of the two.
        self.assertEqual(self.entries(backups, own), [(self.BACKSLASH, b"same\n")])
        self.assertSuccess(run(["/f", stand_in, "/silent"]))
        (other,) = [n for n in self.names(backups) if n != own]
        self.assertEqual(self.entries(backups, other), [(self.STAND_IN, b"same\n")])
        # The neighbour's newer archive, of the same bytes, is not this file's.
        code, out, err = run(["/f", backslash, "/silent", "/changed"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % own).encode()), err)
        # Rotating one file's archives leaves the other's alone.
        self.make_tree(folder, {self.BACKSLASH: "new\n"})
        self.assertSuccess(run(["/f", backslash, "/silent", "/keep", "1"]))
        left = self.names(backups)
        self.assertNotIn(own, left)
        self.assertIn(other, left)
        self.assertEqual(len(left), 2, left)
        newest = [n for n in left if n != other][0]
        self.assertEqual(self.entries(backups, newest), [(self.BACKSLASH, b"new\n")])

    @posix_only("a backslash in a file name")
    def test_the_file_whose_archives_cannot_be_told_apart_deletes_none(self):
        # Written while the backslash file stood alone, an archive holds its
        # name in the usual form: the stand-in file's own form.
        folder = self.make_tree(os.path.join(self.root, "Work"), {self.BACKSLASH: "old\n"})
        backups = self.backups(folder)
        self.assertSuccess(run(["/f", os.path.join(folder, self.BACKSLASH), "/silent"]))
        (earlier,) = self.names(backups)
        self.assertEqual(self.entries(backups, earlier), [(self.STAND_IN, b"old\n")])
        self.make_tree(folder, {self.STAND_IN: "old\n"})
        stand_in = os.path.join(folder, self.STAND_IN)
        for _ in range(2):
            # Never "unchanged since" an archive that may be the other file's.
            code, out, err = run(["/f", stand_in, "/silent", "/changed", "/keep", "1"])
            self.assertEqual((code, out), (0, b""), err)
        left = self.names(backups)
        self.assertIn(earlier, left)
        self.assertEqual(len(left), 3, left)


class OwnBackupFolderTest(SeriesSafetyTestCase):

    @posix_only("names that differ only in case are different folders")
    def test_only_the_runs_own_backup_folder_is_left_out(self):
        files = {"main.pb": "x\n", "_Backups/notes.pb": "mine\n", "_BACKUPS/old.pb": "old\n",
                 "_backups/(2001-01-01) 00-00-00 [PJ].zip": EMPTY_ZIP}
        project = self.project(files=files)
        self.assertSuccess(run(["/p", project, "/silent", "/all"]))
        (archive,) = [n for n in self.names(self.backups(project)) if not n.startswith("(2001-")]
        expected = ["Game/_BACKUPS/old.pb", "Game/_Backups/notes.pb", "Game/main.pb"]
        with zipfile.ZipFile(os.path.join(self.backups(project), archive)) as z:
            self.assertEqual(sorted(z.namelist()), expected)

    @posix_only("names that differ only in case are different folders")
    def test_changed_sees_a_change_in_a_folder_named_like_backups(self):
        project = self.project(files={"main.pb": "x\n", "_Backups/notes.pb": "1\n"})
        self.assertSuccess(run(["/p", project, "/silent"]))
        (first,) = self.names(self.backups(project))
        os.rename(os.path.join(self.backups(project), first),
                  os.path.join(self.backups(project), "(2001-01-01) 00-00-00 [PJ].zip"))
        self.make_tree(project, {"_Backups/notes.pb": "2\n"})
        self.assertSuccess(run(["/p", project, "/silent", "/changed"]))
        self.assertEqual(len(self.names(self.backups(project))), 2)


def held_at_rename(args, seconds):
    """Starts the program as root with each rename held `seconds` before it
    is made, so that other runs can act while its archive is complete but not
    yet in place."""
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat2",
               "-e", "inject=rename,renameat2:delay_enter=%d" % int(seconds * 1e6)] + program_command(args)
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=program_env())


def traced_program(tracer):
    """The process id of the program that `tracer` (held_at_rename's strace)
    started, or None."""
    try:
        with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except OSError:
        return None


def in_rename(tracer):
    """True once the traced program is held on entering rename(2) or
    renameat2(2), numbers 82 and 316 on x86-64."""
    pid = traced_program(tracer)
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return pid is not None and f.read().split()[0] in ("82", "316")
    except (OSError, IndexError, TypeError):
        return False


@posix_only("runs the program as two users at once, one of them traced")
@unittest.skipUnless(os.geteuid() == 0, "needs root to run the program as another user")
@unittest.skipUnless(platform.machine() == "x86_64", "reads the held system call's x86-64 number")
class ConcurrentKeepTest(SeriesSafetyTestCase):
    """Runs of two users back up one project at once (the instance lock is per
    user). The first is held with its archive complete, right before it takes
    its name; the second runs start to end meanwhile."""

    OLD = "(2001-01-01) 00-00-00 [PJ].zip"

    def shared_project(self):
        project = self.project(files={"main.pb": "first\n"})
        os.chmod(project, 0o777)
        backups = self.backups(project)
        self.place(backups, [self.OLD])
        os.chmod(backups, 0o777)
        return project, backups

    def race(self, first_args, second_args, kill_first=False):
        # Unlabelled archives all rotate; a labelled one is a milestone that
        # /keep neither counts nor deletes, and would hide a lost archive. The
        # runs' archives are told apart by what they hold.
        project, backups = self.shared_project()
        first = held_at_rename(["/p", project, "/silent"] + first_args, 2)
        try:
            self.assertTrue(wait_for(lambda: in_rename(first), 60), "the first run never came to its rename")
            if kill_first:
                os.kill(traced_program(first), signal.SIGKILL)
                first.wait()
            self.make_tree(project, {"main.pb": "second\n"})
            self.assertSuccess(run(["/p", project, "/silent"] + second_args, user="nobody"))
        finally:
            out, err = first.communicate(timeout=120)
        if not kill_first:
            self.assertEqual((first.returncode, out), (0, b""), err)
        return backups

    def writers(self, backups):
        """The archives left, each named by the run that wrote it ("first",
        "second"), or as the old one; anything else by its file name."""
        found = []
        for name in self.names(backups):
            if name == self.OLD:
                found.append("old")
            elif re.match(STAMP + r" \[PJ\]\.zip$", name):
                with zipfile.ZipFile(os.path.join(backups, name)) as archive:
                    found.append(archive.read("Game/main.pb").decode().strip())
            else:
                found.append(name)
        return sorted(found)

    def test_a_killed_run_leaves_the_folder_to_the_next(self):
        # Killed while it holds the folder's lock: the lock ends with it, and
        # the next run prunes (and removes the killed run's leftover).
        backups = self.race(["/keep", "1"], ["/keep", "1"], kill_first=True)
        self.assertEqual(self.writers(backups), ["second"])

    def test_a_plain_backup_made_meanwhile_stays(self):
        backups = self.race(["/keep", "1"], [])
        self.assertEqual(self.writers(backups), ["first", "second"])

    def test_two_keep_1_runs_never_delete_the_newer_run_s_archive(self):
        backups = self.race(["/keep", "1"], ["/keep", "1"])
        # The second run's archive is the newest of the series and stays; the
        # first one's goes when the second run had the folder's lock in time
        # to see it.
        self.assertIn(self.writers(backups), (["second"], ["first", "second"]))


if __name__ == "__main__":
    unittest.main()
