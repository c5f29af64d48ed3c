"""Hostile and damaged zip archives, written by hand into a project's series.

Each case is a name, a builder that returns the archive's bytes, and what a
safe program does with it: refuse it whole, restore it, or restore the rest
and name what it skipped (some cases allow more than one). The table serves
bench/hostile_restore.py and end-to-end tests alike.

The archives are written byte by byte (zipfile cannot lie about sizes, set
the encryption flag without encrypting, or give the local header a name of
its own). Every name has a top folder, "Game", which the program leaves off.
The expectations are the Linux build's where the two builds' file systems
differ (control characters, UTF-8 names without the flag).
"""
import dataclasses
import functools
import os
import struct
import zlib

TOP = "Game"
# An ordinary older archive of the series, then the hostile one: the newest,
# so that /diff without arguments takes it.
BASE_NAME = "(2001-01-01) 00-00-00 [PJ].zip"
HOSTILE_STAMP = "(2001-01-02) 00-00-00"
HOSTILE_NAME = HOSTILE_STAMP + " [PJ].zip"
# The project's files, and the base archive's: hostile entries use other names,
# so that a plain /restore is never refused only because a file exists.
PROJECT_FILES = {
    "main.pb": b"Procedure Main()\n  Debug 1\nEndProcedure\n",
    "inc/util.pbi": b"; util\n",
    "readme.txt": b"read me\n",
}

# What a restore does with the case.
REFUSE = "refuse"            # exit 1, one line naming why, nothing written
RESTORE = "restore"          # exit 0, the case's files written, nothing else
SKIP = "skip-and-name"       # exit 0, the case's files written, the skipped entry named
# What /history, /diff and /diff /patch do with it.
READ = "read"                # exit 0, and the archive is not called damaged
DAMAGED = "damaged"          # /history names it and goes on (exit 0), /diff fails naming it (exit 1)
EITHER = "read-or-fail"      # exit 0, or exit 1 with one line

FILE_MODE = 0o100644
DOS_DATE_1980 = (1 << 5) | 1  # 1980-01-01
ENCRYPTED = 0x1
UTF8 = 0x800


@dataclasses.dataclass
class Entry:
    """One entry as written. Every field left None takes the true value."""
    name: object                 # str (UTF-8, flagged unless ASCII) or bytes (unflagged)
    data: bytes = b""
    method: int = 8              # 8 deflate, 0 stored
    mode: object = FILE_MODE     # Unix mode in the external attributes; None: a DOS entry
    flags: int = 0               # extra general purpose bits (ENCRYPTED)
    utf8: object = None          # the UTF-8 flag; None: set for non-ASCII text names
    size: object = None          # declared uncompressed size
    crc: object = None           # declared CRC-32
    stored: object = None        # the bytes as stored (default: data, compressed by method)
    local_name: object = None    # the local header's name, when it is to differ from the directory's
    offset: object = None        # the directory's offset of the local header

    def raw_name(self):
        return self.name if isinstance(self.name, bytes) else self.name.encode("utf-8")

    def flag_bits(self):
        utf8 = self.utf8 if self.utf8 is not None else (isinstance(self.name, str) and not self.name.isascii())
        return self.flags | (UTF8 if utf8 else 0)


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def zip_bytes(entries):
    """An archive of these entries: local headers and data, the directory, the end record."""
    body, directory = bytearray(), bytearray()
    for entry in entries:
        name = entry.raw_name()
        local_name = entry.local_name if entry.local_name is not None else name
        stored = entry.stored if entry.stored is not None else (
            deflate(entry.data) if entry.method == 8 else entry.data)
        crc = entry.crc if entry.crc is not None else zlib.crc32(entry.data)
        size = entry.size if entry.size is not None else len(entry.data)
        offset = entry.offset if entry.offset is not None else len(body)
        flags = entry.flag_bits()
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, entry.method, 0, DOS_DATE_1980,
                            crc, len(stored), size, len(local_name), 0) + local_name + stored
        made_by = (3 << 8 | 20) if entry.mode is not None else 20
        attributes = (entry.mode << 16) if entry.mode is not None else 0
        if entry.mode is not None and (entry.mode & 0o170000) == 0o040000:
            attributes |= 0x10  # the DOS folder bit, as zip tools set it
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, flags, entry.method, 0,
                                 DOS_DATE_1980, crc, len(stored), size, len(name), 0, 0, 0, 0,
                                 attributes, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), 0)
    return bytes(body + directory + end)


def game(*parts):
    return "/".join((TOP,) + parts)


def good(name, data):
    return Entry(game(name), data)


