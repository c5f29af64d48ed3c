"""/ext, /x, /xf, /gitignore and /list on small real projects: exactly the expected entries."""
import os
import unittest
import shutil
import subprocess
import tempfile
import zipfile

from harness import ENTRY_SEP, ON_WINE, BackupTestCase, shown_path, posix_only, run

C_PROJECT = {
    "src/main.c": "#include \"util.h\"\nint main(void) { return util(); }\n",
    "src/util.c": "int util(void) { return 0; }\n",
    "src/util.h": "int util(void);\n",
    "src/util.o": b"\x7fELF object",
    "src/extra.cc": "// not C\n",
    "build/main.o": b"\x7fELF",
    "Makefile": "all:\n\tcc -o build/app src/*.c\n",
    "README.md": "# c project\n",
    ".gitignore": "*.o\n/build/\n",
}

PYTHON_PROJECT = {
    "app/__init__.py": "",
    "app/main.py": "print('hi')\n",
    "app/__pycache__/main.cpython-311.pyc": b"\x00pyc",
    "tests/test_main.py": "def test(): pass\n",
    "requirements.txt": "requests\n",
    "pyproject.toml": "[project]\nname = 'app'\n",
    "setup.cfg": "[metadata]\n",
    ".env": "SECRET=1\n",
    ".venv/pyvenv.cfg": "home = /usr/bin\n",
    ".venv/lib/python3.11/site-packages/dep.py": "# dependency\n",
    ".gitignore": "__pycache__/\n.venv/\n.env\n*.pyc\n",
}

WEB_PROJECT = {
    "package.json": "{\"name\": \"web\"}\n",
    "src/index.js": "import './app.jsx'\n",
    "src/app.jsx": "export default 1\n",
    "src/style.css": "body {}\n",
    "public/index.html": "<html></html>\n",
    "README.md": "# web\n",
    ".eslintrc": "{}\n",
    "node_modules/left-pad/index.js": "module.exports = 1\n",
    "node_modules/left-pad/package.json": "{}\n",
    "node_modules/.bin/left-pad": "#!/bin/sh\n",
    "build/index.html": "<html>built</html>\n",
    "build/static/main.js": "minified\n",
}

# A tree for git's own rules: nested .gitignore files, negations, anchored
# patterns, the repository's exclude file and the user's global one.
GIT_RULES_TREE = {
    ".gitignore": "*.log\n!keep.log\n/top-only.dat\nbuild/\ndocs/*.tmp\n",
    "sub/.gitignore": "*.txt\n!important.txt\n/local.dat\n",
    "a.log": "", "keep.log": "", "top-only.dat": "", "main.c": "", "secret.key": "",
    "x.bak": "", "build/out.o": "", "docs/a.tmp": "", "docs/deep/b.tmp": "",
    "sub/x.log": "", "sub/keep.log": "", "sub/notes.txt": "", "sub/important.txt": "",
    "sub/local.dat": "", "sub/deeper/local.dat": "", "sub/top-only.dat": "", "sub/build/y": "",
}
# What git takes of it, in the order the Linux build lists folders (by
# upper-cased names).
GIT_RULES_TAKEN = [
    ".gitignore", "docs/deep/b.tmp", "keep.log", "main.c", "sub/.gitignore",
    "sub/deeper/local.dat", "sub/important.txt", "sub/keep.log", "sub/top-only.dat",
]


def git(*args, cwd, env=None):
    done = subprocess.run(["git"] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env)
    return done


