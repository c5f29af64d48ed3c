"""The label dialog on an X display, and its stand-in on a terminal."""
import errno
import os
import pty
import select
import tempfile
import time
import unittest

import xdisplay
from harness import NO_SOUND, PROGRAM, BackupTestCase, archive_name_pattern, posix_only, run

TITLE = "Backup caption"
PROMPT = "Set label for this backup. 64 characters max: "
MISSING = xdisplay.missing_tools()
GTK_ONLY = posix_only("the GTK dialog and the terminal prompt; the Windows dialog has tests of its own")


class LabelRun(BackupTestCase):
    """A project to back up, and the archive name that a run leaves."""

    def project(self):
        """A fresh project for each run, so that each leaves its own archive."""
        return self.make_tree(os.path.join(tempfile.mkdtemp(dir=self.root), "Game"), {"a.pb": "a"})

    def archive_name(self, project):
        return os.path.basename(self.only_archive(os.path.join(project, "_backups")))

    def assertLabel(self, project, label, tags=" [PJ]"):
        self.assertRegex(self.archive_name(project), archive_name_pattern(tags, label))


def ink_bands(rows, top, bottom):
    """The lines of text between rows top and bottom: each band of rows that
    holds anything but the window's background, as (first row, last row)."""
    background = rows[0][0]
    inked = [y for y in range(top, bottom) if any(c != background for c in rows[y])]
    bands = []
    for y in inked:
        if bands and bands[-1][1] == y - 1:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    return [tuple(band) for band in bands]


def ink_columns(rows, band):
    """The columns that hold ink in a band of rows, left to right."""
    background = rows[0][0]
    return [x for x in range(len(rows[0]))
            if any(rows[y][x] != background for y in range(band[0], band[1] + 1))]


def last_glyph_is_colon(rows, band):
    """True when the band's rightmost glyph is a colon: a narrow mark, set off
    by a blank column, whose ink is two dots one above the other. The prompt
    ends in its only colon, so a prompt cut anywhere ends in something else."""
    background = rows[0][0]
    columns = set(ink_columns(rows, band))
    x = max(columns)
    glyph = []
    while x in columns:
        glyph.append(x)
        x -= 1
    inked = [y for y in range(band[0], band[1] + 1) if any(rows[y][g] != background for g in glyph)]
    dots = 1 + sum(1 for a, b in zip(inked, inked[1:]) if b != a + 1)
    return len(glyph) <= 4 and dots == 2


def first_glyph_height(rows, box):
    """The height of the first dark glyph (text, not light frames) inside a control's
    box (left, top, right, bottom); the glyph is the first run of columns that
    hold dark ink, so a caret after the text plays no part."""
    left, top, right, bottom = box

    def dark(x):
        # Grey to black, as antialiased text is; not a coloured focus ring.
        return [y for y in range(top, bottom)
                if sum(rows[y][x]) < 450 and max(rows[y][x]) - min(rows[y][x]) < 40]
    x = next(x for x in range(left, right) if dark(x))
    ys = []
    while dark(x):
        ys += dark(x)
        x += 1
    return max(ys) - min(ys) + 1