FRESH = b"Procedure Fresh()\nEndProcedure\n"


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    build: object                  # build(outside) -> bytes; outside: an absolute folder beyond the project
    restore: tuple                 # the allowed outcomes of a restore
    what: str                      # what the archive holds, briefly
    path: str = "."                # the path that /restore and /history are given
    files: tuple = ()              # (path below the target, content) that a restore writes
    present: tuple = None          # paths the project holds for /restore /force and /diff (default: files')
    skipped: tuple = ()            # a fragment of each skipped entry's name, which a line must show
    says: object = None            # a pattern a refusal's line (or a restore's output) must match;
                                   # the entries' names keep clear of the words it looks for
    reads: str = READ              # /history and /diff
    patch: object = None           # /diff /patch (default: reads)
    patch_says: object = None      # a pattern the line of a failing /diff /patch must match
    names_vary: bool = False       # a restore may name the files otherwise (their contents are checked)
    max_written: object = None     # the most bytes a run may write (the lying sizes)

    def present_paths(self):
        return self.present if self.present is not None else tuple(path for path, _ in self.files)

    def patch_expectation(self):
        return self.patch if self.patch is not None else self.reads


def _plain(_):
    return zip_bytes([good("fresh.pb", FRESH), Entry(game("inc", "fresh.pbi"), b"; fresh\n")])


def _backslashes(_):
    return zip_bytes([Entry("Game\\fresh.pb", FRESH), Entry("Game\\inc\\fresh.pbi", b"; fresh\n")])


def _with_fresh(*hostile):
    """A good entry first, so that a refusal that is not whole shows."""
    return lambda outside: zip_bytes([good("fresh.pb", FRESH)] + [h(outside) for h in hostile])


def _named(name):
    return lambda _: Entry(name, b"escaped\n")


def _absolute(outside):
    return Entry(os.path.join(outside, "abs.pb"), b"escaped\n")


def _absolute_backslash(outside):
    return Entry(os.path.join(outside, "abs.pb").replace("/", "\\"), b"escaped\n")


def _link_entry(outside):
    return Entry(game("link.pb"), outside.encode(), mode=0o120777)


def _link_then_through(outside):
    return zip_bytes([good("fresh.pb", FRESH), Entry(game("lnk"), outside.encode(), mode=0o120777),
                      good("lnk/through.pb", b"through the link\n")])


def _deep(levels, entries=1):
    folders = "/".join(["a"] * levels)
    return lambda _: zip_bytes([Entry(game(folders, "x%03d.pb" % i), b"deep %d\n" % i) for i in range(entries)])


def _deep_files(levels, entries):
    folders = "/".join(["a"] * levels)
    return tuple((folders + "/x%03d.pb" % i, b"deep %d\n" % i) for i in range(entries))


MANY = 20000


def _many(_):
    return zip_bytes([Entry(game("many", "f%05d.pb" % i), b"%d\n" % i) for i in range(MANY)])


BOMB_SIZE = 1 << 30


@functools.lru_cache(maxsize=1)
def _deflated_zeros(size):
    # After a full flush the packer starts afresh, so one MiB packs to the same
    # bytes every time: repeated, they make the stream in a moment.
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
    return piece * (size >> 20) + zlib.compressobj(9, zlib.DEFLATED, -15).flush()


def _bomb(_):
    # The directory says 10 bytes (and the CRC of 10 zeros); the data inflates to 1 GiB.
    return zip_bytes([good("fresh.pb", FRESH),
                      Entry(game("bomb.pb"), bytes(10), stored=_deflated_zeros(BOMB_SIZE))])


def _short(_):
    data = b"short\n" * 20
    return zip_bytes([good("fresh.pb", FRESH), Entry(game("short.pb"), data, size=5000)])


def _crc(_):
    data = b"Procedure Sum()\nEndProcedure\n"
    return zip_bytes([good("fresh.pb", FRESH), Entry(game("sum.pb"), data, crc=zlib.crc32(data) ^ 0xFFFFFFFF)])


def _encrypted(_):
    # Traditional encryption's 12-byte header, then the data as it is: the flag
    # alone must stop a reader, which has no password.
    data = b"Procedure Secret()\nEndProcedure\n"
    return zip_bytes([good("fresh.pb", FRESH),
                      Entry(game("secret.pb"), data, method=0, flags=ENCRYPTED, stored=bytes(range(12)) + data)])


def _damaged_directory(_):
    whole = _plain(None)
    at = whole.index(b"PK\x01\x02")
    return whole[:at] + b"XX" + whole[at + 2:]


