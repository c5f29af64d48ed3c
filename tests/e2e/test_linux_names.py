"""Paths and names on Linux: typed paths read as names are, entries every extractor restores, the root folder."""
import os
import re
import shutil
import subprocess
import unittest
import zipfile

from harness import (PROGRAM, BackupTestCase, Terminal, archive_name_pattern, posix_only, program_env,
                     raw_entry_name, tree_of, run)

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "sample", "Game")
F05C = "\uf05c"


@posix_only("Linux file names")
class TypedPathTest(BackupTestCase):
    """A typed `|`, `:` or `\\` is part of a file name, as in a listing."""

    def test_bar_in_a_folder_name(self):
        folder = self.make_tree(os.path.join(self.root, "T", "a|b"), {"tool.pb": "tool"})
        # Leftovers of the kind the clean-up removes, outside the run's backup folder.
        decoys = [os.path.join(self.root, "T", "keep.zip.partial"), os.path.join(folder, "keep.zip.partial")]
        for decoy in decoys:
            with open(decoy, "wb") as f:
                f.write(b"not ours")
        self.assertSuccess(run(["/f", os.path.join(folder, "tool.pb"), "/silent"]))
        # Nothing was made or removed in the folder above the file's.
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "T"))), ["a|b", "keep.zip.partial"])
        archive = self.only_archive(os.path.join(folder, "_backups"))
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [SS]", "TOOL.PB"))
        self.assertArchive(archive, [("tool.pb", b"tool")])
        for decoy in decoys:
            with open(decoy, "rb") as f:
                self.assertEqual(f.read(), b"not ours")

    def test_colons_in_project_and_inner_names(self):
        project = self.make_tree(os.path.join(self.root, "v1:2"), {"a.pb": "a", "in:ner/b.pb": "b"})
        self.assertSuccess(run(["/p", project, "/silent"]))
        self.assertArchive(self.only_archive(os.path.join(project, "_backups")),
                           [("v1:2/a.pb", b"a"), ("v1:2/in:ner/b.pb", b"b")])

    def test_relative_names_are_not_drives(self):
        for name in ("a:b", "C:", "C:\\Work", "x|y"):
            with self.subTest(name=name):
                project = self.make_tree(os.path.join(self.root, name), {"r.pb": "r"})
                self.assertSuccess(run(["/p", name, "/silent"], cwd=self.root))
                self.assertArchive(self.only_archive(os.path.join(project, "_backups")),
                                   [(name.replace("\\", F05C) + "/r.pb", b"r")])

    def test_backslash_in_a_file_name_and_its_label(self):
        folder = self.make_tree(os.path.join(self.root, "W"), {"x\\y:z.pb": "xyz", "y:z.pb": "other"})
        self.assertSuccess(run(["/f", os.path.join(folder, "x\\y:z.pb"), "/silent"]))
        archive = self.only_archive(os.path.join(folder, "_backups"))
        # The label rules see the name as typed; labels themselves are not paths.
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [SS]", "X_Y_Z.PB"))
        self.assertArchive(archive, [("x" + F05C + "y:z.pb", b"xyz")])
        # bsdtar reads a backslash in a name without a slash as a separator:
        # U+F05C keeps the file whole, at the top of the extraction folder.
        self.assertRestores(archive, {("x" + F05C + "y:z.pb").encode(): b"xyz"})
        os.remove(archive)
        self.assertSuccess(run(["/f", os.path.join(folder, "y:z.pb"), "/w", "a|b:c", "/silent"]))
        self.assertRegex(os.path.basename(self.only_archive(os.path.join(folder, "_backups"))),
                         archive_name_pattern(" [SS]", "Y_Z.PB"))

    def test_labels_stay_as_typed(self):
        project = self.make_tree(os.path.join(self.root, "P"), {"a.pb": "a"})
        self.assertSuccess(run(["/p", project, "/w", "a|b:c\\d", "/silent"]))
        self.assertRegex(os.path.basename(self.only_archive(os.path.join(project, "_backups"))),
                         archive_name_pattern(" [PJ]", "A_B_C_D"))


