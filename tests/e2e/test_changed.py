"""/changed and /keep: a backup only when the sources changed, and only the newest archives of a series kept."""
import hashlib
import os
import re
import stat
import zipfile

from harness import ON_WINE, BackupTestCase, REPORT_HEAD, STAMP, report_lines, run

SOURCES = {
    "main.pb": "Procedure Main()\n  Debug 1\nEndProcedure\n",
    "inc/util.pbi": "; util\n",
    "empty.txt": "",
    "\u00e9t\u00e9 \U0001F600.pb": "; summer\n",
    # Larger than one piece of the comparison, and badly compressible.
    "data/big.txt": bytes((i * 7919 + i // 13) % 251 for i in range(700 * 1024)),
}
if not ON_WINE:
    # Names only Linux holds: characters Windows forbids, and bytes that are no UTF-8.
    SOURCES.update({"a:b?.pb": "mapped\n", b"caf\xe9.pb": "latin-1 name\n"})

FAKE_STAMP = "(2001-01-%02d) 00-00-00"
SOUND_LINES = b"WAV Header Info"


def stamp_of(name):
    return name[:21]


def tail_of(name):
    return name[21:]


class SeriesTestCase(BackupTestCase):

    def project(self, name="Game", files=SOURCES):
        return self.make_tree(os.path.join(self.root, name), files)

    def backups(self, folder):
        return os.path.join(folder, "_backups")

    def names(self, backups):
        return sorted(os.listdir(backups)) if os.path.isdir(backups) else []

    def snapshot(self, backups):
        """Every file of the folder with its mode and a digest of its bytes."""
        result = {}
        for name in self.names(backups):
            path = os.path.join(backups, name)
            if os.path.isdir(path):
                result[name] = "folder"
                continue
            with open(path, "rb") as f:
                result[name] = (stat.S_IMODE(os.stat(path).st_mode), hashlib.sha256(f.read()).hexdigest())
        return result

    def settle(self, backups, day):
        """Gives the archive that the last run wrote (stamped now) a stamp of day `day`
        in 2001, so that the next run, within the same second or not, adds its own."""
        fresh = [n for n in self.names(backups) if re.match(STAMP, n) and not n.startswith("(2001-")]
        self.assertEqual(len(fresh), 1, fresh)
        settled = FAKE_STAMP % day + tail_of(fresh[0])
        os.rename(os.path.join(backups, fresh[0]), os.path.join(backups, settled))
        return settled

    def sound_device(self):
        """An environment with a default sound device that this build can open; on
        Linux also the file in which what it plays lands."""
        config = os.path.join(self.root, "sound.conf")
        played = None
        if ON_WINE:
            # The null device takes the sound; the loader's lines show that it was played.
            text = "pcm.!default { type null }\nctl.!default { type hw card 0 }\n"
        else:
            played = os.path.join(self.root, "played.raw")
            text = ('pcm.null { type null }\n'
                    'pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' % played)
        with open(config, "w") as f:
            f.write(text)
        return {"ALSA_CONFIG_PATH": config}, played

    def archive_files(self, path):
        with zipfile.ZipFile(path) as z:
            return {i.filename: z.read(i) for i in z.infolist()}


class ChangedTest(SeriesTestCase):

    def test_an_unchanged_tree_writes_nothing_plays_nothing_and_says_since_when(self):
        project = self.project()
        backups = self.backups(project)
        # No archive yet: the run goes on as without the switch.
        self.assertSuccess(run(["/p", project, "/silent", "/changed"]))
        first = self.settle(backups, 1)
        before = self.snapshot(backups)

        env, played = self.sound_device()
        line = ("unchanged since %s\n" % first).encode()
        for args in (["/p", project, "/silent", "/changed"],
                     # No dialog either, and the switch in any case and place.
                     ["/CHANGED", "/p", project]):
            with self.subTest(args=args):
                code, out, err = run(args, env=env, timeout=60)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, line)
                if played:
                    self.assertFalse(os.path.exists(played), "the chime played")
                    self.assertEqual(err, b"")
                self.assertEqual(self.snapshot(backups), before)

        # The same device plays when something changed.
        self.make_tree(project, {"main.pb": "Procedure Main()\n  Debug 2\nEndProcedure\n"})
        code, out, err = run(["/p", project, "/silent", "/changed"], env=env)
        self.assertEqual(code, 0, err)
        self.assertIn(SOUND_LINES, out)
        self.assertNotIn(b"unchanged", out)
        if played:
            self.assertTrue(os.path.exists(played))
        self.assertEqual(len(self.names(backups)), 2)

    def test_every_change_makes_a_new_archive(self):
        def rewrite(rel, content):
            return lambda project: self.make_tree(project, {rel: content})

        def flip_last_byte(project):
            path = os.path.join(project, "data", "big.txt")
            with open(path, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 1]))

        cases = {
            "one byte changed, same size": rewrite("main.pb", "Procedure Main()\n  Debug 2\nEndProcedure\n"),
            "the last byte of a large file changed": flip_last_byte,
            "one file added": rewrite("inc/new.pbi", "; new\n"),
            "an empty file added": rewrite("new.txt", ""),
            "one file removed": lambda project: os.remove(os.path.join(project, "inc", "util.pbi")),
            "one file renamed": lambda project: os.rename(os.path.join(project, "main.pb"),
                                                          os.path.join(project, "main2.pb")),
            "one file moved": lambda project: os.rename(os.path.join(project, "main.pb"),
                                                        os.path.join(project, "inc", "main.pb")),
        }
        for number, (what, change) in enumerate(cases.items()):
            with self.subTest(what):
                project = self.project("Game%d" % number)
                backups = self.backups(project)
                self.assertSuccess(run(["/p", project, "/silent"]))
                first = self.settle(backups, 1)
                change(project)
                self.assertSuccess(run(["/p", project, "/silent", "/changed"]))
                names = self.names(backups)
                self.assertEqual(len(names), 2, names)
                newest = [n for n in names if n != first][0]
                # The new archive holds the tree as it is now.
                fresh = self.archive_files(os.path.join(backups, newest))
                self.assertNotEqual(fresh, self.archive_files(os.path.join(backups, first)))
                # And the run after that finds nothing new.
                code, out, _ = run(["/p", project, "/silent", "/changed"])
                self.assertEqual((code, out), (0, ("unchanged since %s\n" % newest).encode()))
                self.assertEqual(self.names(backups), names)

    def test_a_damaged_newest_archive_never_blocks_a_backup(self):
        def truncate(path):
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) - 10)

        def spoil_middle(path):
            size = os.path.getsize(path)
            with open(path, "r+b") as f:
                f.seek(size // 2)
                f.write(b"\xff" * 16)

        def replace(content):
            def write(path):
                with open(path, "wb") as f:
                    f.write(content)
            return write

        cases = {
            "cut short": truncate,
            "bytes spoilt inside": spoil_middle,
            "emptied": replace(b""),
            "not a zip": replace(b"just some text\n" * 100),
        }
        for number, (what, damage) in enumerate(cases.items()):
            with self.subTest(what):
                project = self.project("Game%d" % number)
                backups = self.backups(project)
                # An older good archive matches the tree; the newest is damaged.
                self.assertSuccess(run(["/p", project, "/silent"]))
                self.settle(backups, 1)
                self.assertSuccess(run(["/p", project, "/silent"]))
                damaged = self.settle(backups, 2)
                damage(os.path.join(backups, damaged))
                code, out, err = run(["/p", project, "/silent", "/changed"])
                self.assertEqual((code, out), (0, b""), err)
                self.assertEqual(len(self.names(backups)), 3)

    def test_only_the_runs_own_series_counts(self):
        project = self.project()
        backups = self.backups(project)
        self.assertSuccess(run(["/p", project, "/silent"]))
        own = self.settle(backups, 1)
        self.assertSuccess(run(["/p", project, "/silent", "/all"]))
        every_file = self.settle(backups, 2)
        self.assertTrue(every_file.endswith(" [PJ] [A].zip"), every_file)
        # Newer archives of other series hold other files.
        self.make_tree(project, {"notes.md": "not a source\n"})
        self.assertSuccess(run(["/p", project, "/silent", "/all"]))
        self.settle(backups, 3)
        self.assertSuccess(run(["/p", project, "/silent", "/w", "labelled"]))
        labelled = self.settle(backups, 4)
        self.assertTrue(labelled.endswith(" [PJ] \u2014 LABELLED.zip"), labelled)

        # The labelled archive is of the series too, and the newest of it.
        code, out, _ = run(["/p", project, "/silent", "/changed"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % labelled).encode()))
        os.remove(os.path.join(backups, labelled))
        code, out, _ = run(["/p", project, "/silent", "/changed"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % own).encode()))
        # With /all the series is the " [A]" one, whose newest holds notes.md.
        code, out, _ = run(["/p", project, "/silent", "/changed", "/all"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % (FAKE_STAMP % 3 + " [PJ] [A].zip")).encode()))

    def test_file_mode_next_to_other_files_backups(self):
        folder = self.make_tree(os.path.join(self.root, "Work"), {"tool.pb": "tool 1\n", "other.pb": "other\n"})
        tool = os.path.join(folder, "tool.pb")
        other = os.path.join(folder, "other.pb")
        backups = self.backups(folder)
        self.assertSuccess(run(["/f", tool, "/silent", "/changed"]))
        own = self.settle(backups, 1)
        self.assertEqual(own, FAKE_STAMP % 1 + " [SS] \u2014 TOOL.PB.zip")
        self.assertSuccess(run(["/f", other, "/silent"]))
        self.settle(backups, 2)
        # Newest of all: another file's backup under this file's label.
        self.assertSuccess(run(["/f", other, "/silent"]))
        decoy = self.settle(backups, 3)
        os.rename(os.path.join(backups, decoy), os.path.join(backups, FAKE_STAMP % 3 + " [SS] \u2014 TOOL.PB.zip"))

        code, out, _ = run(["/f", tool, "/silent", "/changed"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % own).encode()))
        self.assertEqual(len(self.names(backups)), 3)

        self.make_tree(folder, {"tool.pb": "tool 2\n"})
        self.assertSuccess(run(["/f", tool, "/silent", "/changed", "/keep", "1"]))
        names = self.names(backups)
        # The new archive replaced this file's old one; the other file's stay.
        self.assertEqual(len(names), 3, names)
        self.assertNotIn(own, names)
        self.assertIn(FAKE_STAMP % 3 + " [SS] \u2014 TOOL.PB.zip", names)
        self.assertIn(FAKE_STAMP % 2 + " [SS] \u2014 OTHER.PB.zip", names)
        fresh = [n for n in names if not n.startswith("(2001-")][0]
        self.assertEqual(self.archive_files(os.path.join(backups, fresh)), {"tool.pb": b"tool 2\n"})


