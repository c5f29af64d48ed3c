"""No backup is lost to another backup: only names the program writes count, concurrent pruning, same-second names."""
import os
import re

from harness import ON_WINE, BackupTestCase, STAMP, posix_only, run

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
        # Made by hand: a run cleans each of these characters to "_".
        project = self.project()
        backups = self.backups(project)
        users = ["(2001-01-01) 00-00-00 [PJ] \u2014 RELEASE%s V1.zip" % c for c in '|:*?"<>\\']
        cleaned = "(2001-01-01) 00-00-00 [PJ] \u2014 RELEASE_ V1.zip"
        self.place(backups, users + [cleaned])
        self.assertSuccess(run(["/p", project, "/silent", "/keep", "1"]))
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


if __name__ == "__main__":
    import unittest
    unittest.main()
