"""/history, /diff and /restore: reading a project's backup series back."""
import os
import re
import shutil
import stat
import subprocess
import time
import zipfile

from harness import ENTRY_SEP, ON_WINE, BackupTestCase, STAMP, posix_only, run

MAIN_1 = "Procedure Main()\n  Debug 1\nEndProcedure\n"
MAIN_2 = "Procedure Main()\n  Debug 2\nEndProcedure\n"
MAIN_4 = "Procedure Main()\n  Debug 2\n  Debug 4\nEndProcedure\n"
UTIL = "; util\n"
KEYS_1 = "; keys\n"
KEYS_4 = "; keys, more of them\n"
README = "read me\n"

# The five versions of the series: main.pb changed in the second and the
# fourth, removed in the fifth.
VERSIONS = [
    ({"main.pb": MAIN_1, "inc/util.pbi": UTIL, "inc/keys.pbi": KEYS_1}, None),
    ({"main.pb": MAIN_2, "inc/util.pbi": UTIL, "inc/keys.pbi": KEYS_1}, "second"),
    ({"main.pb": MAIN_2, "inc/util.pbi": UTIL, "inc/keys.pbi": KEYS_1, "readme.txt": README}, None),
    ({"main.pb": MAIN_4, "inc/util.pbi": UTIL, "inc/keys.pbi": KEYS_4, "readme.txt": README}, None),
    ({"inc/util.pbi": UTIL, "inc/keys.pbi": KEYS_4, "readme.txt": README}, None),
]
STAMPS = ["(2001-01-0%d) 00-00-00" % day for day in range(1, 6)]
NAMES = ["(2001-01-01) 00-00-00 [PJ].zip", "(2001-01-02) 00-00-00 [PJ] \u2014 SECOND.zip",
         "(2001-01-03) 00-00-00 [PJ].zip", "(2001-01-04) 00-00-00 [PJ].zip",
         "(2001-01-05) 00-00-00 [PJ].zip"]


def shown(path):
    """A path below the project as this build prints it."""
    return path.replace("/", ENTRY_SEP)


def lines(out):
    return out.decode("utf-8").splitlines()