@posix_only("the Linux argument vector")
class ArgumentVectorTest(BackupTestCase):
    """Each argument the shell gives is one argument, whatever it holds."""

    def test_quotes_spaces_and_empty_arguments_arrive_as_given(self):
        # (folder name, arguments after /p and the folder, archive label, entry folder)
        cases = [
            ("P1", ["/w", '"abc', "/silent"], "_ABC", "P1"),
            ("P2", ["/w", '"a"b', "/silent"], "_A_B", "P2"),
            ("P3", ["/w", 'say "hi" now', "/silent"], "SAY _HI_ NOW", "P3"),
            ("P4", ["/w", "", "/silent"], None, "P4"),
            ('"q" dir', ["/silent"], None, '"q" dir'),
            ('"open', ["/w", "  x  ", "/silent"], "  X  ", '"open'),
            ("back\\slash", ["/w", 'a\\"', "/silent"], "A__", "back" + F05C + "slash"),
        ]
        for folder, rest, label, entry_folder in cases:
            with self.subTest(folder=folder, rest=rest):
                project = self.make_tree(os.path.join(self.root, folder), {"a.pb": "a"})
                self.assertSuccess(run(["/p", project] + rest))
                archive = self.only_archive(os.path.join(project, "_backups"))
                self.assertRegex(os.path.basename(archive), archive_name_pattern(" [PJ]", label))
                self.assertArchive(archive, [(entry_folder + "/a.pb", b"a")])

    def test_an_empty_argument_keeps_the_places_of_the_others(self):
        folder = self.make_tree(os.path.join(self.root, "F"), {"t.pb": "t"})
        # The empty /p value leaves file mode; /silent still counts.
        self.assertSuccess(run(["/p", "", "/f", os.path.join(folder, "t.pb"), "", "/silent"]))
        self.assertRegex(os.path.basename(self.only_archive(os.path.join(folder, "_backups"))),
                         archive_name_pattern(" [SS]", "T.PB"))


