"""Successful backups in both modes, read back by readers that are not ours."""
import os
import time

from harness import ON_WINE, BackupTestCase, archive_name_pattern, entry_name, run

SOURCES = {
    "a.pb": "Procedure A()\nEndProcedure\n",
    "b.PBI": "; include\n",
    "c.zip": b"PK\x05\x06" + bytes(18),
    "Makefile": "all:\n\ttrue\n",
    "notes.txt": "notes\n",
    ".gitignore": "_backups/\n",
    "x.xt": "xt\n",
    "y.bi": "bi\n",
    "z.pbx": "not taken\n",
    "sub/inner.pb": "inner\n",
    "sub/deep/deeper.pbp": "<project/>\n",
    "sub/_backups/old.pb": "an inner _backups folder is a folder like any other\n",
    "Zeta/last.txt": "last\n",
}


def entries_of(files, names):
    """The entries for these paths of a tree (written with backslashes), in
    the order given, with the tree's contents."""
    result = []
    for name in names:
        content = files[name.split("\\", 1)[1].replace("\\", "/")]
        result.append((entry_name(name), content.encode() if isinstance(content, str) else content))
    return result


# SOURCES as a backup of the folder Game holds it: depth first, each folder's
# names in the order of their upper-cased letters ('.' < digits < letters < '_').
ALL_OF_SOURCES = [
    "Game\\.gitignore", "Game\\a.pb", "Game\\b.PBI", "Game\\c.zip", "Game\\Makefile",
    "Game\\notes.txt", "Game\\sub\\deep\\deeper.pbp", "Game\\sub\\inner.pb",
    "Game\\sub\\_backups\\old.pb", "Game\\x.xt", "Game\\y.bi", "Game\\z.pbx", "Game\\Zeta\\last.txt",
]
# What the source filter leaves out of it: extensions that are neither pb,
# pbi, pbp, txt nor a tail of one of them.
NOT_SOURCES = ["Game\\c.zip", "Game\\z.pbx"]


