"""The shipped 32-bit program under emulated 32-bit Wine: a few starts that together run every part of it."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from harness import (PROGRAM, REPORT_HEAD, WINE, BackupTestCase, archive_name_pattern, program_command,
                     shown_path, program_env, report_lines, run, windows_only)
from test_sound import HEADER_LINES, WAIT
from test_windows import TITLE, Desktop, start

# Every start runs through qemu: allow for that.
TIMEOUT = 300
# Beside the program under test (QUILLFORT, build-win32/ as
# scripts/build_windows.sh makes it): its unit tests, and the x86_64 build of
# the same sources for the byte-for-byte comparison.
SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
UNIT_TESTS = os.path.join(os.path.dirname(PROGRAM), "tests", "quillfort_tests.exe")
REFERENCE = os.path.join(SOURCE_ROOT, "build-win64", "Quillfort.exe")
# qemu keeps one descriptor table for all the threads of a process, so the
# thread that set its own last decides where every thread's %fs leads once
# that is loaded again, as Wine's signal handler does. Once a 32-bit process
# has a second thread (GoogleTest on Windows starts one for its per-thread
# state), its first thread can take the other's thread block when Wine's
# device service answers it through a signal (a volume's details, which the
# C runtime's ftruncate asks for; a drive's type) and wait on the other
# thread's pipe for ever. A plain C program that starts one thread and then
# asks a volume's details hangs the same way. Whether it hangs depends on
# which thread ran last, so even a start of their own hung once in two runs:
# these tests are left to the x86_64 run, which passes them in every order.
# The folder watch's first wait with a timeout never ends under the emulation
# either (seen in FolderWatchTest.NothingChangedTimesOut): its tests too are
# left to the x86_64 run.
UNDER_EMULATION_HANG = ["Win32FilesTest.SizesJoinBothHalves",
                        "Win32DriveTest.DriveTypesOfARealAndAMissingLetter",
                        "FolderWatchTest.*"]
# DirectSound starts threads of its own, and so the same emulation spoils
# such a start, right after the sound libraries load: it hangs in the way
# above, or the process dies of a fault (qemu may say so on the standard
# error, and Wine then reports the end to the starting process as exit code
# 0), or a call of the sound buffer's fails and the run ends without its
# wait. Seen in one start in three to six on an idle machine, and in five
# starts of five in a row on a busy one; never with the x86_64 program, whose
# test_windows (DirectSoundTest) runs the same sources' sound start every time. So no number of
# starts tells a fault of the program's from the emulator's: the test is
# skipped here, with the reason, until the emulation keeps each thread's own
# %fs. A start takes a few seconds, so one still running after a minute is
# taken as hung.
UNDER_EMULATION_SPOILED = ("DirectSound's own threads meet qemu's shared descriptor table, which spoils "
                           "the start (hang or fault) as often as every time on a busy machine; the sound "
                           "start is tested by the x86_64 run's test_windows.DirectSoundTest")
EMULATOR_CRASH = b"qemu: uncaught target signal"
EMULATOR_HANG_SECONDS = min(TIMEOUT, 60)
EMULATOR_ATTEMPTS = 5


def run_as_group(args, env, timeout):
    """Runs the program as run() does, in a process group of its own; on a
    timeout every process of that group (the loader and the process it may
    have handed the program to, which holds the instance lock) is killed by
    the group's id, and gone, before TimeoutExpired is raised."""
    proc = subprocess.Popen(program_command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=program_env(env), process_group=0)
    try:
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        end = time.time() + 30
        while True:
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                break
            if time.time() > end:
                raise AssertionError("the processes of group %d do not end" % proc.pid)
            time.sleep(0.1)
        raise


I686_ONLY = windows_only("set QUILLFORT_WINE to run the Windows build under Wine")


