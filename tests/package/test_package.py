"""What scripts/package.sh ships: the manual page, the install rules, the Debian package (unpacked, and installed where the machine allows) and the Windows zips."""
import contextlib
import fcntl
import fnmatch
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from pe_file import RT_MANIFEST, PeFile  # noqa: E402

BUILD = os.environ.get("QUILLFORT_PACKAGE_BUILD", os.path.join(ROOT, "build-package"))
DIST = os.environ.get("QUILLFORT_DIST", os.path.join(ROOT, "dist"))
NO_SOUND = os.path.join(ROOT, "tests", "e2e", "no-sound.conf")
ICONS = {16: "usr/share/icons/hicolor/16x16/apps/quillfort.png", 32: "usr/share/icons/hicolor/32x32/apps/quillfort.png"}
DOCS = "usr/share/doc/quillfort/"


def cmake_version():
    """The project's version as CMake holds it for the package build."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_PROJECT_VERSION:STATIC="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no project version in %s/CMakeCache.txt" % BUILD)


VERSION = cmake_version()
ARCH = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
DEB = os.path.join(DIST, "quillfort_%s_%s.deb" % (VERSION, ARCH))


def command(*args, **kwargs):
    """Runs a command; returns (exit code, stdout text, stderr text)."""
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=900, **kwargs)
    return proc.returncode, proc.stdout, proc.stderr


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


def program_switches():
    """The switches that the run reads, as its sources compare them."""
    switches = set()
    for source in glob.glob(os.path.join(ROOT, "src", "run", "*.cpp")):
        with open(source, encoding="utf-8") as f:
            switches.update(re.findall(r'== u"(/[a-z]+)"', f.read()))
    return switches


def package_names(field):
    """The package names of a Depends-like field, alternatives included."""
    return {re.split(r"[\s(]", alternative.strip())[0] for part in field.split(",") for alternative in part.split("|")
            if alternative.strip()}


class BackupCheck(unittest.TestCase):
    def assert_backs_up(self, program):
        """A silent project backup by `program`, in a network namespace of its
        own (the instance lock is per user), leaves the right archive."""
        isolate = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ALSA_CONFIG_PATH"] = NO_SOUND
        with tempfile.TemporaryDirectory() as scratch:
            project = os.path.join(scratch, "Game")
            os.makedirs(os.path.join(project, "inc"))
            files = {"main.pb": b"XIncludeFile \"inc/util.pbi\"\n", "inc/util.pbi": b"Procedure Util()\nEndProcedure\n",
                     "notes.md": b"not a source file\n"}
            for name, content in files.items():
                with open(os.path.join(project, name), "wb") as f:
                    f.write(content)
            proc = subprocess.run(isolate + [program, "/p", project, "/silent"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout, b"", "no report")
            archives = os.listdir(os.path.join(project, "_backups"))
            self.assertEqual(len(archives), 1, archives)
            self.assertRegex(archives[0], r"^\(\d{4}-\d\d-\d\d\) \d\d-\d\d-\d\d \[PJ\]\.zip$")
            with zipfile.ZipFile(os.path.join(project, "_backups", archives[0])) as archive:
                # The separator inside entry names is the platform's business; the tree is not.
                stored = {info.filename.replace("\\", "/"): archive.read(info) for info in archive.infolist()}
            self.assertEqual(stored, {"Game/" + name: files[name] for name in ("main.pb", "inc/util.pbi")})


class ManualPageTest(unittest.TestCase):
    page = os.path.join(BUILD, "quillfort.1")

    def render(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        return command("man", "--warnings", "-l", self.page, env=env)

    def test_lints_clean(self):
        code, out, err = command("mandoc", "-T", "lint", self.page)
        self.assertEqual((code, out + err), (0, ""))
        code, out, err = self.render()
        self.assertEqual((code, err), (0, ""))

    def test_every_switch_documented_and_the_version_in_the_footer(self):
        switches = program_switches()
        self.assertLessEqual({"/p", "/f", "/w", "/all", "/silent"}, switches, "the switches were not found")
        _, text, _ = self.render()
        # The OPTIONS section, up to the next heading; each switch is a tagged paragraph there.
        options = re.search(r"^OPTIONS\n(.*?)^\S", text, re.M | re.S).group(1)
        for switch in sorted(switches):
            with self.subTest(switch):
                # The tag at the margin, its text indented below it or beside it.
                tag = r"^ {7}" + re.escape(switch)
                self.assertRegex(options, re.compile(tag + r"(?:\s.*)?\n {14}\S|" + tag + r" {2,}\S", re.M))
        self.assertRegex(text.rstrip().splitlines()[-1], r"^Quillfort " + re.escape(VERSION) + r"\s")

    def test_the_sections_a_user_looks_for(self):
        _, text, _ = self.render()
        headings = re.findall(r"^([A-Z][A-Z' ]+)$", text, re.M)
        for heading in ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "ENVIRONMENT"):
            self.assertIn(heading, headings)
        environment = re.search(r"^ENVIRONMENT\n(.*?)^\S", text, re.M | re.S).group(1)
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "ALSA_CONFIG_PATH", "NO_COLOR"):
            self.assertIn(variable, environment)


class InstallRulesTest(unittest.TestCase):
    def test_program_manual_page_and_icons(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            files = {os.path.relpath(os.path.join(folder, name), prefix)
                     for folder, _, names in os.walk(prefix) for name in names}
            self.assertEqual(files, {"bin/quillfort", "share/man/man1/quillfort.1", "share/doc/quillfort/copyright",
                                     "share/doc/quillfort/changelog"} |
                             {path[len("usr/"):] for path in ICONS.values()})
            self.assertTrue(os.access(os.path.join(prefix, "bin/quillfort"), os.X_OK))
            for size, path in ICONS.items():
                self.assertEqual(png_size(os.path.join(prefix, path[len("usr/"):])), (size, size))
            with open(os.path.join(prefix, "share/man/man1/quillfort.1")) as f:
                page = f.read()
            self.assertIn('"Quillfort %s"' % VERSION, page)
            self.assertNotRegex(page, r"@[A-Z_]+@", "every placeholder filled in")


class VersionTest(unittest.TestCase):
    def test_one_home(self):
        # Only project() in CMakeLists.txt spells the version out; every
        # other build input takes it from there.
        numbers = VERSION.split(".")
        spelled = re.compile(r"\b" + r"\s*[.,]\s*".join(numbers) + r"\b")
        found = []
        for folder in ("cmake", "docs", "res", "scripts", "src"):
            for path in glob.glob(os.path.join(ROOT, folder, "**", "*"), recursive=True):
                if os.path.isfile(path) and not path.endswith((".png", ".ico", ".wav")):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        found += [os.path.relpath(path, ROOT) + ": " + line.strip()
                                  for line in f if spelled.search(line)]
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            found += ["CMakeLists.txt: " + line.strip() for line in f
                      if spelled.search(line) and not line.startswith("project(")]
        self.assertEqual(found, [])


class DebianPackageTest(BackupCheck):
    FILES = {"usr/bin/quillfort": "-rwxr-xr-x", "usr/share/man/man1/quillfort.1.gz": "-rw-r--r--",
             ICONS[16]: "-rw-r--r--", ICONS[32]: "-rw-r--r--",
             DOCS + "copyright": "-rw-r--r--", DOCS + "changelog.gz": "-rw-r--r--"}

    def control(self):
        code, out, err = command("dpkg-deb", "-f", DEB)
        self.assertEqual(code, 0, err)
        return dict(re.findall(r"^(\S+): (.*)$", out, re.M))

    def test_control_fields(self):
        fields = self.control()
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]), ("quillfort", VERSION, ARCH))
        depends = package_names(fields["Depends"])
        self.assertLessEqual({"libarchive13", "libstdc++6"}, depends, fields["Depends"])
        recommended = package_names(fields["Recommends"])
        # Loaded at run time when present: recommended, never required.
        self.assertEqual(depends & recommended, set())
        self.assertEqual({name for name in recommended if not name.startswith("libgit2-")},
                         {"libgtk-3-0", "libasound2", "libedit2"})
        # libgit2 by the package that holds the very file the program loads.
        self.assertEqual(len([name for name in recommended if re.match(r"libgit2-\d", name)]), 1, recommended)
        self.assertFalse(any(name.startswith("libgit2") for name in depends), fields["Depends"])
        # No made-up web site; the maintainer is the project's, or the packager's.
        self.assertNotIn("Homepage", fields)
        expected = "%s <%s>" % (os.environ["DEBFULLNAME"], os.environ["DEBEMAIL"]) \
            if os.environ.get("DEBFULLNAME") and os.environ.get("DEBEMAIL") \
            else "Quillfort developers <developers@quillfort.invalid>"
        self.assertEqual(fields["Maintainer"], expected)

    def test_lintian_finds_no_error(self):
        code, out, err = command("lintian", "--fail-on", "error", DEB)
        self.assertEqual(code, 0, out + err)
        self.assertEqual([line for line in out.splitlines() if line.startswith("E:")], [])

    def doc(self, name):
        """A file of the package's doc folder, unpacked."""
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg", "-x", DEB, root], check=True)
            with open(os.path.join(root, DOCS, name), "rb") as f:
                return f.read()

    def test_copyright_is_machine_readable_with_the_linked_libraries_terms(self):
        text = self.doc("copyright").decode("utf-8")
        with open(os.path.join(ROOT, "res", "copyright"), encoding="utf-8") as f:
            self.assertEqual(text, f.read())
        paragraphs = [dict(re.findall(r"^(\S+?):[ \t]*(.*)$", p, re.M)) for p in text.strip().split("\n\n")]
        self.assertEqual(paragraphs[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(paragraphs[0]["Upstream-Name"], "Quillfort")
        files = {p["Files"]: p["License"] for p in paragraphs if "Files" in p}
        self.assertEqual((files["*"], files["libarchive/*"], files["zlib/*"]), ("Quillfort", "BSD-2-clause", "Zlib"))
        # Every static library the Windows link names has its terms here,
        # under the folder of its sources.
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            static = set(re.findall(r"\blib([\w+-]+)\.a\b", f.read()))
        folders = {"archive": "libarchive/*", "z": "zlib/*", "git2": "libgit2/*", "pcre2-8": "pcre2/*",
                   "http_parser": "http-parser/*"}
        self.assertEqual(static, set(folders))
        self.assertLessEqual(set(folders.values()), set(files))
        self.assertEqual((files["libgit2/*"], files["libgit2/src/libgit2/xdiff/*"], files["pcre2/*"],
                          files["http-parser/*"]),
                         ("GPL-2 with linking exception", "LGPL-2.1+",
                          "BSD-3-clause-Cambridge with BINARY LIBRARY-LIKE PACKAGES exception", "Expat-nginx"))
        # Each licence a Files paragraph names has its text: a paragraph of
        # its own, or lines of its own under the Files paragraph (PD). One
        # text to a name, and no text that nothing names.
        texts = [p["License"] for p in paragraphs if "Files" not in p and "License" in p]
        standalone = set(texts)
        self.assertEqual(len(texts), len(standalone), texts)
        self.assertEqual(standalone, {"BSD-2-clause", "BSD-1-clause-UCB", "BSD-124-clause-UCB", "BSD-3-clause-UCB",
                                      "Expat", "Apache-2.0", "CC0-1.0", "OpenSSL+SSLeay", "Zlib",
                                      "GPL-2 with linking exception", "LGPL-2.1+", "BSD-3-clause-Eclipse",
                                      "BSD-3-clause-IETF", "MIT", "BSD-Salz",
                                      "BSD-3-clause-Cambridge with BINARY LIBRARY-LIKE PACKAGES exception",
                                      "Expat-nginx"})
        named = {name for value in files.values() for name in re.split(r" and | or ", value)}
        self.assertEqual(named - standalone, {"Quillfort", "PD"})
        self.assertEqual(standalone - named, set())
        self.assertRegex(text, r"(?m)^License: PD\n \S")
        self.assertIn("Redistributions in binary form must reproduce the above copyright", text)
        self.assertIn("This software is provided 'as-is', without any express or implied", text)
        # The conditions a binary copy has to carry: libgit2's linking
        # exception, PCRE2's exemption, wildmatch's acknowledgement.
        self.assertIn("LINKING EXCEPTION", text)
        self.assertIn("EXEMPTION FOR BINARY LIBRARY-LIKE PACKAGES", text)
        self.assertIn("product includes software developed by Rich Salz", re.sub(r"\s+", " ", text))

    def test_changelog_names_this_version(self):
        log = gzip.decompress(self.doc("changelog.gz")).decode("utf-8")
        code, out, err = command("dpkg-parsechangelog", "-l-", "-SVersion", input=log)
        self.assertEqual((code, out.strip(), err), (0, VERSION, ""))
        code, out, err = command("dpkg-parsechangelog", "-l-", "-SMaintainer", input=log)
        self.assertEqual((code, out.strip()), (0, self.control()["Maintainer"]))

    def test_file_list(self):
        code, out, err = command("dpkg-deb", "-c", DEB)
        self.assertEqual(code, 0, err)
        files, folders = {}, set()
        for line in out.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            path = path[2:] if path.startswith("./") else path
            if mode.startswith("d"):
                folders.add(path.rstrip("/"))
            else:
                files[path] = mode
        self.assertEqual(files, self.FILES)
        # No folder beyond those that lead to the files.
        leading = {os.path.dirname(p) for p in files}
        self.assertEqual({f for f in folders if f}, {a for p in leading for a in self.ancestors(p)})

    @staticmethod
    def ancestors(path):
        parts = path.split("/")
        return {"/".join(parts[:i]) for i in range(1, len(parts) + 1)}

    def test_unpacked_program_backs_up(self):
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg", "-x", DEB, root], check=True)
            with gzip.open(os.path.join(root, "usr/share/man/man1/quillfort.1.gz"), "rb") as f, \
                    open(os.path.join(BUILD, "quillfort.1"), "rb") as built:
                self.assertEqual(f.read(), built.read())
            self.assert_backs_up(os.path.join(root, "usr/bin/quillfort"))

    def test_apt_installs_and_removes_it(self):
        if os.geteuid() != 0 or shutil.which("apt-get") is None:
            self.skipTest("installing needs root and apt-get")
        if os.environ.get("QUILLFORT_PACKAGE_INSTALL", "1") == "0":
            self.skipTest("QUILLFORT_PACKAGE_INSTALL=0")
        with self.installation_lock():
            if self.status() == "install ok installed":
                self.skipTest("quillfort is installed on this machine already; the test would remove it")
            apt = ["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "-q"]
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            installed = []
            try:
                code, out, err = command(*apt, "install", "./" + os.path.basename(DEB), cwd=DIST, env=env)
                self.assertEqual(code, 0, out + err)
                self.assertEqual(self.status(), "install ok installed")
                _, listed, _ = command("dpkg", "-L", "quillfort")
                installed = [p for p in listed.splitlines() if os.path.isfile(p)]
                self.assertEqual({p.lstrip("/") for p in installed}, set(self.FILES) - self.excluded_by_dpkg())
                self.assertEqual(command("dpkg", "--verify", "quillfort")[:2], (0, ""))
                if "usr/share/man/man1/quillfort.1.gz" not in self.excluded_by_dpkg():
                    self.assertEqual(command("man", "-w", "quillfort")[1].strip(), "/usr/share/man/man1/quillfort.1.gz")
                self.assert_backs_up("/usr/bin/quillfort")
            finally:
                removed = command(*apt, "remove", "quillfort", env=env)
            self.assertEqual(removed[0], 0, removed[1] + removed[2])
            # Nothing left: no files, and no package state (not even its configuration).
            self.assertEqual([p for p in installed if os.path.lexists(p)], [])
            self.assertNotEqual(command("dpkg", "-L", "quillfort")[0], 0)
            self.assertIn(self.status(), ("", "unknown ok not-installed"))

    @staticmethod
    def status():
        return command("dpkg-query", "-W", "-f=${Status}", "quillfort")[1].strip()

    @staticmethod
    def excluded_by_dpkg():
        """The package's files that this machine's dpkg is set to leave out
        (minimal images drop manual pages)."""
        rules = []
        for name in glob.glob("/etc/dpkg/dpkg.cfg.d/*"):
            with open(name) as f:
                rules += re.findall(r"^path-exclude[= ]\s*(\S+)", f.read(), re.M)
        return {p for p in DebianPackageTest.FILES
                if any(fnmatch.fnmatch("/" + p, rule) for rule in rules)}

    @contextlib.contextmanager
    def installation_lock(self):
        # Test runs that share a machine install and remove one at a time.
        with open("/run/lock/quillfort-package-test.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            yield


class DebAloneTest(unittest.TestCase):
    def test_the_debian_package_alone_needs_no_windows_compilers(self):
        if shutil.which("strace") is None:
            self.skipTest("needs strace")
        with tempfile.TemporaryDirectory() as out:
            log = os.path.join(out, "exec.log")
            code, text, err = command("strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", log,
                                      "bash", os.path.join(ROOT, "scripts", "package.sh"), "deb", out)
            self.assertEqual(code, 0, text + err)
            self.assertEqual(sorted(os.listdir(out)), sorted(["exec.log", os.path.basename(DEB)]))
            with open(log) as f:
                calls = [line for line in f if "execve(" in line]
            self.assertTrue(any('execve("/usr/bin/cpack"' in call for call in calls), calls)
            # No cross-compiler, no Wine, no Windows build script, as a program or as a script's argument.
            self.assertEqual([call for call in calls if re.search(r"mingw|wine|build_win", call)], [])


class WindowsZipTest(unittest.TestCase):
    ZIPS = {"win32": ("build-win32", 0x14C), "win64": ("build-win64", 0x8664)}

    def test_each_zip_holds_the_program_and_its_note(self):
        numbers = tuple(int(n) for n in VERSION.split(".")) + (0,) * (4 - len(VERSION.split(".")))
        for arch, (build, machine) in self.ZIPS.items():
            with self.subTest(arch):
                with zipfile.ZipFile(os.path.join(DIST, "Quillfort-%s-%s.zip" % (VERSION, arch))) as archive:
                    self.assertEqual(sorted(archive.namelist()), ["COPYRIGHT.txt", "Quillfort.exe", "README.txt"])
                    self.assertIsNone(archive.testzip())
                    program = archive.read("Quillfort.exe")
                    note = archive.read("README.txt").decode("ascii")
                    terms = archive.read("COPYRIGHT.txt")
                # The terms of the libraries linked in, as the Debian package has them, with CR LF.
                with open(os.path.join(ROOT, "res", "copyright"), "rb") as f:
                    self.assertEqual(terms, f.read().replace(b"\n", b"\r\n"))
                with open(os.path.join(ROOT, build, "Quillfort.exe"), "rb") as f:
                    self.assertEqual(program, f.read(), "the program of " + build)
                with tempfile.NamedTemporaryFile(suffix=".exe") as copy:
                    copy.write(program)
                    copy.flush()
                    image = PeFile(copy.name)
                self.assertEqual((image.machine, image.subsystem), (machine, 2))
                file_version, product_version, texts = image.version_record()
                self.assertEqual((file_version, product_version), (numbers, numbers))
                dotted = ".".join(map(str, numbers))
                self.assertEqual((texts["FileVersion"], texts["ProductVersion"], texts["ProductName"],
                                  texts["OriginalFilename"]), (dotted, dotted, "Quillfort", "Quillfort.exe"))
                manifest = ElementTree.fromstring(image.resources()[(RT_MANIFEST, 1)])
                identity = next(e for e in manifest if e.tag.endswith("assemblyIdentity"))
                self.assertEqual((identity.get("name"), identity.get("version")), ("Quillfort", dotted))
                # A Windows text: CR LF line ends only; it says how to add the tool with /p.
                self.assertNotRegex(note, r"[^\r]\n")
                self.assertIn("Quillfort " + VERSION, note)
                self.assertRegex(note, r'/p "<project folder>"')


if __name__ == "__main__":
    unittest.main()
