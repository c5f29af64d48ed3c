"""Runs the built program on scratch trees and reads back what it left."""
import fcntl
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import termios
import time
import unittest
import zipfile

PROGRAM = os.environ.get("QUILLFORT", os.path.join(os.path.dirname(__file__), "../../build/quillfort"))
# The Windows build runs under this Wine loader when it is set. Linux paths
# then reach the program as they are: it reads /tmp/x as \tmp\x, which
# Windows resolves on the current drive, Wine's Z: (the Linux root).
WINE = os.environ.get("QUILLFORT_WINE", "")
ON_WINE = bool(WINE)
HERE = os.path.dirname(os.path.abspath(__file__))
# A configuration without any playback device: runs end without the chime's wait.
NO_SOUND = os.path.join(HERE, "no-sound.conf")

REPORT_HEAD = ["@ https://quillfort.example/", ""]
ADD_FAILED = "don't know why, but Tarn packer failed to add this file"
STAMP = r"\(\d{4}-\d\d-\d\d\) \d\d-\d\d-\d\d"


def posix_only(reason):
    """Skips a test or a class under Wine: it needs what only the POSIX build has."""
    return unittest.skipIf(ON_WINE, "POSIX only: " + reason)


def windows_only(reason):
    """Skips a test or a class unless the Windows build runs under Wine."""
    return unittest.skipUnless(ON_WINE, "Windows only: " + reason)


def program_command(args):
    """The command line that starts the program with these arguments."""
    return ([WINE] if ON_WINE else []) + [PROGRAM] + list(args)


def program_env(extra=None):
    """The environment that run() gives the program: no chime device, and no
    display for the Linux build (its report then goes to the streams); Wine
    keeps the display, which its own window services need. A value of None
    in `extra` leaves that variable out."""
    env = dict(os.environ)
    env.setdefault("ALSA_CONFIG_PATH", NO_SOUND)
    if not ON_WINE:
        env.pop("DISPLAY", None)
    for name, value in (extra or {}).items():
        if value is None:  # left out
            env.pop(name, None)
        else:
            env[name] = value
    return env


# The Windows build keeps backslashes between an entry name's folders; the
# Linux build writes slashes, which every extractor on Linux reads.
ENTRY_SEP = "\\" if ON_WINE else "/"


def entry_name(name):
    """An entry name written with backslashes between its folders, in the form
    this build stores it."""
    return name.replace("\\", ENTRY_SEP)


# The separator of the paths that a report shows: the Linux build shows
# paths as Linux writes them, the Windows build with backslashes.
SHOWN_SEP = "\\" if ON_WINE else "/"


def shown_path(path):
    """A native path (written with '/') as the report shows it."""
    return path.replace("/", SHOWN_SEP)


def user_command(args, user=None):
    """The command line that starts the program as `user` (the caller's own by default)."""
    command = program_command(args)
    if user:
        command = ["setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"] + command
        if user == "nobody":
            command[2] = "--regid=nogroup"
    return command


def run(args, cwd=None, stdin=b"", env=None, user=None, timeout=120, preexec=None):
    """Runs the program; returns (exit code, stdout bytes, stderr bytes)."""
    full_env = program_env(env)
    command = user_command(args, user)
    proc = subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=full_env, timeout=timeout,
                          preexec_fn=preexec)
    return proc.returncode, proc.stdout, proc.stderr


class Terminal:
    """The program on a pseudo-terminal that is its controlling terminal and
    all three standard streams, as in a shell; the test is the terminal. As a
    context, the program is killed at the end if it still runs."""

    def __init__(self, args, env=None, user=None):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(
            user_command(args, user), stdin=slave, stdout=slave, stderr=slave, env=program_env(env),
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.shown = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read_until(self, ending, seconds=30):
        """Everything the terminal has received once it ends with `ending`."""
        end = time.time() + seconds
        while not self.shown.endswith(ending) and time.time() < end:
            if not self._read(0.1):
                break
        return self.shown

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self, seconds=60):
        """Waits for the program to end; returns its exit code and what the
        terminal received in all."""
        end = time.time() + seconds
        while time.time() < end and self._read(0.2):
            pass
        try:
            code = self.proc.wait(timeout=max(1.0, end - time.time()))
        finally:
            self.close()
        return code, self.shown

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def _read(self, wait):
        """False once the program has closed the terminal (its last holder ended)."""
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return True
        try:
            data = os.read(self.master, 4096)
        except OSError:  # EIO: no process holds the terminal any more
            return False
        self.shown += data
        return bool(data)