class SelectionTestCase(BackupTestCase):

    def setUp(self):
        super().setUp()
        # The user's git settings stay out of the tests: a home of their own,
        # with a global excludes file.
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.global_excludes = os.path.join(self.home, "global-ignore")
        with open(self.global_excludes, "w") as f:
            f.write("*.bak\n")
        with open(os.path.join(self.home, ".gitconfig"), "w") as f:
            f.write("[core]\n\texcludesFile = %s\n" % self.global_excludes)
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": None, "GIT_DIR": None,
                    "TMPDIR": self.tmp}

    def project(self, name, files, git_repo=False):
        folder = self.make_tree(os.path.join(self.root, name), files)
        if git_repo:
            done = git("init", "-q", ".", cwd=folder, env=dict(os.environ, HOME=self.home))
            self.assertEqual(done.returncode, 0, done.stderr)
        return folder

    def listed(self, folder, *switches):
        """The /list lines of a run: the entry names, and the last line."""
        code, out, err = run(["/p", folder, "/list"] + list(switches), env=self.env)
        self.assertEqual(code, 0, (out, err))
        lines = out.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", out)
        return lines[:-2], lines[-2]

    def expected(self, folder, relatives):
        top = os.path.basename(folder)
        return [ENTRY_SEP.join([top] + r.split("/")) for r in relatives]

    def assertTakes(self, folder, switches, relatives):
        """/list shows exactly these entries (in the listing order of the Linux
        build; the Windows build lists in the system's order) and the count and
        size of their files; the real run then archives exactly what was listed."""
        names, summary = self.listed(folder, *switches)
        expected = self.expected(folder, relatives)
        if ON_WINE:
            self.assertEqual(sorted(names), sorted(expected))
        else:
            self.assertEqual(names, expected)
        size = sum(os.path.getsize(os.path.join(folder, *r.split("/"))) for r in relatives)
        self.assertEqual(summary, "%d file%s, %d bytes" % (len(relatives), "" if len(relatives) == 1 else "s", size))
        self.assertFalse(os.path.exists(os.path.join(folder, "_backups")), "/list made the backup folder")

        code, out, err = run(["/p", folder, "/silent"] + list(switches), env=self.env)
        self.assertEqual(code, 0, (out, err))
        backups = os.path.join(folder, "_backups")
        archive = os.path.join(backups, os.listdir(backups)[0])
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), names)
        shutil.rmtree(backups)
        return names

    def scratch_left(self):
        """What the run left in its temporary folder, leaving out Wine's own folders."""
        return [name for name in os.listdir(self.tmp)
                if not (ON_WINE and name.startswith(("wine-", "pulse-")))]


class ProjectsTest(SelectionTestCase):

    def test_c_project_under_git(self):
        folder = self.project("cproj", C_PROJECT, git_repo=True)
        excludes = os.path.join(self.root, "c-excludes.txt")
        with open(excludes, "w") as f:
            f.write("# objects and what git keeps\n*.o\n\nbuild/\n.git/\n")
        sources = [".gitignore", "Makefile", "src/main.c", "src/util.c", "src/util.h"]
        # c takes neither .cc nor .o; files without an extension stay.
        self.assertTakes(folder, ["/ext", "c,h", "/x", ".git/"], sources)
        self.assertTakes(folder, ["/ext", "C|H", "/xf", excludes], sources)
        everything = [".gitignore", "Makefile", "README.md", "src/extra.cc", "src/main.c",
                      "src/util.c", "src/util.h"]
        self.assertTakes(folder, ["/all", "/xf", excludes], everything)
        if self.gitignore_available(folder):
            self.assertTakes(folder, ["/all", "/gitignore"], everything)
            self.assertTakes(folder, ["/ext", "c,h,md", "/gitignore"],
                             [".gitignore", "Makefile", "README.md", "src/main.c", "src/util.c",
                              "src/util.h"])
            self.assertFalse(self.scratch_left(), "a scratch repository was left behind")

    def test_python_project(self):
        folder = self.project("pyproj", PYTHON_PROJECT)
        sources = [".gitignore", "app/main.py", "app/__init__.py", "pyproject.toml",
                   "requirements.txt", "setup.cfg", "tests/test_main.py"]
        self.assertTakes(folder, ["/ext", "py,toml,txt,cfg", "/x", ".venv/", "/x", "__pycache__/",
                                  "/x", ".env"], sources)
        excludes = os.path.join(self.root, "py-excludes.txt")
        with open(excludes, "w", newline="\r\n") as f:
            f.write("__pycache__/\n/.venv/\n/.env\n")
        self.assertTakes(folder, ["/ext", ".py, .toml, .txt, .cfg", "/xf", excludes], sources)
        # Not a git work tree: its .gitignore still applies, and nothing is
        # written into it.
        if self.gitignore_available(folder):
            before = sorted(os.listdir(folder))
            self.assertTakes(folder, ["/all", "/gitignore"], sources)
            self.assertEqual(sorted(os.listdir(folder)), before)
            self.assertFalse(self.scratch_left(), "a scratch repository was left behind")

    def test_web_project(self):
        folder = self.project("web", WEB_PROJECT)
        sources = [".eslintrc", "package.json", "public/index.html", "src/app.jsx", "src/index.js",
                   "src/style.css"]
        self.assertTakes(folder, ["/ext", "js,jsx,css,html,json", "/x", "node_modules/",
                                  "/x", "build/"], sources)
        excludes = os.path.join(self.root, "web-excludes.txt")
        with open(excludes, "w") as f:
            f.write("node_modules/\n/build/\n*.md\n")
        self.assertTakes(folder, ["/all", "/xf", excludes], sources)
        self.assertTakes(folder, ["/all", "/x", "**/node_modules", "/x", "/build", "/x", "*.MD" if ON_WINE else "*.md"],
                         sources)

    def gitignore_available(self, folder):
        """True where the build has git's rules; where it has not, its report says so."""
        code, out, err = run(["/p", folder, "/list", "/gitignore"], env=self.env)
        text = out.decode("utf-16-le", "replace") if ON_WINE else out.decode("utf-8", "replace")
        if "/GITIGNORE is not available" in text:
            self.assertTrue(ON_WINE, "the Linux build has git's rules")
            return False
        return True


