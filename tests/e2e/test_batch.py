"""/batch, the lock wait, --help and --version: runs for scripts, hooks and schedulers."""
import os
import re
import subprocess
import time

from harness import (ON_WINE, STAMP, BackupTestCase, Terminal, archive_name_pattern,
                     posix_only, program_command, program_env, run, shown_path)

SOURCES = {"main.pb": "Debug 1\n", "inc/util.pbi": "; util\n"}


class BatchTestCase(BackupTestCase):

    def project(self, name="Game"):
        return self.make_tree(os.path.join(self.root, name), SOURCES)

    def archives(self, project):
        backups = os.path.join(project, "_backups")
        return sorted(os.listdir(backups)) if os.path.isdir(backups) else []


class ExitCodesTest(BatchTestCase):

    def test_every_exit_code_with_its_line(self):
        project = self.project()
        empty = os.path.join(self.root, "Empty")
        os.makedirs(empty)
        blocked = self.make_tree(os.path.join(self.root, "Blocked"), {"a.pb": "a", "_backups": "a file"})
        missing = os.path.join(self.root, "missing")
        cases = [
            # (arguments, exit code, standard error)
            (["/p", project], 0, ""),
            (["/p", missing], 1,
             "quillfort: %s: is not a directory! Cannot use with /P switch" % shown_path(missing)),
            (["/f", missing], 1, "quillfort: %s: is not a file! Cannot use with /F switch" % shown_path(missing)),
            (["/p", empty], 1, "quillfort: No files found to backup"),
            (["/p", blocked], 1,
             "quillfort: %s: path cannot be accessed!" % shown_path(os.path.join(blocked, "_backups") + os.sep)),
            (["/p", project, "/silnet"], 2, "quillfort: /silnet: is not a switch"),
            (["-p", project], 2, "quillfort: -p: is not a switch"),
            (["/p", project, "/w"], 2, "quillfort: /w: needs a value"),
            ([], 2, "quillfort: No valid arguments"),
            (["/p", project, "/keep", "0"], 2,
             "quillfort: 0: is not from 1 to 9999! Cannot use with /KEEP switch"),
            (["/p", project, "/wait", "soon"], 2,
             "quillfort: soon: is not a number! Cannot use with /WAIT switch"),
            # The selection's switches: nothing missing or wrong goes by.
            (["/p", project, "/x"], 2, "quillfort: /x: needs a value"),
            (["/p", project, "/EXT"], 2, "quillfort: /EXT: needs a value"),
            (["/p", project, "/xf"], 2, "quillfort: /xf: needs a value"),
            (["/p", project, "/settle"], 2, "quillfort: /settle: needs a value"),
            (["/p", project, "/gitignore", "yes"], 2, "quillfort: yes: is not a switch"),
            (["/p", project, "/x", ""], 2, "quillfort: No pattern given for /X switch"),
            (["/p", project, "/x", "src/../b"], 2,
             "quillfort: src/../b: is not a pattern! Cannot use with /X switch"),
            (["/p", project, "/ext", "c,"], 2,
             "quillfort: c,: is not a list of extensions! Cannot use with /EXT switch"),
            (["/p", project, "/all", "/ext", "c"], 2, "quillfort: /ALL and /EXT cannot be used together"),
            (["/p", project, "/xf", missing], 2,
             "quillfort: %s: cannot be read! Cannot use with /XF switch" % shown_path(missing)),
            (["/f", os.path.join(project, "main.pb"), "/x", "inc/"], 2,
             "quillfort: /X cannot be used with /F switch"),
            (["/p", project, "/watch", "/list"], 2, "quillfort: /list: cannot be used with /watch"),
        ]
        for args, code, err in cases:
            with self.subTest(args=args):
                before = self.archives(project)
                result = run(["/batch"] + args)
                self.assertEqual(result[0], code, result)
                self.assertEqual(result[2].decode("utf-8"), err + "\n" if err else "")
                self.assertEqual(result[1], b"")
                written = set(self.archives(project)) - set(before)
                self.assertEqual(len(written), 1 if code == 0 else 0, written)
        # The command line is judged before the disk: a wrong switch with a
        # missing folder is still a wrong command line.
        self.assertEqual(run(["/batch", "/p", missing, "/keep", "x"])[0], 2)

    def test_unchanged_is_success_and_says_so_on_standard_output(self):
        project = self.project()
        self.assertEqual(run(["/batch", "/p", project, "/changed"])[0], 0)
        (name,) = self.archives(project)
        code, out, err = run(["/batch", "/p", project, "/changed"])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode(), "unchanged since %s\n" % name)

    def test_batch_implies_silent_and_labels_from_w(self):
        project = self.project()
        self.assertEqual(run(["/batch", "/p", project, "/w", "nightly"])[0], 0)
        (name,) = self.archives(project)
        self.assertRegex(name, archive_name_pattern(" [PJ]", "NIGHTLY"))

    def test_a_default_run_is_as_before(self):
        # Unknown arguments are still ignored, and a failure still shows the
        # report with exit code 0.
        project = self.project()
        code, out, err = run(["/p", project, "/silent", "/silnet", "-x"])
        self.assertEqual((code, out), (0, b""), err)
        self.assertEqual(len(self.archives(project)), 1)
        self.assertReport(run(["/p", os.path.join(self.root, "missing"), "/silent"]),
                          shown_path(os.path.join(self.root, "missing")),
                          "is not a directory! Cannot use with /P switch")