def report_lines(stdout):
    """The report's lines, decoded from UTF-16LE with CR LF line ends."""
    text = stdout.decode("utf-16-le")
    assert text.endswith("\r\n"), repr(text)
    return text[:-2].split("\r\n")


class BackupTestCase(unittest.TestCase):
    """A scratch folder per test, readable by every user."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qf-e2e-")
        os.chmod(self.root, 0o755)

    def tearDown(self):
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in dirnames + filenames:
                try:
                    os.chmod(os.path.join(dirpath, name), 0o755, follow_symlinks=False)
                except (OSError, NotImplementedError):  # links have no mode of their own
                    pass
        shutil.rmtree(self.root, ignore_errors=True)

    def make_tree(self, base, files):
        """Creates files given as {relative path: bytes or str}."""
        for rel, content in files.items():
            path = os.path.join(base, rel) if isinstance(rel, str) else os.path.join(os.fsencode(base), rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content.encode() if isinstance(content, str) else content)
        return base

    def assertReport(self, result, subject, message):
        code, out, err = result
        self.assertEqual(code, 0, (out, err))
        expected = REPORT_HEAD + ([message] if subject == "" else ['"' + subject + '"', " >> " + message])
        self.assertEqual(report_lines(out), expected)

    def assertSuccess(self, result):
        code, out, err = result
        self.assertEqual(code, 0, err)
        self.assertEqual(out, b"", "a successful silent run prints nothing without a sound device")

    def only_archive(self, backups):
        names = [n for n in os.listdir(backups)]
        self.assertEqual(len(names), 1, names)
        return os.path.join(backups, names[0])

    def assertArchive(self, path, expected_entries):
        """Checks an archive with readers that are not ours.

        expected_entries: list of (entry name, content bytes), in archive order.
        A name given as text is stored as UTF-8, flagged as such unless it is
        plain ASCII; a name given as bytes is stored as those bytes, unflagged.
        """
        test = subprocess.run(["unzip", "-tqq", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(test.returncode, 0, test.stdout)
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            self.assertEqual([raw_entry_name(i) for i in infos],
                             [e[0].encode() if isinstance(e[0], str) else e[0] for e in expected_entries])
            for info, (name, content) in zip(infos, expected_entries):
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, name)
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0), name)
                self.assertEqual(info.external_attr >> 16, 0o100644, name)
                self.assertEqual(info.file_size, len(content), name)
                utf8 = isinstance(name, str) and not name.isascii()
                self.assertEqual(bool(info.flag_bits & 0x800), utf8, name)
                self.assertEqual(z.read(info), content, name)
        listing = subprocess.run(["bsdtar", "-tf", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(listing.returncode, 0, listing.stderr)

    def assertRestores(self, archive, expected):
        """Extracts an archive with Info-ZIP unzip and with bsdtar, each into a
        folder of its own, and compares what they made with `expected`, a dict
        {path relative to the folder, in bytes with '/': content}.

        unzip runs with -^: by default it leaves control characters and the
        byte 0xFF out of the names it makes, whatever the archive holds."""
        for tool in (["unzip", "-^", "-q", archive, "-d"], ["bsdtar", "-xf", archive, "-C"]):
            with self.subTest(tool=tool[0]):
                folder = tempfile.mkdtemp(prefix="restore-", dir=self.root)
                done = subprocess.run(tool + [folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertEqual(tree_of(folder), expected)
                shutil.rmtree(folder)


def raw_entry_name(info):
    """The bytes of an entry's name as stored: zipfile reads names without the
    UTF-8 flag as code page 437, which gives every byte back."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def tree_of(folder):
    """Every file below a folder: {relative path in bytes: content}."""
    tree = {}
    top = os.fsencode(folder)
    for dirpath, _, filenames in os.walk(top):
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, top)] = f.read()
    return tree


def archive_name_pattern(tags, label=None):
    tail = re.escape(tags) + (re.escape(" \u2014 " + label) if label is not None else "")
    return re.compile("^" + STAMP + tail + r"\.zip$")


def wait_for(predicate, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False