class SeriesFixture(BackupTestCase):
    """A project "Game" whose series holds the five versions, made by the program itself."""

    def setUp(self):
        super().setUp()
        self.project = os.path.join(self.root, "Game")
        self.backups = os.path.join(self.project, "_backups")
        os.makedirs(self.project)
        for (files, label), name in zip(VERSIONS, NAMES):
            self.set_tree(files)
            args = ["/p", self.project, "/silent"] + (["/w", label] if label else [])
            code, _, err = run(args)
            self.assertEqual(code, 0, err)
            fresh = [n for n in os.listdir(self.backups) if not n.startswith("(2001-")]
            self.assertEqual(len(fresh), 1, fresh)
            os.rename(os.path.join(self.backups, fresh[0]), os.path.join(self.backups, name))

    def set_tree(self, files):
        """Makes the project's files exactly `files` (the backup folder stays)."""
        for entry in os.listdir(self.project):
            if entry != "_backups":
                path = os.path.join(self.project, entry)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        self.make_tree(self.project, files)

    def files_of(self, folder):
        """{path below folder with '/': text} of every file but the backups."""
        found = {}
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames[:] = [d for d in dirnames if d != "_backups"]
            for name in filenames:
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    found[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
        return found

    def vrun(self, *args):
        return run(["/p", self.project] + list(args))

    def assertFailure(self, result, code, line):
        got_code, out, err = result
        self.assertEqual((got_code, out, err.decode("utf-8")), (code, b"", line + "\n"))


class HistoryTest(SeriesFixture):

    def test_a_file_and_a_folder(self):
        main = ["(2001-01-01) 00-00-00: added, 40 bytes",
                "(2001-01-02) 00-00-00 \u2014 SECOND: changed, 40 bytes",
                "(2001-01-04) 00-00-00: changed, 50 bytes",
                "(2001-01-05) 00-00-00: removed"]
        inc = ["(2001-01-01) 00-00-00: 2 added, 0 changed, 0 removed",
               "(2001-01-04) 00-00-00: 0 added, 1 changed, 0 removed"]
        whole = ["(2001-01-01) 00-00-00: 3 added, 0 changed, 0 removed",
                 "(2001-01-02) 00-00-00 \u2014 SECOND: 0 added, 1 changed, 0 removed",
                 "(2001-01-03) 00-00-00: 1 added, 0 changed, 0 removed",
                 "(2001-01-04) 00-00-00: 0 added, 2 changed, 0 removed",
                 "(2001-01-05) 00-00-00: 0 added, 0 changed, 1 removed"]
        cases = [
            ("main.pb", main),
            (os.path.join(self.project, "main.pb"), main),  # absolute
            ("inc", inc),
            ("inc/", inc),
            (os.path.join(self.project, "inc"), inc),
            ("inc/util.pbi", ["(2001-01-01) 00-00-00: added, 7 bytes"]),
            (".", whole),
            ("/HISTORY", None),  # a value is the next argument, whatever it is
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                code, out, err = self.vrun("/history", path)
                if expected is None:
                    self.assertEqual(code, 2, err)
                    continue
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(lines(out), expected)

    def test_nothing_is_written_and_no_label_is_asked_for(self):
        before = sorted(os.listdir(self.backups))
        # Without /silent: no dialog (there is no display), no chime.
        code, out, err = self.vrun("/history", "main.pb")
        self.assertEqual((code, err), (0, b""))
        self.assertNotIn(b"WAV", out)
        self.assertEqual(sorted(os.listdir(self.backups)), before)

    def test_failures(self):
        cases = [
            (["/history", "nothing.pb"], 1, "quillfort: nothing.pb: is in no backup of this project"),
            (["/history", os.path.join(self.root, "elsewhere.pb")], 2,
             "quillfort: %s: is not inside the project" % os.path.join(self.root, "elsewhere.pb")),
        ]
        for args, code, line in cases:
            with self.subTest(args=args):
                self.assertFailure(self.vrun(*args), code, line)
        # Without /p.
        self.assertFailure(run(["/history", "main.pb"]), 2, "quillfort: No valid arguments")

    def test_a_damaged_archive_is_named_and_skipped(self):
        damaged = "(2001-01-03) 12-00-00 [PJ].zip"
        with open(os.path.join(self.backups, NAMES[3]), "rb") as f:
            data = f.read()
        with open(os.path.join(self.backups, damaged), "wb") as f:
            f.write(data[: len(data) // 2])  # cut off before its directory
        with open(os.path.join(self.backups, "(2001-01-03) 13-00-00 [PJ].zip"), "wb") as f:
            f.write(b"PK\x05\x06" + b"\xff" * 18)  # an end record that points nowhere
        code, out, err = self.vrun("/history", "main.pb")
        self.assertEqual(code, 0, err)
        self.assertEqual(lines(out), ["(2001-01-01) 00-00-00: added, 40 bytes",
                                      "(2001-01-02) 00-00-00 \u2014 SECOND: changed, 40 bytes",
                                      "(2001-01-04) 00-00-00: changed, 50 bytes",
                                      "(2001-01-05) 00-00-00: removed"])
        self.assertEqual(err.decode("utf-8").splitlines(), [
            "quillfort: (2001-01-03) 12-00-00 [PJ].zip: cannot be read (damaged or not a zip archive); skipped",
            "quillfort: (2001-01-03) 13-00-00 [PJ].zip: cannot be read (damaged or not a zip archive); skipped"])


class DiffTest(SeriesFixture):

    def test_between_archives(self):
        cases = [
            ([STAMPS[0], STAMPS[3]], ["M " + shown("inc/keys.pbi"), "M main.pb", "+ readme.txt"]),
            ([STAMPS[3], STAMPS[0]], ["M " + shown("inc/keys.pbi"), "M main.pb", "- readme.txt"]),
            ([NAMES[3], NAMES[4]], ["- main.pb"]),
            # By its name without .zip, and by a path to it.
            ([NAMES[1][:-4], os.path.join(self.backups, NAMES[2])], ["+ readme.txt"]),
            ([STAMPS[2], STAMPS[2]], []),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, err = self.vrun("/diff", *args)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(lines(out), expected)

    def test_against_the_tree(self):
        # The tree is the fifth version: nothing changed.
        code, out, err = self.vrun("/diff")
        self.assertEqual((code, out, err), (0, b"", b""))
        # Same sizes, other contents; one added, one removed, one not a source.
        self.set_tree({"inc/util.pbi": "; UTIL\n", "inc/keys.pbi": KEYS_4, "new.pbi": "new\n",
                       "notes.md": "not a source\n"})
        expected = ["M " + shown("inc/util.pbi"), "+ new.pbi", "- readme.txt"]
        self.assertEqual(self.vrun("/diff"), (0, "\n".join(expected + [""]).encode(), b""))
        self.assertEqual(lines(self.vrun("/diff", STAMPS[0])[1]),
                         ["M " + shown("inc/keys.pbi"), "M " + shown("inc/util.pbi"),
                          "- main.pb", "+ new.pbi"])
        # /all compares with the series of /all backups, which has none yet.
        self.assertFailure(self.vrun("/diff", "/all"), 1,
                           "quillfort: %s: holds no backup of this project" % shown(self.backups))

    def test_against_the_tree_as_the_selection_takes_it(self):
        # The tree is taken as a backup with the same switches would take it:
        # a folder left out by /x is gone from it, whatever changed inside.
        self.set_tree({"inc/util.pbi": "; UTIL\n", "inc/keys.pbi": KEYS_4})
        self.assertEqual(lines(self.vrun("/diff")[1]),
                         ["M " + shown("inc/util.pbi"), "- readme.txt"])
        code, out, err = self.vrun("/diff", "/x", "inc/")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(lines(out), ["- " + shown("inc/keys.pbi"), "- " + shown("inc/util.pbi"),
                                      "- readme.txt"])

    def test_patch(self):
        code, out, err = self.vrun("/diff", STAMPS[0], STAMPS[3], "/patch")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode("utf-8"), "".join([
            "M %s\n" % shown("inc/keys.pbi"),
            "--- a/%s\n" % shown("inc/keys.pbi"),
            "+++ b/%s\n" % shown("inc/keys.pbi"),
            "@@ -1 +1 @@\n",
            "-; keys\n",
            "+; keys, more of them\n",
            "M main.pb\n",
            "--- a/main.pb\n",
            "+++ b/main.pb\n",
            "@@ -1,3 +1,4 @@\n",
            " Procedure Main()\n",
            "-  Debug 1\n",
            "+  Debug 2\n",
            "+  Debug 4\n",
            " EndProcedure\n",
            "+ readme.txt\n",
        ]))

    @posix_only("applies the patch with patch(1)")
    def test_patch_applies_to_the_older_version(self):
        # Against the tree, with a last line that has no line end and a file
        # that is not text.
        main = "Procedure Main()\n  Debug 2\n  Debug 5\nEndProcedure"
        self.set_tree({"main.pb": main, "inc/util.pbi": UTIL,
                       "inc/keys.pbi": "\0binary\n", "readme.txt": README})
        code, out, err = self.vrun("/diff", STAMPS[3], "/patch")
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"\\ No newline at end of file\n", out)
        self.assertIn(b"M inc/keys.pbi\nM main.pb\n--- a/main.pb\n", out)  # no text for a binary file
        older = os.path.join(self.root, "older")
        self.make_tree(older, VERSIONS[3][0])
        done = subprocess.run(["patch", "-p1", "-s"], input=out, cwd=older,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout)
        with open(os.path.join(older, "main.pb")) as f:
            self.assertEqual(f.read(), main)

    def test_failures(self):
        cases = [
            (["/diff", "(2009-01-01) 00-00-00"], 2,
             "quillfort: (2009-01-01) 00-00-00: is no backup of this project"),
            (["/diff", "nothing.zip", STAMPS[0]], 2, "quillfort: nothing.zip: is no backup of this project"),
        ]
        for args, code, line in cases:
            with self.subTest(args=args):
                self.assertFailure(self.vrun(*args), code, line)
        # The newest archive damaged: /diff has nothing to compare with.
        with open(os.path.join(self.backups, "(2001-01-06) 00-00-00 [PJ].zip"), "wb") as f:
            f.write(b"not a zip")
        self.assertFailure(self.vrun("/diff"), 1,
                           "quillfort: (2001-01-06) 00-00-00 [PJ].zip: cannot be read (damaged or not a zip archive)")


class RestoreTest(SeriesFixture):

    def restore(self, *args):
        return self.vrun("/restore", *args)

    def assertFreshFile(self, path, content, mode):
        with open(path) as f:
            self.assertEqual(f.read(), content)
        info = os.stat(path)
        # Dated now, so that build tools see it changed (the archive says 1980).
        self.assertGreaterEqual(info.st_mtime, self.started - 2)
        if not ON_WINE:
            self.assertEqual(stat.S_IMODE(info.st_mode), mode)

    def setUp(self):
        super().setUp()
        self.started = time.time()
        umask = os.umask(0)
        os.umask(umask)
        self.default_mode = 0o666 & ~umask

    def test_a_file_and_a_folder(self):
        # main.pb is gone from the tree (the fifth version).
        self.assertEqual(self.restore(STAMPS[3], "main.pb"), (0, b"restored main.pb\n", b""))
        self.assertFreshFile(os.path.join(self.project, "main.pb"), MAIN_4, self.default_mode)
        shutil.rmtree(os.path.join(self.project, "inc"))
        code, out, err = self.restore(NAMES[0], "inc")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(lines(out), ["restored " + shown("inc/keys.pbi"), "restored " + shown("inc/util.pbi")])
        self.assertEqual(self.files_of(self.project),
                         {"main.pb": MAIN_4, "inc/util.pbi": UTIL, "inc/keys.pbi": KEYS_1, "readme.txt": README})
        self.assertEqual(len(os.listdir(self.backups)), 5, "no backup is made when nothing is replaced")

    def test_an_existing_file_is_refused_unless_forced(self):
        self.set_tree(VERSIONS[3][0])
        main = os.path.join(self.project, "main.pb")
        os.chmod(main, 0o600)
        before = self.files_of(self.project)
        # The file and the folder together: nothing of either is written.
        self.assertFailure(self.restore(STAMPS[0], "inc", "main.pb"), 1,
                           "quillfort: %s: exists; /force replaces it (nothing restored)"
                           % shown(os.path.join(self.project, "inc/keys.pbi")))
        self.assertEqual(self.files_of(self.project), before)
        self.assertEqual(sorted(os.listdir(self.backups)), NAMES)

        code, out, err = self.restore(STAMPS[0], "main.pb", "/force")
        self.assertEqual((code, err), (0, b""))
        out = lines(out)
        self.assertEqual(len(out), 2, out)
        self.assertRegex(out[0], "^kept the current files in " + STAMP + r" \[PJ\]\.zip$")
        self.assertEqual(out[1], "restored main.pb")
        self.assertFreshFile(main, MAIN_1, 0o600)  # the replaced file's permissions
        kept = out[0][len("kept the current files in "):]
        self.assertEqual(sorted(os.listdir(self.backups)), sorted(NAMES + [kept]))
        with zipfile.ZipFile(os.path.join(self.backups, kept)) as z:
            self.assertEqual(z.read("Game" + ENTRY_SEP + "main.pb").decode(), MAIN_4)
        # The kept version is in the series: /history sees it.
        self.assertEqual(lines(self.vrun("/history", "main.pb")[1])[-1],
                         kept[:21] + ": added, 50 bytes")

    def test_into_another_folder(self):
        out_dir = os.path.join(self.root, "out")
        code, out, err = self.restore(STAMPS[2], ".", "/into", out_dir)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(len(lines(out)), 4)
        self.assertEqual(self.files_of(out_dir), VERSIONS[2][0])
        # Into the same folder again: the files are there now.
        self.assertFailure(self.restore(STAMPS[2], "readme.txt", "/into", out_dir), 1,
                           "quillfort: %s%s: exists; /force replaces it (nothing restored)"
                           # /into's folder is made a full path; Wine's drive for / is Z:.
                           % ("Z:" if ON_WINE else "", shown(os.path.join(out_dir, "readme.txt"))))
        self.assertEqual(self.restore(STAMPS[2], "readme.txt", "/into", out_dir, "/force"),
                         (0, b"restored readme.txt\n", b""))
        self.assertEqual(len(os.listdir(self.backups)), 5, "/into keeps no backup of the project")

    def test_command_line_errors(self):
        outside = os.path.join(self.root, "x.pb")
        cases = [
            (["/restore"], "quillfort: No backup given for /RESTORE switch"),
            (["/restore", STAMPS[0]], "quillfort: No path given for /RESTORE switch"),
            (["/restore", "(2009-01-01) 00-00-00", "main.pb"],
             "quillfort: (2009-01-01) 00-00-00: is no backup of this project"),
            (["/restore", STAMPS[0], outside], "quillfort: %s: is not inside the project" % outside),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertFailure(self.vrun(*args), 2, line)
        self.assertFailure(self.restore(STAMPS[0], "readme.txt"), 1,
                           "quillfort: readme.txt: is not in " + NAMES[0])


class ForeignArchiveTest(SeriesFixture):
    """Archives the program did not write: the other build's, and hostile ones."""

    def write_zip(self, name, entries):
        """entries: (name, content, unix mode or None)."""
        path = os.path.join(self.backups, name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, content, mode in entries:
                info = zipfile.ZipInfo(entry, (1980, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                if mode is not None:
                    info.create_system = 3
                    info.external_attr = mode << 16
                z.writestr(info, content)
        return path

    def test_the_other_builds_separator_reads_alike(self):
        other = "/" if ENTRY_SEP == "\\" else "\\"
        self.write_zip("(2001-01-06) 00-00-00 [PJ].zip",
                       [(other.join(["Game", "main.pb"]), MAIN_1, None),
                        (other.join(["Game", "inc", "util.pbi"]), UTIL, None),
                        (other.join(["Game", "inc", "keys.pbi"]), KEYS_4, None),
                        (other.join(["Game", "readme.txt"]), README, None)])
        self.assertEqual(lines(self.vrun("/history", "main.pb")[1])[-1],
                         "(2001-01-06) 00-00-00: added, 40 bytes")
        self.assertEqual(lines(self.vrun("/diff", STAMPS[3], "(2001-01-06) 00-00-00")[1]), ["M main.pb"])
        self.assertEqual(lines(self.vrun("/history", "inc")[1])[-1:],
                         ["(2001-01-04) 00-00-00: 0 added, 1 changed, 0 removed"])
        code, out, err = self.vrun("/restore", "(2001-01-06) 00-00-00", "main.pb", "inc")
        self.assertEqual(code, 1, err)  # inc/ exists
        code, out, err = self.vrun("/restore", "(2001-01-06) 00-00-00", "main.pb")
        self.assertEqual((code, out, err), (0, b"restored main.pb\n", b""))
        self.assertEqual(self.files_of(self.project)["main.pb"], MAIN_1)

    def test_hostile_archives_are_refused_with_nothing_written(self):
        escape = os.path.join(self.root, "x")
        absolute = os.path.join(self.root, "abs.pb")
        cases = [
            ("../../x", "..%s..%sx" % (ENTRY_SEP, ENTRY_SEP), "which would land outside the folder"),
            ("Game/../../x", "Game%s..%s..%sx" % (ENTRY_SEP, ENTRY_SEP, ENTRY_SEP),
             "which would land outside the folder"),
            (absolute, shown(absolute), "which would land outside the folder"),
        ]
        if ON_WINE:
            # A drive (on Linux "C:" is a folder's name like any other).
            cases.append(("C:/abs.pb", "C:\\abs.pb", "which would land outside the folder"))
        for entry, shown_entry, message in cases:
            with self.subTest(entry=entry):
                name = "(2001-02-01) 00-00-00 [PJ].zip"
                self.write_zip(name, [("Game/main.pb", MAIN_1, None), (entry, "escaped\n", None)])
                before = self.files_of(self.project)
                self.assertFailure(self.vrun("/restore", name, "."), 1,
                                   "quillfort: %s: holds %s, %s; nothing restored" % (name, shown_entry, message))
                self.assertEqual(self.files_of(self.project), before)
                self.assertFalse(os.path.exists(escape))
                self.assertFalse(os.path.exists(absolute))

        # A link: its target would be written through.
        name = "(2001-02-02) 00-00-00 [PJ].zip"
        self.write_zip(name, [("Game/aaa.pb", "first\n", None), ("Game/link.pb", self.root, 0o120777),
                              ("Game/main.pb", MAIN_1, None)])
        self.assertFailure(self.vrun("/restore", name, "main.pb"), 1,
                           "quillfort: %s: holds %s, which is a link or not a file; nothing restored"
                           % (name, shown("Game/link.pb")))
        self.assertNotIn("aaa.pb", os.listdir(self.project))
        self.assertNotIn("main.pb", os.listdir(self.project))
        self.assertFalse(os.path.lexists(os.path.join(self.project, "link.pb")))
        # Reading it back is harmless: the link is no file of the project.
        self.assertEqual(lines(self.vrun("/diff", name, STAMPS[4])[1]),
                         ["- aaa.pb", "+ " + shown("inc/keys.pbi"), "+ " + shown("inc/util.pbi"),
                          "- main.pb", "+ readme.txt"])

    def test_a_corrupt_entry_writes_nothing(self):
        name = "(2001-02-03) 00-00-00 [PJ].zip"
        path = self.write_zip(name, [("Game/a.pb", "a\n" * 1000, None), ("Game/b.pb", "b\n" * 1000, None)])
        with open(path, "rb") as f:
            data = bytearray(f.read())
        # Spoil the second entry's compressed bytes; the directory stays whole.
        at = data.index(b"Game/b.pb") + len("Game/b.pb") + 2
        data[at:at + 4] = b"\xff\xff\xff\xff"
        with open(path, "wb") as f:
            f.write(bytes(data))
        code, out, err = self.vrun("/restore", name, ".")
        self.assertEqual((code, out), (1, b""), err)
        self.assertRegex(err.decode(), "^quillfort: .*: cannot be restored; nothing restored\n$")
        self.assertNotIn("a.pb", os.listdir(self.project))
        self.assertEqual([n for n in os.listdir(self.project) if n.endswith(".partial")], [])