class ChangedTest(SelectionTestCase):

    def test_changed_compares_the_same_selection(self):
        folder = self.project("web", WEB_PROJECT)
        backups = os.path.join(folder, "_backups")
        base = ["/p", folder, "/silent", "/all", "/x", "node_modules/", "/x", "build/"]
        self.assertEqual(run(base, env=self.env)[0], 0)
        # Stamped long ago, so that a run in the same second adds its own.
        os.rename(os.path.join(backups, os.listdir(backups)[0]),
                  os.path.join(backups, "(2001-01-01) 00-00-00 [PJ] [A].zip"))
        # What is left out may change as it likes.
        with open(os.path.join(folder, "node_modules", "left-pad", "index.js"), "a") as f:
            f.write("// changed\n")
        code, out, _ = run(base + ["/changed"], env=self.env)
        self.assertTrue(out.startswith(b"unchanged since "), out)
        self.assertEqual(len(os.listdir(backups)), 1)
        # A file newly left out is a change.
        code, out, _ = run(base + ["/x", "*.md", "/changed"], env=self.env)
        self.assertEqual(out, b"")
        self.assertEqual(len(os.listdir(backups)), 2)


class ListTest(SelectionTestCase):

    def test_list_writes_nothing_and_cleans_nothing(self):
        folder = self.project("web", WEB_PROJECT)
        backups = os.path.join(folder, "_backups")
        os.makedirs(backups)
        leftover = os.path.join(backups, "(2001-01-01) 00-00-00 [PJ].zip.partial")
        with open(leftover, "wb") as f:
            f.write(b"killed run")
        names, summary = self.listed(folder, "/x", "node_modules/", "/x", "build/", "/w", "label")
        # The default filter takes files without an extension.
        self.assertEqual(names, self.expected(folder, [".eslintrc"]))
        self.assertEqual(summary, "1 file, 3 bytes")
        self.assertEqual(os.listdir(backups), [os.path.basename(leftover)])

    def test_list_in_file_mode(self):
        folder = self.project("one", {"tool.pb": "; tool\n"})
        code, out, err = run(["/f", os.path.join(folder, "tool.pb"), "/list"], env=self.env)
        self.assertEqual((code, out), (0, b"tool.pb\n1 file, 7 bytes\n"), err)
        self.assertFalse(os.path.exists(os.path.join(folder, "_backups")))