@GTK_ONLY
@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
class DialogTest(xdisplay.DisplayTestCase, LabelRun):
    def finish(self, proc):
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out, b"")
        return err

    def answer(self, act, label="beta 2"):
        """Runs a backup whose dialog gets `act`(window); returns the project folder."""
        project = self.project()
        proc = self.start(["/p", project] + (["/w", label] if label is not None else []))
        window = self.display.find_window(TITLE)
        act(window)
        self.finish(proc)
        self.assertFalse(self.display.window_exists(window))
        return project

    def test_window_stands_centred_at_its_size_with_the_icon(self):
        def check(window):
            width, height = xdisplay.SCREEN
            self.assertEqual(self.display.geometry(window),
                             (width // 2 - 150, height // 2 - 65, 300, 130))
            self.assertEqual(self.display.icon_sizes(window), [(16, 16), (32, 32)])
            self.display.key("Return")
        self.assertLabel(self.answer(check), "BETA 2")

    def test_controls_sit_where_the_layout_puts_them(self):
        def check(window):
            time.sleep(0.3)  # the first frame is drawn
            rows = self.display.xlib().pixels(window, 300, 130)
            background = rows[0][0]

            def extent(top, bottom, differs):
                points = [(x, y) for y in range(top, bottom) for x in range(300) if differs(rows[y][x])]
                xs, ys = [p[0] for p in points], [p[1] for p in points]
                return min(xs), min(ys), max(xs), max(ys)
            # The prompt's text starts at its box's left edge, in one line above the field.
            left, top, _, bottom = extent(0, 32, lambda c: c != background)
            self.assertEqual(left, 10)
            self.assertGreaterEqual(top, 10)
            self.assertLess(bottom, 32)
            # The field's frame and the button's border, each at its place and size.
            self.assertEqual(extent(31, 56, lambda c: c != background), (10, 32, 284, 52))
            self.assertEqual(extent(56, 130, lambda c: sum(c) < 600), (110, 67, 189, 91))
            self.display.key("Escape")
        self.answer(check)

    def test_prompt_reads_whole_in_its_box_at_any_desktop_font(self):
        cases = [
            # GTK's font setting (None: GTK's default, as in the other tests),
            # text scaling, the prompt's lines, and whether the prompt keeps
            # the desktop's size or is made just small enough to fit.
            (None, None, 1, "fitted"),
            ("Sans 14", None, 1, "fitted"),
            ("Sans 30", None, 1, "fitted"),
            ("Sans 8", None, 1, "kept"),
        ]
        glyphs = {}
        for font, scale, lines, sizing in cases:
            with self.subTest(font=font, scale=scale):
                env = {"XDG_CONFIG_HOME": tempfile.mkdtemp(dir=self.root)}
                if font is not None:
                    os.mkdir(os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0"))
                    with open(os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini"), "w") as f:
                        f.write("[Settings]\ngtk-font-name=%s\n" % font)
                if scale is not None:
                    env["GDK_DPI_SCALE"] = scale
                rows, (_, _, _, height) = self.shown_rows(env)
                self.assertEqual(height, 130)
                if scale is None:
                    # "B" of the field's text, "O" of the button's caption.
                    glyphs[font] = (first_glyph_height(rows, (12, 34, 283, 51)),
                                    first_glyph_height(rows, (113, 70, 187, 89)))
                # Everything above the field's frame (y 32) is the prompt, and
                # it stays clear of the frame.
                bands = ink_bands(rows, 0, 32)
                self.assertEqual(len(bands), lines, bands)
                self.assertLess(bands[-1][1], 31)
                for band in bands:
                    columns = ink_columns(rows, band)
                    # Inside the box and clear of its right edge (x 290), where
                    # a cut text would run into the last column.
                    self.assertGreaterEqual(columns[0], 10)
                    self.assertLess(columns[-1], 289)
                right = ink_columns(rows, bands[0])[-1]
                if sizing == "fitted":
                    # Shrunk no further than fitting needs: 8 points ends near x 251.
                    self.assertGreaterEqual(right, 275)
                if sizing == "kept":
                    # The desktop's 8 points, not enlarged: the text ends far
                    # short of the box's edge, so nothing was cut there.
                    self.assertLess(right, 270)
                else:
                    # Close to the edge a cut could fall between two glyphs;
                    # the text ending in its colon shows that none did.
                    self.assertTrue(last_glyph_is_colon(rows, bands[-1]), bands)
        # The field and the button keep the desktop's font: their text grows with it.
        for control in (0, 1):
            heights = [glyphs[font][control] for font in ("Sans 8", None, "Sans 14")]
            self.assertEqual(heights, sorted(set(heights)), glyphs)

    def test_prompt_shows_whole_at_every_text_scale(self):
        # The desktop's text scale, and the prompt's lines at it. From half
        # as large again, even 8 points takes two lines that are taller than
        # the room above the field: the window grows down, no wider.
        cases = [("1", 1), ("1.25", 2), ("1.5", 2), ("2", 2)]
        width, screen_height = xdisplay.SCREEN
        for scale, lines in cases:
            with self.subTest(scale=scale):
                env = {"XDG_CONFIG_HOME": tempfile.mkdtemp(dir=self.root), "GDK_DPI_SCALE": scale}
                rows, (left, top, _, height) = self.shown_rows(env)
                # Still in the middle of the screen.
                self.assertEqual((left, top), (width // 2 - 150, screen_height // 2 - height // 2))
                if lines == 1:
                    self.assertEqual(height, 130)
                self.assertGreaterEqual(height, 130)
                grown = height - 130
                background = rows[0][0]
                # The field's frame: the first row inked from its left edge to
                # its right (no line of text is), then as far as that holds.
                full = [y for y in range(height) if all(c != background for c in rows[y][12:283])]
                field_top = full[0]
                field_bottom = field_top
                while field_bottom + 1 in full:
                    field_bottom += 1
                # The field and the button move down together by what the window grew.
                self.assertEqual(field_top, 32 + grown)
                dark = [(x, y) for y in range(field_bottom + 1, height) for x in range(300)
                        if sum(rows[y][x]) < 600]
                button = (min(p[0] for p in dark), min(p[1] for p in dark),
                          max(p[0] for p in dark), max(p[1] for p in dark))
                # Its caption's font may make it taller than its box, never
                # out of the window nor into the field.
                self.assertEqual(button[:3], (110, 67 + grown, 189))
                self.assertGreaterEqual(button[3], 91 + grown)
                self.assertLess(button[3], height - 1)
                self.assertLess(field_bottom, button[1])
                # The prompt: all its lines above the field, clear of the frame,
                # inside the box, each as wide as wrapping at the box makes
                # it, and ending in the colon that ends the prompt, so no line
                # lost its lower half under the field or at its box's edge.
                bands = ink_bands(rows, 0, field_top)
                self.assertEqual(len(bands), lines, bands)
                self.assertGreater(bands[0][0], 0)
                self.assertLess(bands[-1][1], field_top - 1)
                for band in bands:
                    columns = ink_columns(rows, band)
                    self.assertGreaterEqual(columns[0], 10)
                    self.assertLess(columns[-1], 289)
                if lines > 1:
                    self.assertGreater(ink_columns(rows, bands[0])[-1], 200)
                self.assertTrue(last_glyph_is_colon(rows, bands[-1]), bands)

    def shown_rows(self, env):
        """The dialog's pixels as a run with this environment shows it, and
        the window's geometry; checks that the window keeps its width."""
        proc = self.start(["/p", self.project(), "/w", "beta 2"], env=env)
        window = self.display.find_window(TITLE)
        geometry = self.display.geometry(window)
        height = geometry[3]
        self.assertEqual(geometry[2], 300)
        # Read once the prompt is drawn and two reads agree (the caret blinks
        # in the field, so only the rows above it are compared).
        prompt_rows = 32 + height - 130
        end = time.time() + 10
        rows = self.display.xlib().pixels(window, 300, height)
        while time.time() < end:
            time.sleep(0.2)
            previous, rows = rows, self.display.xlib().pixels(window, 300, height)
            if ink_bands(rows, 0, prompt_rows) and previous[:prompt_rows] == rows[:prompt_rows]:
                break
        self.display.key("Escape")
        self.finish(proc)
        return rows, geometry

    def test_typing_edits_the_default(self):
        cases = [
            # What the keys do, the label that results.
            (lambda: self.display.key("Return"), "BETA 2"),
            (lambda: (self.display.type(" x"), self.display.key("Return")), "BETA 2 X"),
            (lambda: (self.display.key("BackSpace", "BackSpace"), self.display.type("3"),
                      self.display.key("Return")), "BETA3"),
            (lambda: (self.display.key("ctrl+a"), self.display.type("new"),
                      self.display.key("KP_Enter")), "NEW"),
            (lambda: self.display.tool("xdotool", "mousemove", "--window", str(self.window), "150", "79",
                                       "click", "1"), "BETA 2"),
            (lambda: (self.display.key("ctrl+a", "BackSpace", "Return")), None),
        ]
        for keys, label in cases:
            with self.subTest(label=label):
                def act(window):
                    self.window = window
                    keys()
                self.assertLabel(self.answer(act), label)

    def test_every_way_of_closing_gives_no_label(self):
        cases = {
            "Escape": lambda window: self.display.key("Escape"),
            "close box": lambda window: self.display.xlib().request_close(window),
        }
        for name, act in cases.items():
            with self.subTest(name):
                self.assertLabel(self.answer(act), None)

    def test_typed_label_is_cleaned_and_cut_to_64(self):
        typed = "x" * 40 + "/" + "y" * 59

        def act(window):
            self.display.type(typed)
            self.display.key("Return")
        project = self.answer(act, label=None)
        self.assertEqual(len(typed), 100)
        self.assertLabel(project, "X" * 40 + "_" + "Y" * 23)

    def test_file_mode_offers_the_file_name(self):
        folder = self.make_tree(os.path.join(self.root, "Work"), {"tool.pb": "tool"})
        proc = self.start(["/f", os.path.join(folder, "tool.pb")])
        self.display.find_window(TITLE)
        self.display.type("!")
        self.display.key("Return")
        self.finish(proc)
        self.assertLabel(folder, "TOOL.PB!", tags=" [SS]")

    def test_only_a_shown_dialog_loads_gtk(self):
        project = self.project()
        proc = self.start(["/p", project, "/w", "quiet", "/silent"], env={"LD_DEBUG": "files"})
        loaded = self.finish(proc)
        self.assertIn(b"libarchive", loaded)
        self.assertNotIn(b"libgtk-3", loaded)
        self.assertNotIn(b"libedit", loaded)

        proc = self.start(["/p", project, "/w", "asked"], env={"LD_DEBUG": "files"})
        self.display.find_window(TITLE)
        self.display.key("Return")
        self.assertIn(b"libgtk-3.so.0", self.finish(proc))


@GTK_ONLY
class WithoutDisplayTest(LabelRun):
    def test_no_display_and_no_terminal_leave_the_label_empty(self):
        project = self.project()
        code, out, err = run(["/p", project, "/w", "beta"], env={"WAYLAND_DISPLAY": ""})
        self.assertEqual((code, out), (0, b""), err)
        self.assertLabel(project, None)


@GTK_ONLY
class TerminalPromptTest(LabelRun):
    """The prompt on a terminal when there is no display, driven through a pseudo-terminal."""

    def ask(self, keys, label="beta 2"):
        """Runs a backup on a terminal, sends `keys` once the prompt shows;
        returns the project and what the terminal showed."""
        project = self.project()
        env = dict(os.environ, ALSA_CONFIG_PATH=NO_SOUND, TERM="xterm")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        pid, terminal = pty.fork()
        if pid == 0:
            os.execve(PROGRAM, [PROGRAM, "/p", project, "/w", label], env)
        shown = b""
        try:
            # The default shows once the editor reads: the terminal is in its
            # raw mode then. Keys sent before that are typed ahead into the
            # terminal's own line mode, which would apply Backspace and
            # Ctrl+U itself, to its own empty line.
            shown = self.read_until(terminal, shown, (PROMPT + label.upper()).encode())
            for key in keys:
                os.write(terminal, key)
                time.sleep(0.2)
            shown = self.read_until(terminal, shown, None)
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(terminal)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        return project, shown.decode(errors="replace")

    def read_until(self, terminal, shown, wanted, seconds=30):
        """Reads the terminal until `wanted` shows, or to its end when None."""
        end = time.time() + seconds
        while time.time() < end:
            if wanted is not None and wanted in shown:
                return shown
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(terminal, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                if wanted is None:
                    return shown
                break
            shown += chunk
        self.fail("the terminal did not show %r: %r" % (wanted, shown))

    def test_prompt_shows_the_title_and_the_default(self):
        project, shown = self.ask([b"\r"])
        self.assertTrue(shown.startswith(TITLE + "\r\n" + PROMPT + "BETA 2"), shown)
        self.assertLabel(project, "BETA 2")

    def test_default_is_edited_in_place(self):
        cases = [
            ([b" x\r"], "BETA 2 X"),
            ([b"\x1b[D\x1b[DZ\r"], "BETAZ 2"),       # two arrows left, then typed
            ([b"\x1b[H", b"<\r"], "_BETA 2"),         # Home; the typed text is cleaned too
            ([b"\x7f\x7f", "\u00fc\r".encode()], "BETA\u00dc"),  # the erase key
            ([b"\x15new\r"], "NEW"),                  # Ctrl+U empties the line
            ([b"\t\r"], "BETA 2"),                    # Tab neither completes nor inserts
        ]
        for keys, label in cases:
            with self.subTest(keys=keys):
                project, _ = self.ask(keys)
                self.assertLabel(project, label)

    def test_escape_and_end_of_input_cancel(self):
        for keys in ([b"\x1b"], [b" more", b"\x1b"], [b"\x04"]):
            with self.subTest(keys=keys):
                project, shown = self.ask(keys)
                self.assertLabel(project, None)
                self.assertTrue(shown.endswith("\r\n"), shown)


if __name__ == "__main__":
    unittest.main()
