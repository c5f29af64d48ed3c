"""Every failure ends in its report, leaves no broken archive, and exits with 0."""
import os
import resource
import signal
import subprocess
import threading
import time

from harness import (ADD_FAILED, SHOWN_SEP, BackupTestCase, entry_name, shown_path, posix_only, program_command,
                     program_env, report_lines, run)


class ReportTest(BackupTestCase):
    def test_argument_failures(self):
        folder = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a", "tool.pb": "t"})
        tool = os.path.join(folder, "tool.pb")
        missing = os.path.join(self.root, "missing")
        cases = [
            ([], "", "No valid arguments"),
            (["/p"], "", "No valid arguments"),
            (["/silent", "/w", "x"], "", "No valid arguments"),
            (["/p", tool], shown_path(tool), "is not a directory! Cannot use with /P switch"),
            (["/p", missing + "/"], shown_path(missing), "is not a directory! Cannot use with /P switch"),
            (["/f", folder], shown_path(folder), "is not a file! Cannot use with /F switch"),
            (["/f", missing], shown_path(missing), "is not a file! Cannot use with /F switch"),
            # The value after /p is taken whatever it looks like.
            (["/p", "/silent"], shown_path("/silent"), "is not a directory! Cannot use with /P switch"),
        ]
        for args, subject, message in cases:
            with self.subTest(args=args):
                self.assertReport(run(args), subject, message)
        self.assertFalse(os.path.exists(os.path.join(folder, "_backups")))

    def test_backup_folder_blocked_by_a_file(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a", "_backups": "a file"})
        self.assertReport(run(["/p", project, "/silent"]), shown_path(project + "/_backups/"),
                          "path cannot be accessed!")

    def test_empty_project_keeps_its_new_backup_folder(self):
        project = os.path.join(self.root, "Empty")
        os.makedirs(os.path.join(project, "sub"))
        self.make_tree(project, {"sub/skip.zip": "not a source"})
        self.assertReport(run(["/p", project, "/silent"]), "", "No files found to backup")
        self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])

    def test_report_reads_one_utf16_line_and_keeps_the_rest(self):
        # A line of input ends the wait; the exit code is still 0.
        code, out, _ = run([], stdin="ok\r\nmore\r\n".encode("utf-16-le"))
        self.assertEqual(code, 0)
        self.assertEqual(report_lines(out)[-1], "No valid arguments")

    def test_read_only_earlier_archive_survives(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        backups = os.path.join(project, "_backups")
        os.makedirs(backups)
        # Archives named for each of the next seconds, read-only for everyone.
        now = time.time()
        names = set()
        for offset in range(0, 8):
            stamp = time.strftime("(%Y-%m-%d) %H-%M-%S", time.localtime(now + offset))
            names.add(stamp + " [PJ] \u2014 RO.zip")
        for name in names:
            path = os.path.join(backups, name)
            with open(path, "wb") as f:
                f.write(b"earlier")
            os.chmod(path, 0o444)
        code, out, _ = run(["/p", project, "/w", "ro", "/silent"])
        lines = report_lines(out)
        self.assertEqual(lines[3], " >> cannot create backup!")
        subject = lines[2].strip('"')
        self.assertTrue(subject.startswith(shown_path(backups + "/")), subject)
        self.assertIn(subject.rsplit(SHOWN_SEP, 1)[1], names)
        for name in names:
            with open(os.path.join(backups, name), "rb") as f:
                self.assertEqual(f.read(), b"earlier")

    def test_writable_earlier_archive_is_never_replaced(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        backups = os.path.join(project, "_backups")
        os.makedirs(backups)
        # This second's name and the next one's stand: the run takes a later one.
        now = time.time()
        earlier = set()
        for offset in range(-1, 2):
            earlier.add(time.strftime("(%Y-%m-%d) %H-%M-%S", time.localtime(now + offset)) + " [PJ].zip")
        for name in earlier:
            with open(os.path.join(backups, name), "wb") as f:
                f.write(b"earlier")
        self.assertSuccess(run(["/p", project, "/silent"]))
        new = [n for n in os.listdir(backups) if n not in earlier]
        self.assertEqual(len(new), 1, new)
        self.assertGreater(new[0], max(earlier))
        for name in earlier:
            with open(os.path.join(backups, name), "rb") as f:
                self.assertEqual(f.read(), b"earlier", name)
        self.assertArchive(os.path.join(backups, new[0]), [(entry_name("Game\\a.pb"), b"a")])

    @posix_only("runs the program as another user")
    def test_unreadable_file_removes_the_archive(self):
        project = self.make_tree(os.path.join(self.root, "Game"),
                                 {"a.pb": "a", "b.pb": "secret", "c.pb": "c"})
        os.chmod(project, 0o777)
        secret = os.path.join(project, "b.pb")
        os.chmod(secret, 0o000)
        self.assertReport(run(["/p", project, "/silent"], user="nobody"), shown_path(secret), ADD_FAILED)
        self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])

    @posix_only("names that hold characters Windows forbids and bytes that are not UTF-8")
    def test_redirected_report_names_the_file_as_it_is(self):
        # Read as strict UTF-16LE: a lone surrogate for a stray byte fails the
        # decoding, a mapped character would show as U+F03A and the like. The
        # path has '/' between its names, and the name's own U+F05C is itself.
        name = b'a:b*?"<>|\\c\xff\xfe' + "\uf05c".encode() + b'.pb'
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a", name: "locked"})
        os.chmod(project, 0o777)
        os.chmod(os.path.join(os.fsencode(project), name), 0o000)
        code, out, _ = run(["/p", project, "/silent"], user="nobody")
        self.assertEqual(code, 0)
        lines = out.decode("utf-16-le", errors="strict").split("\r\n")
        self.assertEqual(lines[2:], ['"' + project + '/a:b*?"<>|\\c\ufffd\ufffd\uf05c.pb"',
                                     " >> " + ADD_FAILED, ""])

    def test_file_that_grows_while_read(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        growing = os.path.join(project, "log.txt")
        with open(growing, "wb") as f:
            f.write(os.urandom(32 * 1024 * 1024))
        stop = threading.Event()

        def grow():
            with open(growing, "ab") as f:
                while not stop.is_set():
                    f.write(b"more\n" * 100)
                    f.flush()
        writer = threading.Thread(target=grow)
        writer.start()
        try:
            result = run(["/p", project, "/silent"])
        finally:
            stop.set()
            writer.join()
        self.assertReport(result, shown_path(growing), ADD_FAILED)
        self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])

    @posix_only("a file-size limit, which kills a Windows program under Wine with SIGXFSZ")
    def test_failed_close_is_reported_and_removed(self):
        # Small enough to stay buffered until the close; the file-size limit
        # then stops the archive's end from being written.
        project = self.make_tree(os.path.join(self.root, "Game"),
                                 {"f%03d.pb" % i: "line %d\n" % i for i in range(200)})

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        code, out, _ = run(["/p", project, "/silent"], preexec=limit)
        lines = report_lines(out)
        self.assertEqual(lines[3], " >> cannot create backup!")
        self.assertTrue(lines[2].startswith('"' + shown_path(project + "/_backups/(")), lines[2])
        self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])