@posix_only("git's rules need the git library, which the Linux build has")
class GitRulesTest(SelectionTestCase):

    def check_ignore(self, folder, relatives):
        """The paths that git check-ignore reports as ignored."""
        done = subprocess.run(["git", "check-ignore", "--stdin"], cwd=folder,
                              input="\n".join(relatives).encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, HOME=self.home))
        self.assertIn(done.returncode, (0, 1), done.stderr)
        return set(done.stdout.decode().split())

    def test_same_as_git_check_ignore(self):
        folder = self.project("rules", GIT_RULES_TREE, git_repo=True)
        with open(os.path.join(folder, ".git", "info", "exclude"), "a") as f:
            f.write("secret.key\n")
        relatives = sorted(GIT_RULES_TREE)
        ignored = self.check_ignore(folder, relatives)
        self.assertEqual(sorted(set(relatives) - ignored), sorted(GIT_RULES_TAKEN))
        self.assertTakes(folder, ["/all", "/gitignore"], GIT_RULES_TAKEN)
        # A project that is a folder inside the work tree keeps the tree's rules.
        names, _ = self.listed(os.path.join(folder, "sub"), "/all", "/gitignore")
        self.assertEqual(names, self.expected(os.path.join(folder, "sub"),
                                              [".gitignore", "deeper/local.dat", "important.txt",
                                               "keep.log", "top-only.dat"]))

    def test_outside_a_work_tree_the_gitignore_files_still_apply(self):
        folder = self.project("rules", GIT_RULES_TREE)
        # The repository's exclude file is not there; the global one still is.
        taken = [".gitignore", "docs/deep/b.tmp", "keep.log", "main.c", "secret.key",
                 "sub/.gitignore", "sub/deeper/local.dat", "sub/important.txt", "sub/keep.log",
                 "sub/top-only.dat"]
        self.assertTakes(folder, ["/all", "/gitignore"], taken)
        self.assertFalse(os.path.exists(os.path.join(folder, ".git")))
        self.assertFalse(self.scratch_left(), "a scratch repository was left behind")


class BadValuesTest(SelectionTestCase):

    def test_bad_and_missing_values_are_reported_before_anything_is_written(self):
        folder = self.project("proj", {"main.c": "int main;\n"})
        tool = os.path.join(folder, "tool.pb")
        with open(tool, "w") as f:
            f.write("; tool\n")
        missing = os.path.join(self.root, "no-such-file.txt")
        bad_line = os.path.join(self.root, "bad-line.txt")
        with open(bad_line, "w") as f:
            f.write("# fine\nbuild/\n../up\n")
        not_text = os.path.join(self.root, "not-text.txt")
        with open(not_text, "wb") as f:
            f.write(b"caf\xe9/\n")
        cases = [
            (["/p", folder, "/ext"], "", "No extensions given for /EXT switch"),
            (["/p", folder, "/ext", ""], "", "No extensions given for /EXT switch"),
            (["/p", folder, "/ext", "c,,h"], "c,,h", "is not a list of extensions! Cannot use with /EXT switch"),
            (["/p", folder, "/ext", "tar.gz"], "tar.gz", "is not a list of extensions! Cannot use with /EXT switch"),
            (["/p", folder, "/all", "/ext", "c"], "", "/ALL and /EXT cannot be used together"),
            (["/p", folder, "/EXT", "c", "/All"], "", "/ALL and /EXT cannot be used together"),
            (["/p", folder, "/x"], "", "No pattern given for /X switch"),
            (["/p", folder, "/x", "a/../b"], "a/../b", "is not a pattern! Cannot use with /X switch"),
            (["/p", folder, "/x", "/"], "/", "is not a pattern! Cannot use with /X switch"),
            (["/f", tool, "/x", "*.o"], "", "/X cannot be used with /F switch"),
            (["/f", tool, "/xf", bad_line], "", "/XF cannot be used with /F switch"),
            (["/p", folder, "/xf"], "", "No file given for /XF switch"),
            (["/p", folder, "/xf", missing], shown_path(missing), "cannot be read! Cannot use with /XF switch"),
            (["/p", folder, "/xf", self.root], shown_path(self.root), "cannot be read! Cannot use with /XF switch"),
            (["/p", folder, "/XF", bad_line], shown_path(bad_line), "line 3 is not a pattern! Cannot use with /XF switch"),
            (["/p", folder, "/xf", not_text], shown_path(not_text), "is not UTF-8 text! Cannot use with /XF switch"),
        ]
        for args, subject, message in cases:
            for extra in ([], ["/list"]):
                # The switch under test comes last, where a missing value is missing.
                full = args[:2] + extra + ["/silent"] + args[2:]
                with self.subTest(args=full):
                    self.assertReport(run(full, env=self.env), subject, message)
                    self.assertFalse(os.path.exists(os.path.join(folder, "_backups")))

    def test_value_is_the_very_next_argument(self):
        folder = self.project("proj", {"main.c": "int main;\n", "x.h": "", "sub/y.c": ""})
        # /x takes /silent as its pattern, so the run is not silent: /list
        # never asks anyway.
        names, _ = self.listed(folder, "/ext", "c,h", "/X", "/silent", "/x", "sub/")
        self.assertEqual(names, self.expected(folder, ["main.c", "x.h"]))