class KeepTest(SeriesTestCase):

    def test_keep_3_after_five_runs_leaves_the_newest_three_and_everything_else(self):
        project = self.project()
        backups = self.backups(project)
        os.mkdir(backups)
        series = []
        for day in range(1, 5):
            self.make_tree(project, {"main.pb": "run %d\n" % day})
            self.assertSuccess(run(["/p", project, "/silent"]))
            series.append(self.settle(backups, day))

        # Besides the series: a read-only archive of it, other series, near
        # misses of its names, a folder named like one of them, other files.
        others = {
            # Of the series, newer than two of its runs, but protected.
            "(2001-01-03) 12-00-00 [PJ] \u2014 RELEASE.zip": "read-only",
            FAKE_STAMP % 2 + " [PJ] [A].zip": "",
            FAKE_STAMP % 1 + " [SS] \u2014 MAIN.PB.zip": "",
            FAKE_STAMP % 5 + " [PJ].ZIP": "",
            FAKE_STAMP % 6 + " [PJ] - X.zip": "",
            FAKE_STAMP % 7 + " [PJ].zip.bak": "",
            "(2001-02-30) 00-00-00 [PJ].zip": "",
            "copy of " + FAKE_STAMP % 1 + " [PJ].zip": "",
            "notes.txt": "",
        }
        for name, kind in others.items():
            with open(os.path.join(backups, name), "wb") as f:
                f.write(b"PK\x05\x06" + bytes(18))
            if kind == "read-only":
                os.chmod(os.path.join(backups, name), 0o444)
        os.mkdir(os.path.join(backups, FAKE_STAMP % 1 + " [PJ] \u2014 DIR.zip"))
        untouched = {n: v for n, v in self.snapshot(backups).items() if n not in series}

        self.make_tree(project, {"main.pb": "run 5\n"})
        self.assertSuccess(run(["/p", project, "/silent", "/keep", "3"]))
        after = self.snapshot(backups)
        fresh = [n for n in after if re.match(STAMP + r" \[PJ\]\.zip$", n) and not n.startswith("(2001-")]
        self.assertEqual(len(fresh), 1, sorted(after))
        self.assertEqual(sorted(n for n in after if n not in untouched),
                         sorted(series[2:] + fresh))
        self.assertEqual({n: after[n] for n in untouched}, untouched)
        # The read-only archive does not count: the newest three writable ones stay.
        self.assertEqual(
            [v for k, v in self.archive_files(os.path.join(backups, fresh[0])).items() if k.endswith("main.pb")],
            [b"run 5\n"])

        # An unchanged run with /changed deletes nothing, whatever it keeps.
        before = self.snapshot(backups)
        code, out, _ = run(["/p", project, "/silent", "/changed", "/keep", "1"])
        self.assertEqual((code, out), (0, ("unchanged since %s\n" % fresh[0]).encode()))
        self.assertEqual(self.snapshot(backups), before)

        # A changed one does, and still leaves the read-only archive.
        self.settle(backups, 8)
        self.make_tree(project, {"main.pb": "run 6\n"})
        self.assertSuccess(run(["/p", project, "/silent", "/changed", "/keep", "1"]))
        after = self.snapshot(backups)
        series_left = [n for n in after if n not in untouched]
        self.assertEqual(len(series_left), 1, series_left)
        self.assertFalse(series_left[0].startswith("(2001-"), series_left)
        self.assertEqual({n: after[n] for n in untouched}, untouched)

    def test_labelled_archives_are_milestones_that_keep_leaves_alone(self):
        # Project mode: any label marks a milestone.
        project = self.project()
        backups = self.backups(project)
        written = []
        for day, label in enumerate(["", "release 1.0", "", "", "beta"], start=1):
            self.make_tree(project, {"main.pb": "run %d\n" % day})
            self.assertSuccess(run(["/p", project, "/silent"] + (["/w", label] if label else [])))
            written.append(self.settle(backups, day))
        self.make_tree(project, {"main.pb": "run 6\n"})
        self.assertSuccess(run(["/p", project, "/silent", "/keep", "2"]))
        self.assertEqual(self.names(backups)[:-1], [
            "(2001-01-02) 00-00-00 [PJ] \u2014 RELEASE 1.0.zip",
            "(2001-01-04) 00-00-00 [PJ].zip",
            "(2001-01-05) 00-00-00 [PJ] \u2014 BETA.zip",
        ])
        self.assertRegex(self.names(backups)[-1], "^" + STAMP + r" \[PJ\]\.zip$")

        # File mode: the file's own name is the default label and rotates; a
        # label typed in the dialog (here: put in the name) is a milestone.
        folder = self.make_tree(os.path.join(self.root, "Work"), {"tool.pb": "tool 1\n"})
        tool = os.path.join(folder, "tool.pb")
        backups = self.backups(folder)
        for day in range(1, 5):
            self.make_tree(folder, {"tool.pb": "tool %d\n" % day})
            self.assertSuccess(run(["/f", tool, "/silent"]))
            self.settle(backups, day)
        typed = FAKE_STAMP % 2 + " [SS] \u2014 RELEASE 1.0.zip"
        os.rename(os.path.join(backups, FAKE_STAMP % 2 + " [SS] \u2014 TOOL.PB.zip"), os.path.join(backups, typed))
        unlabelled = FAKE_STAMP % 3 + " [SS].zip"
        os.rename(os.path.join(backups, FAKE_STAMP % 3 + " [SS] \u2014 TOOL.PB.zip"), os.path.join(backups, unlabelled))
        self.make_tree(folder, {"tool.pb": "tool 5\n"})
        self.assertSuccess(run(["/f", tool, "/silent", "/keep", "2"]))
        names = self.names(backups)
        self.assertEqual(names[:-1], [typed, FAKE_STAMP % 4 + " [SS] \u2014 TOOL.PB.zip"])
        self.assertRegex(names[-1], "^" + STAMP + " \\[SS\\] \u2014 TOOL\\.PB\\.zip$")

    def test_bad_numbers_are_reported_before_anything_is_written(self):
        not_a_number = "is not a number! Cannot use with /KEEP switch"
        out_of_range = "is not from 1 to 9999! Cannot use with /KEEP switch"
        cases = [
            (["/keep", "0"], "0", out_of_range),
            (["/keep", "10000"], "10000", out_of_range),
            (["/keep", "99999999999999999999"], "99999999999999999999", out_of_range),
            (["/keep", "-1"], "-1", not_a_number),
            (["/keep", "+3"], "+3", not_a_number),
            (["/keep", "3.5"], "3.5", not_a_number),
            (["/keep", "1e3"], "1e3", not_a_number),
            (["/keep", "three"], "three", not_a_number),
            (["/keep", " 3"], " 3", not_a_number),
            (["/keep", "\uff13"], "\uff13", not_a_number),
            # The value is the next argument, whatever it holds.
            (["/KEEP", "/silent"], "/silent", not_a_number),
            (["/keep", ""], "", "No number given for /KEEP switch"),
            (["/keep"], "", "No number given for /KEEP switch"),
        ]
        project = self.project(files={"main.pb": "x\n"})
        for args, subject, message in cases:
            with self.subTest(args=args):
                result = run(["/p", project, "/silent", "/changed"] + args)
                self.assertReport(result, subject, message)
                self.assertFalse(os.path.exists(self.backups(project)))
        # A later /keep overrides an earlier one, as every switch does.
        self.assertSuccess(run(["/p", project, "/silent", "/keep", "x", "/keep", "0001"]))
        self.assertEqual(len(self.names(self.backups(project))), 1)


if __name__ == "__main__":
    import unittest
    unittest.main()
