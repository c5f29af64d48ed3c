"""The report on the user's own terminal: names shown, never obeyed, and the terminal given back."""
import os
import re
import signal

from harness import ADD_FAILED, BackupTestCase, Terminal, shown_path, posix_only

TITLE = b"\x1b[22;0t\x1b]0;Quillfort by Tamsel Ardy\x07"  # the terminal's own title pushed first
RESTORE = b"\x1b[0m\x1b[23;0t"  # colours reset, the terminal's title popped
DARK_GREY, LIGHT_GREY, BRIGHT_RED, YELLOW = b"\x1b[90;40m", b"\x1b[37;40m", b"\x1b[91;40m", b"\x1b[93;40m"
# The program ends each line with CR LF; the terminal's output processing
# turns the LF into CR LF of its own.
LINE_END = b"\r\r\n"
# What the program may put on the terminal of its own: the title, colours, the
# restore, and the line ends.
OWN_SEQUENCES = re.compile(rb"\x1b\[2[23];0t|\x1b\]0;Quillfort by Tamsel Ardy\x07|\x1b\[\d+(;\d+)*m|\r+\n")
NOT_A_DIRECTORY = "is not a directory! Cannot use with /P switch"


def line(text, colour=b""):
    return colour + text.encode() + LINE_END


def report(subject, message):
    """The report's bytes on a terminal, from its title to its last line."""
    return (TITLE + line("@ https://quillfort.example/", DARK_GREY) + line("") +
            line('"' + subject + '"', LIGHT_GREY) + line(" >> " + message, BRIGHT_RED))


@posix_only("the report on the user's terminal; the Windows console is a window of its own")
class TerminalReportTest(BackupTestCase):

    def test_a_name_with_escape_sequences_is_shown_not_obeyed(self):
        # Clear the screen, set the title, ring the bell: a name can hold it all.
        name = b"x\x1b[2J\x1b]0;PWNED\x07y.pb"
        project = self.make_tree(os.path.join(self.root, "Game"), {"a.pb": "a", name: "locked"})
        os.chmod(project, 0o777)
        os.chmod(os.path.join(os.fsencode(project), name), 0o000)
        subject = project + "/x^[[2J^[]0;PWNED^Gy.pb"

        with Terminal(["/p", project, "/silent"], user="nobody") as terminal:
            self.assertEqual(terminal.read_until(line(" >> " + ADD_FAILED)), report(subject, ADD_FAILED))
            terminal.type(b"\r")
            code, shown = terminal.finish()
        self.assertEqual(code, 0)
        self.assertEqual(shown, report(subject, ADD_FAILED) + b"\r\n" + RESTORE)
        # Besides its own sequences, nothing that the program wrote controls the terminal.
        frame = OWN_SEQUENCES.sub(b"\n", shown)
        self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", frame), frame)
        self.assertEqual(os.listdir(os.path.join(project, "_backups")), [])

    def test_the_terminal_is_given_back_however_the_report_ends(self):
        # A line feed, a C1 control sequence introducer and DEL in one name:
        # the frame keeps its four lines.
        missing = os.path.join(self.root, "gone\nfor\u009b2J\x7f")
        subject = self.root + "/gone^JforM-^[2J^?"
        ends = [
            # (how, keys typed or signal sent, what the terminal echoes, exit code)
            ("Enter", b"some text\r", b"some text\r\n", 0),
            ("end of input", b"\x04", b"", 0),
            ("Ctrl+C", b"\x03", b"^C", -signal.SIGINT),
            ("hang-up", signal.SIGHUP, b"", -signal.SIGHUP),
        ]
        for how, action, echo, expected_code in ends:
            with self.subTest(how), Terminal(["/p", missing, "/silent"]) as terminal:
                self.assertEqual(terminal.read_until(line(" >> " + NOT_A_DIRECTORY)),
                                 report(subject, NOT_A_DIRECTORY))
                if isinstance(action, bytes):
                    terminal.type(action)
                else:
                    terminal.proc.send_signal(action)
                code, shown = terminal.finish()
                self.assertEqual(code, expected_code)
                self.assertEqual(shown, report(subject, NOT_A_DIRECTORY) + echo + RESTORE)

    def test_no_color_leaves_the_colours_out(self):
        message = "No valid arguments"
        cases = [
            # (NO_COLOR, coloured)
            ("1", False),
            ("yes please", False),
            ("", True),  # set but empty counts as not set
            (None, True),  # not set
        ]
        for value, coloured in cases:
            with self.subTest(NO_COLOR=value), Terminal([], env={"NO_COLOR": value}) as terminal:
                head = (TITLE + line("@ https://quillfort.example/", DARK_GREY if coloured else b"") +
                        line("") + line(message, YELLOW if coloured else b""))
                self.assertEqual(terminal.read_until(line(message)), head)
                terminal.type(b"\r")
                code, shown = terminal.finish()
                self.assertEqual(code, 0)
                # Without colours only the title is given back.
                self.assertEqual(shown, head + b"\r\n" + (RESTORE if coloured else b"\x1b[23;0t"))