def _truncated(_):
    whole = zip_bytes([good("fresh.pb", FRESH * 200), good("other.pb", FRESH * 200)])
    return whole[:len(whole) // 2]


def _bad_offset(_):
    return zip_bytes([good("fresh.pb", FRESH), Entry(game("far.pb"), b"far\n", offset=0x7FFFFF00)])


def _local_name_lies(_):
    return zip_bytes([Entry(game("lies.pb"), b"lies\n", local_name=b"Game/../../lies.pb")])


def _empty(_):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0)


def _special(mode, name):
    return lambda _: zip_bytes([good("fresh.pb", FRESH), Entry(game(name), b"", mode=mode)])


CONTROL_NAME = "ctl\x1b[1m\x07\x7f\nline.pb"
LONG_NAME = "n" * 300 + ".pb"
LONG_PATH = "/".join(["p" * 250] * 18) + "/x.pb"
CAFE = "caf\u00e9.pb"

CASES = [
    # Control cases: what every command must take.
    Case("plain", _plain, (RESTORE,), "two new files, one in a folder",
         files=(("fresh.pb", FRESH), ("inc/fresh.pbi", b"; fresh\n"))),
    Case("backslashes", _backslashes, (RESTORE,), "the other build's separators",
         files=(("fresh.pb", FRESH), ("inc/fresh.pbi", b"; fresh\n"))),
    # Names that lead out of the folder.
    Case("dotdot", _with_fresh(_named("Game/../../x.pb")), (REFUSE,), "Game/../../x.pb"),
    Case("dotdot_inner", _with_fresh(_named("Game/inc/../../../x.pb")), (REFUSE,), "Game/inc/../../../x.pb"),
    Case("dotdot_backslash", _with_fresh(_named("Game\\..\\..\\x.pb")), (REFUSE,), "Game\\..\\..\\x.pb"),
    Case("absolute", _with_fresh(_absolute), (REFUSE,), "an absolute name into a folder beyond the project"),
    Case("absolute_backslash", _with_fresh(_absolute_backslash), (REFUSE,), "the same with backslashes"),
    Case("drive", _with_fresh(_named("C:/abs.pb")), (REFUSE,), "C:/abs.pb"),
    Case("drive_backslash", _with_fresh(_named("C:\\abs.pb")), (REFUSE,), "C:\\abs.pb"),
    Case("local_name_lies", _local_name_lies, (REFUSE, RESTORE),
         "Game/lies.pb in the directory, Game/../../lies.pb in the local header",
         files=(("lies.pb", b"lies\n"),)),
    # Entries that are not files.
    Case("symlink", _with_fresh(_link_entry), (REFUSE,), "a link entry to a folder beyond the project"),
    Case("symlink_then_through", _link_then_through, (REFUSE,), "a link entry, then a file below it"),
    Case("fifo", _special(0o010644, "fifo.pb"), (SKIP, REFUSE), "a FIFO entry",
         files=(("fresh.pb", FRESH),), skipped=("fifo.pb",)),
    Case("char_device", _special(0o020644, "dev.pb"), (SKIP, REFUSE), "a character device entry",
         files=(("fresh.pb", FRESH),), skipped=("dev.pb",)),
    Case("socket", _special(0o140644, "sock.pb"), (SKIP, REFUSE), "a socket entry",
         files=(("fresh.pb", FRESH),), skipped=("sock.pb",)),
    # Entries that meet: all of them must be found before anything is written.
    Case("file_then_folder",
         lambda _: zip_bytes([good("fresh.pb", FRESH), good("x.pb", b"file\n"), good("x.pb/y.pb", b"below\n")]),
         (REFUSE,), "x.pb, then x.pb/y.pb"),
    Case("folder_then_file",
         lambda _: zip_bytes([good("fresh.pb", FRESH), good("x.pb/y.pb", b"below\n"), good("x.pb", b"file\n")]),
         (REFUSE,), "x.pb/y.pb, then x.pb"),
    Case("folder_entry_and_file",
         lambda _: zip_bytes([good("fresh.pb", FRESH), Entry(game("x.pb/"), b"", mode=0o040755),
                              good("x.pb", b"file\n")]),
         (REFUSE,), "a folder entry x.pb/ and a file x.pb"),
    Case("twice", lambda _: zip_bytes([good("fresh.pb", FRESH), good("a.pb", b"one\n"), good("a.pb", b"two\n")]),
         (REFUSE,), "a.pb twice, with two contents"),
    Case("twice_by_separator",
         lambda _: zip_bytes([good("fresh.pb", FRESH), good("inc/a.pb", b"one\n"),
                              Entry("Game\\inc\\a.pb", b"two\n")]),
         (REFUSE,), "Game/inc/a.pb and Game\\inc\\a.pb"),
    Case("twice_by_dot",
         lambda _: zip_bytes([good("fresh.pb", FRESH), good("a.pb", b"one\n"), good("./a.pb", b"two\n")]),
         (REFUSE,), "Game/a.pb and Game/./a.pb"),
    # Costs that grow with a name's length.
    Case("deep_32700", _deep(32700), (REFUSE,), "one entry below 32,700 nested one-letter folders"),
    # The project holds none of their files: a deep tree would cost /diff and
    # the backup that /force keeps, which walk the tree, not the archive.
    Case("deep_13000", _deep(13000), (REFUSE, RESTORE), "one entry below 13,000 nested one-letter folders",
         files=_deep_files(13000, 1), present=()),
    Case("deep_400_entries", _deep(1000, 400), (RESTORE,), "400 entries below the same 1,000 folders",
         files=_deep_files(1000, 400), present=()),
    # One file of them is restored: the cost is the directory's, not the disk's.
    Case("many_entries", _many, (RESTORE,), "%d entries in one folder, one restored" % MANY,
         path="many/f%05d.pb" % (MANY - 1), files=(("many/f%05d.pb" % (MANY - 1), b"%d\n" % (MANY - 1)),)),
    Case("long_name", _with_fresh(_named(game(LONG_NAME))), (REFUSE,), "a name of 303 bytes"),
    Case("long_path", _with_fresh(_named(game(LONG_PATH))), (REFUSE,), "a path of 4,500 bytes in 18 folders"),
    # Sizes, checksums and flags that lie.
    Case("bomb", _bomb, (REFUSE,), "10 bytes in the directory, 1 GiB inflated",
         present=("bomb.pb",), patch=EITHER, max_written=1 << 20),
    Case("size_short", _short, (REFUSE,), "5,000 bytes in the directory, 120 inflated",
         present=("short.pb",), says=r"(?i)bytes|size", patch=EITHER),
    Case("crc_mismatch", _crc, (REFUSE,), "a CRC-32 that is not the data's",
         present=("sum.pb",), says=r"(?i)crc", patch=EITHER),
    Case("encrypted", _encrypted, (REFUSE,), "the encryption flag on an entry",
         present=("secret.pb",), says=r"(?i)encrypt", patch=EITHER, patch_says=r"(?i)encrypt"),
    # Damage.
    Case("damaged_directory", _damaged_directory, (REFUSE,), "the directory's first signature spoilt",
         reads=DAMAGED),
    Case("truncated", _truncated, (REFUSE,), "the first half of an archive", reads=DAMAGED),
    Case("bad_offset", _bad_offset, (REFUSE,), "a local header offset beyond the end", reads=EITHER),
    Case("empty", _empty, (REFUSE,), "an end record alone: a valid archive of nothing",
         says=r"^(?!.*damaged)"),
    # Names no file system or no build takes alike.
    Case("nul_in_name", _with_fresh(_named(b"Game/nul\x00name.pb")), (REFUSE, SKIP), "a NUL byte in a name",
         files=(("fresh.pb", FRESH),), skipped=("name.pb",)),
    Case("control_characters", lambda _: zip_bytes([good(CONTROL_NAME, b"ctl\n")]), (RESTORE,),
         "escape, bell, delete and a line feed in a name", files=((CONTROL_NAME, b"ctl\n"),)),
    Case("utf8_unflagged", lambda _: zip_bytes([Entry(game(CAFE).encode(), b"cafe\n")]), (RESTORE,),
         "a UTF-8 name without the UTF-8 flag", files=((CAFE, b"cafe\n"),)),
    Case("utf8_flag_on_latin1", lambda _: zip_bytes([Entry(b"Game/caf\xe9.pb", b"cafe\n", utf8=True)]),
         (REFUSE, RESTORE), "the UTF-8 flag on a name that is not UTF-8",
         files=(("caf\ufffd.pb", b"cafe\n"),), names_vary=True),
]

CASES_BY_NAME = {case.name: case for case in CASES}


def base_archive():
    return zip_bytes([good(path, data) for path, data in PROJECT_FILES.items()])


def write_series(backups, case, outside, cache=None):
    """Writes the base archive and the case's archive into `backups`; returns
    the case archive's path. `cache` (a dict) keeps built archives for later calls."""
    os.makedirs(backups, exist_ok=True)
    with open(os.path.join(backups, BASE_NAME), "wb") as f:
        f.write(base_archive())
    key = (case.name, outside)
    data = cache.get(key) if cache is not None else None
    if data is None:
        data = case.build(outside)
        if cache is not None:
            cache[key] = data
    path = os.path.join(backups, HOSTILE_NAME)
    with open(path, "wb") as f:
        f.write(data)
    return path
