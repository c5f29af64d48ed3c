"""Symbolic links in a project: dangling ones, unreadable targets, links between folders, links named like leftovers."""
import os
import shutil
import stat
import unittest

from harness import (ADD_FAILED, BackupTestCase, entry_name, shown_path, posix_only, run)

NOT_A_FILE = "is not a file! Cannot use with /F switch"


def entry(*parts):
    """An archive entry name from its folders and file name, as this build
    stores it."""
    return entry_name("\\".join(parts))


@posix_only("symbolic links")
class DanglingLinkTest(BackupTestCase):
    def test_dangling_links_are_left_out_and_refused(self):
        project = self.make_tree(os.path.join(self.root, "Proj"), {
            "main.pb": "main", "build/out.bin": "out", "sub/inner.pb": "inner"})
        links = {
            # Emacs keeps one beside every file with unsaved changes.
            ".#main.pb": "user@host.1234:1700000000",
            "latest": "build/123",
            "loop.pb": "loop.pb",
            "through-a-file.pb": "main.pb/x",
            "sub/gone.pb": "../nowhere/gone.pb",
        }
        for name, target in links.items():
            os.symlink(target, os.path.join(project, name))
        for args in (["/p", project, "/silent"], ["/p", project, "/all", "/silent"]):
            with self.subTest(args=args):
                self.assertSuccess(run(args, timeout=30))
                backups = os.path.join(project, "_backups")
                taken_all = "/all" in args
                expected = [(entry("Proj", "build", "out.bin"), b"out")] if taken_all else []
                expected += [(entry("Proj", "main.pb"), b"main"), (entry("Proj", "sub", "inner.pb"), b"inner")]
                self.assertArchive(self.only_archive(backups), expected)
                os.remove(self.only_archive(backups))
        for name in links:
            with self.subTest(link=name):
                path = os.path.join(project, name)
                self.assertReport(run(["/f", path, "/silent"], timeout=30), shown_path(path), NOT_A_FILE)
        self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])
        self.assertFalse(os.path.exists(os.path.join(project, "sub", "_backups")))

    def test_link_whose_target_cannot_be_read_fails_its_addition(self):
        # Run as nobody: the targets exist, but that user may not read them.
        self.make_tree(os.path.join(self.root, "open"), {"locked.pb": "locked"})
        os.chmod(os.path.join(self.root, "open", "locked.pb"), 0o000)
        self.make_tree(os.path.join(self.root, "hidden"), {"secret.pb": "secret"})
        os.chmod(os.path.join(self.root, "hidden"), 0o700)
        cases = {
            "unreadable target": "../open/locked.pb",
            "target in a folder that may not be searched": "../hidden/secret.pb",
        }
        for what, target in cases.items():
            with self.subTest(what):
                project = self.make_tree(os.path.join(self.root, "Proj"), {"a.pb": "a"})
                os.chmod(project, 0o777)
                link = os.path.join(project, "to.pb")
                os.symlink(target, link)
                for args in (["/p", project, "/silent"], ["/f", link, "/silent"]):
                    self.assertReport(run(args, user="nobody", timeout=30), shown_path(link), ADD_FAILED)
                    self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])
                shutil.rmtree(project)

    def test_clean_up_never_acts_through_a_link(self):
        # Links named as the program names its leftovers, in the backup
        # folder, leading to read-only files elsewhere on the system.
        elsewhere = self.make_tree(os.path.join(self.root, "elsewhere"), {"secret.txt": "secret", "other.txt": "other"})
        project = self.make_tree(os.path.join(self.root, "Proj"), {"a.pb": "a"})
        backups = os.path.join(project, "_backups")
        os.makedirs(backups)
        links = {
            "(2030-01-01) 00-00-00 [PJ].zip.partial": "../../elsewhere/secret.txt",
            "(2030-01-01) 00-00-01 [PJ].zip.partial": "/nowhere/at/all",
            "(2030-01-01) 00-00-02 [PJ].zip.partial": "../../elsewhere",
            "x.zip.partial": "../../elsewhere/other.txt",
        }
        for name, target in links.items():
            os.symlink(target, os.path.join(backups, name))
        targets = [os.path.join(elsewhere, n) for n in ("secret.txt", "other.txt")] + [elsewhere]
        for path in targets:
            os.chmod(path, 0o555 if os.path.isdir(path) else 0o444)
        before = {path: os.stat(path) for path in targets}
        self.assertSuccess(run(["/p", project, "/silent"], timeout=30))
        for path in targets:
            after = os.stat(path)
            self.assertEqual(stat.S_IMODE(after.st_mode), stat.S_IMODE(before[path].st_mode), path)
            self.assertEqual((after.st_ino, after.st_size), (before[path].st_ino, before[path].st_size), path)
        with open(targets[0], "rb") as f:
            self.assertEqual(f.read(), b"secret")
        # Not ours: the links stay too.
        left = sorted(n for n in os.listdir(backups) if n in links)
        self.assertEqual(left, sorted(links))