class OneFaultOneCodeTest(BatchTestCase):
    """A fault ends every mode alike: one line on standard error and one exit code."""

    def test_a_missing_project_folder_is_exit_code_1_in_every_mode(self):
        missing = os.path.join(self.root, "missing")
        line = "quillfort: %s: is not a directory! Cannot use with /P switch\n" % shown_path(missing)
        for args in (["/batch"], ["/batch", "/list"], ["/watch"], ["/history", "main.pb"], ["/diff"],
                     ["/restore", "(2031-04-07) 09-05-03", "main.pb"], ["/diff", "/batch"]):
            with self.subTest(args=args):
                self.assertEqual(run(["/p", missing] + args), (1, b"", line.encode()))

    def test_a_bad_selection_value_when_reading_back_is_exit_code_2_with_or_without_batch(self):
        project = self.project()
        missing = os.path.join(self.root, "missing")
        cases = [
            (["/diff", "/x", "a/./b"], "quillfort: a/./b: is not a pattern! Cannot use with /X switch"),
            (["/history", "main.pb", "/ext", "c h"],
             "quillfort: c h: is not a list of extensions! Cannot use with /EXT switch"),
            (["/restore", "(2031-04-07) 09-05-03", "main.pb", "/xf", missing],
             "quillfort: %s: cannot be read! Cannot use with /XF switch" % shown_path(missing)),
        ]
        for args, line in cases:
            for batch in ([], ["/batch"]):
                with self.subTest(args=args + batch):
                    self.assertEqual(run(["/p", project] + args + batch), (2, b"", (line + "\n").encode()))
        self.assertEqual(self.archives(project), [])


@posix_only("the program on a terminal of the test's own")
class NothingWaitsTest(BatchTestCase):

    def test_on_a_terminal_no_prompt_no_report_no_colours(self):
        project = self.project()
        with Terminal(["/batch", "/p", project]) as terminal:
            code, shown = terminal.finish()
        self.assertEqual((code, shown), (0, b""))
        (name,) = self.archives(project)
        self.assertRegex(name, "^" + STAMP + r" \[PJ\]\.zip$")

        with Terminal(["/batch", "/p", os.path.join(self.root, "gone")]) as terminal:
            code, shown = terminal.finish()
        self.assertEqual(code, 1)
        self.assertEqual(shown.decode(), "quillfort: %s/gone: is not a directory! Cannot use with /P switch\r\n"
                         % self.root)

    def test_no_chime_and_no_header_lines(self):
        played = os.path.join(self.root, "played.raw")
        config = os.path.join(self.root, "sound.conf")
        with open(config, "w") as f:
            f.write('pcm.null { type null }\n'
                    'pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' % played)
        project = self.project()
        code, out, err = run(["/batch", "/p", project], env={"ALSA_CONFIG_PATH": config})
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertFalse(os.path.exists(played) and os.path.getsize(played) > 0)
        # The same device plays for a default run, so the check above can fail.
        code, out, _ = run(["/p", project, "/silent"], env={"ALSA_CONFIG_PATH": config})
        self.assertIn(b"WAV Header Info", out)
        self.assertGreater(os.path.getsize(played), 0)