@I686_ONLY
class SmokeTest(BackupTestCase):
    def setUp(self):
        super().setUp()
        self.started = time.time()

    def tearDown(self):
        # How long each emulated start takes is worth seeing in every run.
        sys.stderr.write("(%.0f s) " % (time.time() - self.started))
        super().tearDown()

    def test_unit_tests(self):
        if not os.path.isfile(UNIT_TESTS):
            self.skipTest("no unit-test program " + UNIT_TESTS)
        done = subprocess.run([WINE, UNIT_TESTS, "--gtest_filter=-" + ":".join(UNDER_EMULATION_HANG)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=program_env(), timeout=TIMEOUT)
        output = done.stdout.decode(errors="replace")
        self.assertEqual(done.returncode, 0, output[-4000:])
        self.assertIn("[  PASSED  ]", output)
        self.assertNotIn("[  FAILED  ]", output)

    def test_project_backup_matches_the_x86_64_build(self):
        if not os.path.isfile(REFERENCE):
            self.skipTest("no x86_64 program " + REFERENCE)
        files = {"\u65e5\u672c\u8a9e.pb": "japanese", "emoji \U0001F600.pbi": "emoji",
                 "\u30b5\u30d6/\u00e9t\u00e9.txt": "accent", "plain.pb": "ascii",
                 "notes.": "ends in a dot", "notes ": "ends in a space",
                 "src./inner .pb": "in folders ending so", "skip.zip": "not a source"}
        project = self.make_tree(os.path.join(self.root, "\u30d7\u30ed \U0001F680"), files)
        label = "\u30e9\u30d9\u30eb \U0001F600 x"
        backups = os.path.join(project, "_backups")
        archives = {}
        for arch, program in (("i686", PROGRAM), ("x86_64", REFERENCE)):
            done = subprocess.run([WINE, program, "/p", project, "/w", label, "/silent"],
                                  stdin=subprocess.DEVNULL, capture_output=True, env=program_env(),
                                  timeout=TIMEOUT)
            self.assertEqual((done.returncode, done.stdout), (0, b""), arch)
            archive = self.only_archive(backups)
            self.assertRegex(os.path.basename(archive),
                             archive_name_pattern(" [PJ]", "\u30e9\u30d9\u30eb \U0001F600 X"))
            kept = os.path.join(self.root, arch + ".zip")
            shutil.move(archive, kept)
            archives[arch] = kept
        base = "\u30d7\u30ed \U0001F680\\"
        self.assertArchive(archives["i686"], [
            (base + "emoji \U0001F600.pbi", b"emoji"),
            (base + "notes ", b"ends in a space"),
            (base + "notes.", b"ends in a dot"),
            (base + "plain.pb", b"ascii"),
            (base + "src.\\inner .pb", b"in folders ending so"),
            (base + "\u30b5\u30d6\\\u00e9t\u00e9.txt", b"accent"),
            (base + "\u65e5\u672c\u8a9e.pb", b"japanese"),
        ])
        with open(archives["i686"], "rb") as a, open(archives["x86_64"], "rb") as b:
            self.assertTrue(a.read() == b.read(), "the two builds wrote different archives")

    def test_file_mode(self):
        name = "\u65e5\u672c\u8a9e \U0001F600.pb"
        folder = self.make_tree(os.path.join(self.root, "Work"), {name: "content"})
        self.assertSuccess(run(["/f", os.path.join(folder, name), "/silent"], timeout=TIMEOUT))
        archive = self.only_archive(os.path.join(folder, "_backups"))
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [SS]", name.upper()))
        self.assertArchive(archive, [(name, b"content")])

    def test_failure_report_waits_for_a_line_from_a_pipe(self):
        tool = self.make_tree(os.path.join(self.root, "Game"), {"tool.pb": "t"})
        tool = os.path.join(tool, "tool.pb")
        code, out, _ = run(["/p", tool], stdin="ok\r\nmore\r\n".encode("utf-16-le"), timeout=TIMEOUT)
        self.assertEqual(code, 0)
        self.assertEqual(report_lines(out), REPORT_HEAD + ['"' + shown_path(tool) + '"',
                                                           " >> is not a directory! Cannot use with /P switch"])

    @unittest.skip(UNDER_EMULATION_SPOILED)
    def test_direct_sound_on_the_null_device(self):
        config = os.path.join(self.root, "null.conf")
        with open(config, "w") as f:
            f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        project = self.make_tree(os.path.join(self.root, "proj"), {"a.pb": "a"})
        backups = os.path.join(project, "_backups")

        def check(code, out, err, ended):
            self.assertEqual(code, 0, err)
            self.assertNotIn(EMULATOR_CRASH, err)
            self.assertEqual(out, HEADER_LINES, err)
            archive = self.only_archive(backups)
            self.assertArchive(archive, [("proj\\a.pb", b"a")])
            self.assertGreaterEqual(ended - os.stat(archive).st_mtime, WAIT)

        for attempt in range(1, EMULATOR_ATTEMPTS + 1):
            shutil.rmtree(backups, ignore_errors=True)
            try:
                code, out, err = run_as_group(["/p", project, "/silent"],
                                              env={"ALSA_CONFIG_PATH": config},
                                              timeout=EMULATOR_HANG_SECONDS)
                check(code, out, err, time.time())
                break
            except (subprocess.TimeoutExpired, AssertionError) as failure:
                if attempt == EMULATOR_ATTEMPTS:
                    raise
                sys.stderr.write("(start %d spoiled: %s) " % (attempt, str(failure).splitlines()[0][:160]))

    def test_dialog_enter_keeps_the_default(self):
        Desktop.prepare()
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a"})
        proc = start(["/p", project, "/w", "beta 2"])
        try:
            window = Desktop.find_window(TITLE, seconds=TIMEOUT, proc=proc)
            Desktop.key(window, "Return")
            out, err = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual((proc.returncode, out), (0, b""), err)
        archive = self.only_archive(os.path.join(project, "_backups"))
        self.assertRegex(os.path.basename(archive), archive_name_pattern(" [PJ]", "BETA 2"))
        self.assertArchive(archive, [("Game\\a.pb", b"a")])


if __name__ == "__main__":
    unittest.main()