def twelve_linked_folders(pool):
    """Twelve folders, each with a file of its own and links to all the others."""
    names = ["D%02d" % i for i in range(1, 13)]
    for name in names:
        os.makedirs(os.path.join(pool, name))
        with open(os.path.join(pool, name, "f.pb"), "w") as f:
            f.write("file of " + name)
        for other in names:
            if other != name:
                os.symlink(os.path.join("..", other), os.path.join(pool, name, "to-" + other))
    return names


@posix_only("symbolic links")
class FolderLinkTest(BackupTestCase):
    def backup(self, project):
        # A walk that never ends is stopped by the timeout (the test errors).
        self.assertSuccess(run(["/p", project, "/silent"], timeout=60))
        return self.only_archive(os.path.join(project, "_backups"))

    def test_twelve_folders_linked_to_each_other(self):
        pool = os.path.join(self.root, "Pool")
        names = twelve_linked_folders(pool)

        def content(name):
            return ("file of " + name).encode()

        # From one of them: each folder is entered once, through the first
        # link that leads to it, so each file is stored once.
        expected = [(entry("D01", "f.pb"), content("D01"))]
        for i, name in enumerate(names[1:], start=1):
            expected.append((entry("D01", *["to-" + n for n in names[1:i + 1]], "f.pb"), content(name)))
        self.assertArchive(self.backup(os.path.join(pool, "D01")), expected)

        # From the folder holding them: each real folder is walked as well,
        # and its links lead only to folders already entered.
        shutil.rmtree(os.path.join(pool, "D01", "_backups"))
        expected = [(entry("Pool", *e[0].split("\\")), e[1]) for e in expected]
        expected += [(entry("Pool", name, "f.pb"), content(name)) for name in names[1:]]
        self.assertArchive(self.backup(pool), expected)

    def test_link_to_a_folder_already_backed_up_gives_nothing(self):
        project = self.make_tree(os.path.join(self.root, "Proj"), {
            "build/123/out.pb": "out", "src/main.pb": "main", "src/inc/util.pbi": "util"})
        self.make_tree(self.root, {"Outside/lib.pb": "lib"})
        os.symlink("build/123", os.path.join(project, "latest"))       # after build: nothing
        os.symlink("src", os.path.join(project, "zz-src"))             # after src: nothing
        os.symlink("src/inc", os.path.join(project, "a-inc"))          # before src: followed
        os.symlink("../Outside", os.path.join(project, "lib"))         # outside: followed
        os.symlink("../../Outside", os.path.join(project, "src", "again"))  # entered already
        self.assertArchive(self.backup(project), [
            (entry("Proj", "a-inc", "util.pbi"), b"util"),
            (entry("Proj", "build", "123", "out.pb"), b"out"),
            (entry("Proj", "lib", "lib.pb"), b"lib"),
            (entry("Proj", "src", "inc", "util.pbi"), b"util"),
            (entry("Proj", "src", "main.pb"), b"main"),
        ])


if __name__ == "__main__":
    unittest.main()