class LockWaitTest(BatchTestCase):

    def hold_lock(self):
        """A default run without arguments: it holds the lock while its
        report waits for a line on its standard input."""
        holder = subprocess.Popen(program_command([]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=program_env())
        self.assertTrue(os.read(holder.stdout.fileno(), 4096))
        return holder

    def release(self, holder):
        holder.communicate(b"\r\n" if ON_WINE else b"\n", timeout=60)

    def test_a_batch_run_waits_for_the_lock_and_then_backs_up(self):
        project = self.project()
        holder = self.hold_lock()
        try:
            waiting = subprocess.Popen(program_command(["/batch", "/p", project]), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=program_env())
            # Still waiting while the lock is held.
            time.sleep(1.5)
            self.assertIsNone(waiting.poll())
            self.assertEqual(self.archives(project), [])
        finally:
            self.release(holder)
        out, err = waiting.communicate(timeout=60)
        self.assertEqual((waiting.returncode, out, err), (0, b"", b""))
        self.assertEqual(len(self.archives(project)), 1)

    def test_both_runs_write_their_archives(self):
        # The first is a batch run too, held up by a third that holds the lock.
        project = self.project()
        holder = self.hold_lock()
        try:
            runs = [subprocess.Popen(program_command(["/batch", "/p", project, "/w", label]),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=program_env())
                    for label in ("first", "second")]
        finally:
            self.release(holder)
        for proc in runs:
            out, err = proc.communicate(timeout=120)
            self.assertEqual((proc.returncode, err), (0, b""))
        labels = sorted(re.sub(r"^.* \u2014 (.*)\.zip$", r"\1", n) for n in self.archives(project))
        self.assertEqual(labels, ["FIRST", "SECOND"])

    def test_a_wait_that_runs_out_is_exit_code_3(self):
        project = self.project()
        holder = self.hold_lock()
        try:
            for wait in ("0", "1"):
                with self.subTest(wait=wait):
                    code, out, err = run(["/batch", "/p", project, "/wait", wait])
                    self.assertEqual((code, out), (3, b""))
                    self.assertEqual(err, b"quillfort: Another instance running\n")
        finally:
            self.release(holder)
        self.assertEqual(self.archives(project), [])


class HelpAndVersionTest(BatchTestCase):

    def test_help_lists_every_switch_and_ends_at_once(self):
        for flag in ("--help", "-h", "/?", "--HELP"):
            with self.subTest(flag=flag):
                code, out, err = run([flag])
                self.assertEqual((code, err), (0, b""))
                text = out.decode("utf-8")
                self.assertIn("\n       quillfort /f FILE ", text)
                for switch in ("/w LABEL", "/all", "/silent", "/changed",
                               "/keep N", "/ext LIST", "/x PATTERN", "/xf FILE", "/gitignore", "/list",
                               "/batch", "/wait SECONDS", "/watch", "/settle MS", "/history PATH",
                               "/diff [A [B]]", "/patch", "/restore ARCHIVE PATH...", "/force",
                               "/into DIR", "--help, -h, /?", "--version"):
                    self.assertIn("\n  " + switch + " ", text)
                self.assertIn("\nManual: man quillfort", text)
                self.assertTrue(text.startswith("Usage: quillfort /p FOLDER"), text)

    def test_version(self):
        with open(os.path.join(os.path.dirname(__file__), "../../CMakeLists.txt")) as f:
            version = re.search(r"project\(Quillfort VERSION (\S+)", f.read()).group(1)
        self.assertEqual(run(["--version"]), (0, ("quillfort %s\n" % version).encode(), b""))

    def test_a_value_that_reads_like_help_is_a_value(self):
        self.assertReport(run(["/w", "--help"]), "", "No valid arguments")