class SingleInstanceTest(BackupTestCase):
    def test_second_instance_reports_while_the_first_waits(self):
        first = subprocess.Popen(program_command([]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=program_env())
        try:
            # Once the first shows its report it holds the lock and waits for a line.
            head = os.read(first.stdout.fileno(), 4096)
            self.assertTrue(head)
            self.assertReport(run(["/p", self.root, "/silent"]), "", "Another instance running")
        finally:
            out, _ = first.communicate(b"", timeout=30)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(report_lines(head + out)[-1], "No valid arguments")
        # The lock went with the first process.
        self.assertReport(run([]), "", "No valid arguments")

    def test_killed_instance_does_not_block_the_next(self):
        first = subprocess.Popen(program_command([]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=program_env())
        # Killed once it holds the lock and waits in its report.
        self.assertTrue(os.read(first.stdout.fileno(), 4096))
        first.kill()
        first.wait()
        first.stdin.close()
        first.stdout.close()
        self.assertReport(run([]), "", "No valid arguments")


def entry(*parts):
    """An archive entry name from its folders and file name, as this build
    stores it."""
    return entry_name("\\".join(parts))


class PartialArchiveTest(BackupTestCase):
    LEFTOVER = "(2030-01-01) 00-00-00 [PJ].zip.partial"

    def test_only_own_leftovers_in_the_backup_folder_are_removed(self):
        # Named like leftovers but anywhere else, or not named as this
        # program names them: files like any other.
        project = self.make_tree(os.path.join(self.root, "Game"), {
            "a.pb": "a",
            "notes.zip.partial": "a user's file",
            "sub/" + self.LEFTOVER: "named like a leftover, in a source folder",
            "Inner/_backups/" + self.LEFTOVER: "an inner project's leftover",
            "Inner/_backups/(2030-01-01) 00-00-00 [PJ].zip": "an inner backup",
            "_backups/" + self.LEFTOVER: "killed run",
            "_backups/(2030-01-01) 00-00-00 [SS] \u2014 A.PB.zip.partial": "killed run in file mode",
            "_backups/mine.zip.partial": "a user's file in the backup folder",
        })
        # Near misses of the names runs write: a user's files.
        users = [
            "(2026-02-30) 99-99-99 [PJ] my notes.zip.partial",
            "(2030-01-01) 00-00-00 [PJ]draft.zip.partial",
            "(2030-01-01) 00-00-00 [SS] \u2014 a.pb.zip.partial",
            "(2030-02-30) 00-00-00 [PJ].zip.partial",
            "(2030-01-01) 24-00-00 [PJ].zip.partial",
            "(2030-01-01) 00-00-00 [PJ] [X].zip.partial",
            "mine.zip.partial",
        ]
        self.make_tree(os.path.join(project, "_backups"), {name: "a user's file" for name in users})
        self.assertSuccess(run(["/p", project, "/all", "/silent"]))
        backups = os.path.join(project, "_backups")
        archives = [n for n in os.listdir(backups) if n.endswith(".zip")]
        self.assertEqual(sorted(os.listdir(backups)), sorted(archives + users))
        self.assertEqual(len(archives), 1)
        self.assertArchive(os.path.join(backups, archives[0]), [
            (entry("Game", "a.pb"), b"a"),
            (entry("Game", "Inner", "_backups", "(2030-01-01) 00-00-00 [PJ].zip"), b"an inner backup"),
            (entry("Game", "Inner", "_backups", self.LEFTOVER), b"an inner project's leftover"),
            (entry("Game", "notes.zip.partial"), b"a user's file"),
            (entry("Game", "sub", self.LEFTOVER), b"named like a leftover, in a source folder"),
        ])

    @posix_only("runs the program as another user at the same time")
    def test_a_leftover_another_run_is_writing_stays(self):
        # Nobody's backup of the project is held still while it writes its
        # archive; root's backup of a file in the same folder then cleans the
        # backup folder (the instance lock is per user, so both run).
        big = os.urandom(16 << 20)  # incompressible: the archive grows as it is written
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a", "big.pb": big})
        os.chmod(project, 0o777)
        backups = os.path.join(project, "_backups")
        os.makedirs(backups)
        os.chmod(backups, 0o777)
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + program_command(
            ["/p", project, "/w", "nobody", "/silent"])
        other = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=program_env())
        try:
            def writing():
                """The other run's partial archive once it has written to it."""
                for name in os.listdir(backups):
                    try:
                        if name.endswith(".zip.partial") and os.stat(os.path.join(backups, name)).st_size > 0:
                            return name
                    except FileNotFoundError:
                        pass
                return None
            partial = None
            while partial is None and other.poll() is None:
                time.sleep(0.001)
                partial = writing()
            self.assertIsNotNone(partial, "the other run ended before it was seen writing")
            other.send_signal(signal.SIGSTOP)
            with open(os.path.join(backups, self.LEFTOVER), "w") as f:
                f.write("killed run")
            self.assertSuccess(run(["/f", os.path.join(project, "a.pb"), "/silent"]))
            self.assertEqual(sorted(n for n in os.listdir(backups) if n.endswith(".partial")), [partial])
        finally:
            other.send_signal(signal.SIGCONT)
            out, err = other.communicate(timeout=120)
        self.assertEqual((other.returncode, out), (0, b""), err)
        archives = sorted(os.listdir(backups))
        self.assertEqual(len(archives), 2, archives)
        self.assertRegex(archives[0], r"\[PJ\] \u2014 NOBODY\.zip$")
        self.assertRegex(archives[1], r"\[SS\] \u2014 A\.PB\.zip$")
        self.assertArchive(os.path.join(backups, archives[1]), [("a.pb", b"a")])
        self.assertArchive(os.path.join(backups, archives[0]), [
            (entry("Game", "a.pb"), b"a"), (entry("Game", "big.pb"), big)])

    @posix_only("runs the program as another user")
    def test_failed_addition_keeps_an_earlier_archive_of_the_same_name(self):
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a", "b.pb": "b"})
        os.chmod(project, 0o777)
        backups = os.path.join(project, "_backups")
        os.makedirs(backups)
        os.chmod(backups, 0o777)
        # This second's name and the next one's stand; the run writes under a
        # later one, and fails there.
        now = time.time()
        earlier = []
        for offset in range(-1, 2):
            stamp = time.strftime("(%Y-%m-%d) %H-%M-%S", time.localtime(now + offset))
            path = os.path.join(backups, stamp + " [PJ].zip")
            with open(path, "wb") as f:
                f.write(b"earlier")
            os.chmod(path, 0o666)
            earlier.append(path)
        os.chmod(os.path.join(project, "b.pb"), 0o000)
        self.assertReport(run(["/p", project, "/silent"], user="nobody"),
                          shown_path(os.path.join(project, "b.pb")), ADD_FAILED)
        self.assertEqual(sorted(os.listdir(backups)), sorted(os.path.basename(p) for p in earlier))
        for path in earlier:
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"earlier")