class ProjectModeTest(BackupTestCase):
    def test_filtered_backup_with_label(self):
        project = self.make_tree(os.path.join(self.root, "Game"), SOURCES)
        before = time.localtime()
        self.assertSuccess(run(["/p", project, "/w", "beta 2", "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [PJ]", "BETA 2"))
        stamp = time.strftime("(%Y-%m-%d)", before)
        self.assertTrue(os.path.basename(archive).startswith(stamp))
        # The filter takes pb, pbi, pbp, txt, their tails and names without extension.
        self.assertArchive(archive, entries_of(SOURCES, [n for n in ALL_OF_SOURCES if n not in NOT_SOURCES]))

    def test_all_files_slashes_and_no_label(self):
        project = self.make_tree(os.path.join(self.root, "Game"), SOURCES)
        # A second, earlier backup must not be collected into the next one.
        self.assertSuccess(run(["/p", project + "/", "/all", "/silent"]))
        time.sleep(1.1)
        self.assertSuccess(run(["/P", project + "//", "/ALL", "/Silent"]))
        backups = os.path.join(project, "_backups")
        archives = sorted(os.listdir(backups))
        self.assertEqual(len(archives), 2)
        for name in archives:
            self.assertRegex(name, archive_name_pattern(" [PJ] [A]"))
        self.assertArchive(os.path.join(backups, archives[1]), entries_of(SOURCES, ALL_OF_SOURCES))

    def test_entry_names_keep_inner_copies_of_the_base_folder(self):
        # The base folder is removed only where it begins the path.
        src = os.path.join(self.root, "src")
        project = self.make_tree(os.path.join(src, "Proj"), {"lib/src/b.pb": "b", "lib/b.pb": "other b"})
        self.assertSuccess(run(["/p", project, "/silent"], cwd=self.root))
        archive = self.only_archive(os.path.join(project, "_backups"))
        self.assertArchive(archive, [(entry_name("Proj\\lib\\b.pb"), b"other b"),
                                     (entry_name("Proj\\lib\\src\\b.pb"), b"b")])

    def test_relative_and_dot_paths_name_the_real_folder(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        inner = os.path.join(project, "inner")
        os.makedirs(inner)
        for args, cwd in [(["/p", "Game"], self.root), (["/p", "."], project), (["/p", ".."], inner),
                          (["/p", "inner/.."], project)]:
            with self.subTest(args=args):
                backups = os.path.join(project, "_backups")
                self.assertSuccess(run(args + ["/silent"], cwd=cwd))
                archive = self.only_archive(backups)
                self.assertArchive(archive, [(entry_name("Game\\a.pb"), b"a")])
                os.remove(archive)

    def test_file_sizes_around_the_read_chunk(self):
        chunk = 2 * 1024 * 1024
        files = {"empty.pb": b"", "one.pb": b"x"}
        for size in (chunk - 1, chunk, chunk + 1, 2 * chunk + 7):
            files["s%d.pb" % size] = os.urandom(size)
        project = self.make_tree(os.path.join(self.root, "Sizes"), files)
        self.assertSuccess(run(["/p", project, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        self.assertArchive(archive, entries_of(files, [
            "Sizes\\empty.pb", "Sizes\\one.pb", "Sizes\\s%d.pb" % (chunk - 1), "Sizes\\s%d.pb" % chunk,
            "Sizes\\s%d.pb" % (chunk + 1), "Sizes\\s%d.pb" % (2 * chunk + 7)]))

    def test_names_that_are_not_plain_ascii(self):
        files = {
            "caf\u00e9.pb": "accent",
            "\u65e5\u672c\u8a9e.pb": "japanese",
            "emoji \U0001F600.pb": "emoji",
        }
        if not ON_WINE:
            # Names that only POSIX systems allow: characters that Windows
            # forbids, and below, bytes that are not UTF-8.
            files.update({
                "a:b.pb": "with colon",
                "ab.pb": "without colon",
                "q?*<>|.pb": "wildcards",
                'quote".pb': "quote",
                "back\\slash.pb": "backslash",
            })
        project = self.make_tree(os.path.join(self.root, "Names"), files)
        if not ON_WINE:
            raw = os.path.join(os.fsencode(project), b"bad\xff.pb")
            with open(raw, "wb") as f:
                f.write(b"not utf-8")
        self.assertSuccess(run(["/p", project, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))

        # In listing order: upper-cased names unit by unit, where on Linux a
        # character that Windows forbids counts as U+F0xx and a stray byte as
        # U+DCxx, after every letter.
        if ON_WINE:
            expected = [
                ("Names\\caf\u00e9.pb", b"accent"),
                ("Names\\emoji \U0001F600.pb", b"emoji"),
                ("Names\\\u65e5\u672c\u8a9e.pb", b"japanese"),
            ]
        else:
            expected = [
                ("Names/ab.pb", b"without colon"),
                ("Names/a:b.pb", b"with colon"),
                # A backslash inside a name stays apart from the separators.
                ("Names/back\uf05cslash.pb", b"backslash"),
                # A name that is not UTF-8 is stored as its bytes.
                (b"Names/bad\xff.pb", b"not utf-8"),
                ("Names/caf\u00e9.pb", b"accent"),
                ("Names/emoji \U0001F600.pb", b"emoji"),
                ('Names/quote".pb', b"quote"),
                ("Names/q?*<>|.pb", b"wildcards"),
                ("Names/\u65e5\u672c\u8a9e.pb", b"japanese"),
            ]
        self.assertArchive(archive, expected)


    def test_names_ending_in_a_dot_or_a_space(self):
        # Made on Linux or on a share; Windows' path parsing would strip the
        # ending, so each must still be read under its own name.
        files = {"notes": "plain", "notes.": "dot", "notes ": "space", "notes. ": "both",
                 "src./a.pb": "in a folder ending in a dot", "src /a.pb": "in a folder ending in a space"}
        project = self.make_tree(os.path.join(self.root, "Ends"), files)
        self.assertSuccess(run(["/p", project, "/all", "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        self.assertArchive(archive, [
            (entry_name("Ends\\notes"), b"plain"),
            (entry_name("Ends\\notes "), b"space"),
            (entry_name("Ends\\notes."), b"dot"),
            (entry_name("Ends\\notes. "), b"both"),
            (entry_name("Ends\\src \\a.pb"), b"in a folder ending in a space"),
            (entry_name("Ends\\src.\\a.pb"), b"in a folder ending in a dot"),
        ])


class FileModeTest(BackupTestCase):
    def test_file_mode_takes_the_file_name_as_label(self):
        folder = self.make_tree(os.path.join(self.root, "Work"), {"tool.pb": "tool", "other.pb": "x"})
        tool = os.path.join(folder, "tool.pb")
        self.assertSuccess(run(["/f", tool, "/w", "ignored", "/silent"]))
        archive = self.only_archive(os.path.join(folder, "_backups"))
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [SS]", "TOOL.PB"))
        self.assertArchive(archive, [("tool.pb", b"tool")])

    def test_all_in_file_mode_and_an_empty_file(self):
        folder = self.make_tree(os.path.join(self.root, "Work"), {"empty.bin": b""})
        self.assertSuccess(run(["/all", "/f", os.path.join(folder, "empty.bin"), "/silent"]))
        archive = self.only_archive(os.path.join(folder, "_backups"))
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [SS] [A]", "EMPTY.BIN"))
        self.assertArchive(archive, [("empty.bin", b"")])

    def test_project_switch_wins_over_file_switch(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        self.make_tree(self.root, {"tool.pb": "t"})
        self.assertSuccess(run(["/f", os.path.join(self.root, "tool.pb"), "/p", project, "/silent"]))
        self.assertArchive(self.only_archive(os.path.join(project, "_backups")), [(entry_name("Game\\a.pb"), b"a")])
        self.assertFalse(os.path.exists(os.path.join(self.root, "_backups")))

    def test_label_is_cleaned_and_cut(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        label = "my/label: beta? <x> @|*" + "y" * 80
        self.assertSuccess(run(["/p", project, "/w", label, "/silent"]))
        archive = self.only_archive(os.path.join(project, "_backups"))
        # Upper-cased, the forbidden characters made '_', cut to 64 characters.
        cleaned = "MY_LABEL_ BETA_ _X_ ___" + "Y" * 41
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [PJ]", cleaned))


if __name__ == "__main__":
    import unittest
    unittest.main()