@posix_only("the Linux build's entry names")
class SlashSeparatorTest(BackupTestCase):
    """Entries have '/' between folders: unzip, zipfile and bsdtar all rebuild the tree."""

    def test_sample_project_extracts_as_a_tree(self):
        project = os.path.join(self.root, "Game")
        shutil.copytree(SAMPLE, project, ignore=shutil.ignore_patterns("_backups"))
        self.assertSuccess(run(["/p", project, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
        self.assertIn("Game/inc/util.pbi", names)
        self.assertFalse([n for n in names if "\\" in n], names)
        # The sample's sources; data/sprites.bin and docs/NOTES.md are not.
        tree = tree_of(project)
        expected = {b"Game/" + rel: tree[rel]
                    for rel in [b"Game.pbp", b"data/levels.txt", b"inc/util.pbi", b"main.pb"]}
        self.assertRestores(archive, expected)
        # Python's own extraction builds the same tree.
        into = os.path.join(self.root, "py")
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
        self.assertEqual(tree_of(into), expected)

    def test_backslashes_in_names_never_split(self):
        files = {"back\\slash.pb": "one", "dir\\name/in.pb": "two", "dir/name.pb": "three"}
        project = self.make_tree(os.path.join(self.root, "P"), files)
        self.assertSuccess(run(["/p", project, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        self.assertRestores(archive, {
            ("P/back" + F05C + "slash.pb").encode(): b"one",
            b"P/dir/name.pb": b"three",
            ("P/dir" + F05C + "name/in.pb").encode(): b"two",
        })


@posix_only("file names that are not UTF-8")
class EveryFileKeepsItsNameTest(BackupTestCase):
    def test_names_that_are_not_utf8_keep_their_bytes(self):
        files = {bytes([b]) + b"x.txt": b"byte %d" % b for b in range(0x80, 0x100)}
        files.update({
            "\u00e9t\u00e9/".encode() + b"\xe9t\xe9.pb": b"latin-1 in a UTF-8 folder",
            b"\xe9t\xe9/" + "\u00e9t\u00e9.pb".encode(): b"UTF-8 in a latin-1 folder",
            "caf\u00e9.pb".encode(): b"UTF-8",
            b"caf\xe9.pb": b"latin-1",
            b"plain.pb": b"ASCII",
        })
        project = os.path.join(self.root, "P")
        self.make_tree(project, files)
        self.assertSuccess(run(["/p", project, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        with zipfile.ZipFile(archive) as z:
            stored = {raw_entry_name(i): (i.flag_bits & 0x800 != 0, z.read(i)) for i in z.infolist()}
            count = len(z.infolist())
        self.assertEqual(count, len(files))
        expected = {}
        for name, content in files.items():
            try:
                name.decode("utf-8")
                utf8 = not name.isascii()
            except UnicodeDecodeError:
                utf8 = False
            expected[b"P/" + name] = (utf8, content)
        # Every name as its bytes; the UTF-8 flag on the names that are UTF-8 beyond ASCII only.
        self.assertEqual(stored, expected)
        self.assertRestores(archive, {b"P/" + name: content for name, content in files.items()})
        self.assertUnchangedSince(project, archive)

    def test_backslash_beside_its_stand_in(self):
        # U+F05C, which stands for a backslash in a name, is a name's own
        # character here: the backslash then goes in as itself.
        files = {"p\\q.pb": "backslash", "p\uf05cq.pb": "stand-in", "r\\s.pb": "alone"}
        project = self.make_tree(os.path.join(self.root, "P"), files)
        self.assertSuccess(run(["/p", project, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        with zipfile.ZipFile(archive) as z:
            names = sorted(raw_entry_name(i) for i in z.infolist())
        self.assertEqual(names, sorted([b"P/p\\q.pb", "P/p\uf05cq.pb".encode(), "P/r\uf05cs.pb".encode()]))
        self.assertRestores(archive, {
            b"P/p\\q.pb": b"backslash",
            "P/p\uf05cq.pb".encode(): b"stand-in",
            "P/r\uf05cs.pb".encode(): b"alone",
        })
        self.assertUnchangedSince(project, archive)

    def test_the_unchanged_line_names_the_archive_as_it_is_on_disk(self):
        # A label holding U+F05C (a backslash's stand-in, a name's own
        # character here), one holding a byte that is not UTF-8: to a pipe the
        # line carries the archive's very bytes; on a terminal U+F05C shows as
        # itself and the stray byte as U+FFFD.
        cases = [
            ("x\uf05cy".encode(), "X\uf05cY".encode(), "X\uf05cY"),
            (b"caf\xe9", b"CAF\xe9", "CAF\ufffd"),
        ]
        for label, on_disk, on_terminal in cases:
            with self.subTest(label=label):
                project = self.make_tree(os.path.join(self.root, "P"), {"a.pb": "a"})
                self.assertSuccess(run([os.fsencode(a) for a in ["/p", project, "/w"]] + [label, b"/silent"]))
                archive = os.fsencode(self.only_archive(os.path.join(project, "_backups")))
                name = os.path.basename(archive)
                self.assertTrue(name.endswith(b" [PJ] \xe2\x80\x94 " + on_disk + b".zip"), name)
                code, out, err = run(["/p", project, "/silent", "/changed"])
                self.assertEqual((code, out, err), (0, b"unchanged since " + name + b"\n", b""))
                with Terminal(["/p", project, "/silent", "/changed"]) as terminal:
                    code, shown = terminal.finish()
                self.assertEqual(code, 0)
                self.assertEqual(shown, ("unchanged since " + name[:-len(on_disk) - 4].decode() +
                                         on_terminal + ".zip\r\n").encode())
                shutil.rmtree(project)

    def assertUnchangedSince(self, project, archive):
        """/changed reads the archive back and finds every file under its name."""
        code, out, err = run(["/p", project, "/silent", "/changed"])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, b"unchanged since " + os.fsencode(os.path.basename(archive)) + b"\n")
        self.assertEqual(os.listdir(os.path.dirname(archive)), [os.path.basename(archive)])


def library_paths(program):
    """The shared libraries the program loads and its loader, as ldd names them."""
    out = subprocess.run(["ldd", program], stdout=subprocess.PIPE, check=True).stdout.decode()
    paths = re.findall(r"=> (/\S+)", out) + re.findall(r"^\s*(/\S+) \(", out, re.M)
    return sorted(set(paths))


@posix_only("the root folder of a Linux system")
class RootFolderTest(BackupTestCase):
    """/p / backs up the root as a drive root is backed up. The program runs
    in a scratch folder made its root with chroot, as nobody, with the
    folders of its own libraries closed to listing so that the walk sees
    only the tree made here."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("chroot needs root")
        self.jail = os.path.join(self.root, "jail")
        os.mkdir(self.jail)
        os.chmod(self.jail, 0o777)
        closed = set()
        for path in library_paths(PROGRAM) + [PROGRAM]:
            target = os.path.join(self.jail, "bin/quillfort" if path == PROGRAM else path.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(path, target)
            closed.add(os.path.relpath(os.path.dirname(target), self.jail).split("/")[0])
        for top in closed:
            for dirpath, _, _ in os.walk(os.path.join(self.jail, top)):
                os.chmod(dirpath, 0o711)
        self.make_tree(self.jail, {"a.pb": "a", "Makefile": "all:", "skip.zip": "no", "sub/b.pb": "b"})

    def run_in_jail(self, args):
        command = ["chroot", "--userspec=nobody:nogroup", self.jail, "/bin/quillfort"] + args
        env = program_env({"LD_LIBRARY_PATH": "/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu"})
        proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def test_root_is_backed_up_like_a_drive_root(self):
        backups = os.path.join(self.jail, "_backups")

        def new_archive():
            names = [n for n in os.listdir(backups) if n != "old.zip"]
            self.assertEqual(len(names), 1, names)
            return os.path.join(backups, names[0])
        for typed in ("/", "//", "/sub/.."):
            with self.subTest(typed=typed):
                self.assertSuccess(self.run_in_jail(["/p", typed, "/silent"]))
                archive = new_archive()
                self.assertRegex(os.path.basename(archive), archive_name_pattern(" [PJ]"))
                # No leading folder, and nothing from the backup folder, where
                # the archive of the run before stays.
                self.assertArchive(archive, [("a.pb", b"a"), ("Makefile", b"all:"), ("sub/b.pb", b"b")])
                self.assertRestores(archive, {b"Makefile": b"all:", b"a.pb": b"a", b"sub/b.pb": b"b"})
                os.replace(archive, os.path.join(backups, "old.zip"))
        self.assertSuccess(self.run_in_jail(["/f", "/a.pb", "/silent"]))
        self.assertArchive(new_archive(), [("a.pb", b"a")])
        # The root is no file, and the report says which path it means.
        self.assertReport(self.run_in_jail(["/f", "/", "/silent"]), "/",
                          "is not a file! Cannot use with /F switch")

    def test_a_live_root_leaves_the_kernels_file_systems_out(self):
        # The jail as a running system has it: the kernel's pseudo file
        # systems mounted (in a mount namespace of the run's own, which goes
        # with it), links into them, and a real file system mounted beside.
        for folder in ("proc", "sys", "dev/pts", "dev/mqueue", "tmp"):
            os.makedirs(os.path.join(self.jail, folder))
        os.symlink("/proc/self", os.path.join(self.jail, "self"))
        os.symlink("/proc/cpuinfo", os.path.join(self.jail, "cpuinfo"))
        os.symlink("/sub/b.pb", os.path.join(self.jail, "b-link"))
        mounts = ('set -e; mount -t proc proc "$1/proc"; mount -t sysfs sysfs "$1/sys"; '
                  'mount -t cgroup2 cgroup2 "$1/sys/fs/cgroup"; '
                  'mount -t devpts -o newinstance devpts "$1/dev/pts"; mount -t mqueue mqueue "$1/dev/mqueue"; '
                  'mount -t tmpfs tmpfs "$1/tmp"; echo t > "$1/tmp/t.pb"; '
                  'test -f "$1/proc/cpuinfo" -a -d "$1/sys/kernel" -a -e "$1/dev/pts/ptmx"; '
                  'shift; exec "$@"')
        command = (["unshare", "--mount", "--propagation", "private", "sh", "-c", mounts, "sh", self.jail,
                    "chroot", "--userspec=nobody:nogroup", self.jail, "/bin/quillfort", "/p", "/", "/silent"])
        env = program_env({"LD_LIBRARY_PATH": "/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu"})
        proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=300)
        self.assertSuccess((proc.returncode, proc.stdout, proc.stderr))
        backups = os.path.join(self.jail, "_backups")
        self.assertArchive(self.only_archive(backups), [
            ("a.pb", b"a"), ("b-link", b"b"), ("Makefile", b"all:"), ("sub/b.pb", b"b"), ("tmp/t.pb", b"t\n")])


if __name__ == "__main__":
    unittest.main()
