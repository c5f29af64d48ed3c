#!/usr/bin/env python3
"""Checks that the source folders depend on each other one way only.

run/ drives archive/, ui/ and sound/; those three use only platform/, and the
platform's two back ends use only the platform's headers and their own files.
Conditional compilation and system headers stay inside src/platform/. The one
edge upwards is each back end's entry.cpp, the program's main, which belongs
to the program and not to the library: it alone includes the dispatcher's
header, so that nothing calls back into the dispatcher. Within the folders,
modules (a .cpp with its header) include each other without a cycle.

Usage: check_layers.py [SRC_DIR]   (default: src/ next to this script's folder)
Prints each breach as FILE:LINE: message and exits 1 when there is one.
"""
import pathlib
import re
import sys

ALLOWED = {
    "run": {"run", "archive", "ui", "sound", "platform"},
    "archive": {"archive", "platform"},
    "ui": {"ui", "platform"},
    "sound": {"sound", "platform"},
    "platform": {"platform"},
    "platform/posix": {"platform", "platform/posix"},
    "platform/win32": {"platform", "platform/win32"},
}
# The program's main on each system starts the run through the dispatcher,
# which nothing else includes.
ENTRY_POINTS = {("platform/posix", "entry.cpp"), ("platform/win32", "entry.cpp")}
DISPATCHER = "run/dispatcher.h"
ENTRY_ALLOWED = {DISPATCHER}

# Headers of an operating system or of a library loaded at run time: only
# the platform layer may include them.
SYSTEM_HEADER = re.compile(
    r"(windows|winbase|mmsystem|dsound|commctrl|shlobj|unistd|fcntl|dlfcn|pthread|"
    r"termios|signal|poll|dirent|pwd|grp|langinfo|sys/.*|linux/.*|gtk/.*|gdk/.*|"
    r"glib.*|alsa/.*|histedit|editline/.*|git2|git2/.*|io|direct|process)\.h$"
)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b")


def folder_of(relative: pathlib.PurePosixPath) -> str:
    parts = relative.parts[:-1]
    if len(parts) >= 2 and parts[0] == "platform" and parts[1] in ("posix", "win32"):
        return "/".join(parts[:2])
    return parts[0] if parts else ""


def target_folder(included: str) -> str:
    parts = included.split("/")[:-1]
    if len(parts) >= 2 and parts[0] == "platform" and parts[1] in ("posix", "win32"):
        return "/".join(parts[:2])
    return parts[0] if parts else ""


def module_of(relative: pathlib.PurePosixPath) -> str:
    """A module is a .cpp with its header: their path without the ending."""
    return str(relative.with_suffix(""))


def include_cycles(edges: dict[str, dict[str, str]]) -> list[str]:
    """The cycles among modules, one breach each strongly connected group,
    found by Tarjan's algorithm; `edges` maps a module to the modules it
    includes, each with the FILE:LINE of one such include."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[list[str]] = []

    def visit(module: str) -> None:
        index[module] = low[module] = len(index)
        stack.append(module)
        on_stack.add(module)
        for target in sorted(edges.get(module, {})):
            if target not in index:
                visit(target)
                low[module] = min(low[module], low[target])
            elif target in on_stack:
                low[module] = min(low[module], index[target])
        if low[module] == index[module]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == module:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for module in sorted(edges):
        if module not in index:
            visit(module)

    breaches = []
    for group in sorted(groups):
        # The shortest cycle through the group's first module, for the message.
        start = group[0]
        members = set(group)
        came_from: dict[str, str] = {}
        queue = [start]
        while queue and start not in came_from:
            module = queue.pop(0)
            for target in sorted(edges.get(module, {})):
                if target in members and target not in came_from:
                    came_from[target] = module
                    queue.append(target)
        path = [start]
        while len(path) == 1 or path[-1] != start:
            path.append(came_from[path[-1]])
        path.reverse()
        where = edges[path[0]][path[1]]
        others = sorted(members - set(path))
        also = f" (with {', '.join(others)})" if others else ""
        breaches.append(f"{where}: include cycle between modules: {' -> '.join(path)}{also}")
    return breaches


def check(src: pathlib.Path) -> list[str]:
    breaches = []
    edges: dict[str, dict[str, str]] = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        folder = folder_of(relative)
        allowed = ALLOWED.get(folder)
        if allowed is None:
            breaches.append(f"{path}:1: a folder the layering does not know: {folder or '.'}")
            continue
        in_platform = folder.startswith("platform")
        module = module_of(relative)
        module_edges = edges.setdefault(module, {})
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path}:{number}"
            if not in_platform and CONDITIONAL.match(line):
                breaches.append(f"{where}: conditional compilation outside src/platform/")
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, included = match.groups()
            if kind == "<":
                if not in_platform and SYSTEM_HEADER.search(included):
                    breaches.append(f"{where}: system header <{included}> outside src/platform/")
                continue
            if (src / included).is_file():
                target_module = module_of(pathlib.PurePosixPath(included))
                if target_module != module:
                    module_edges.setdefault(target_module, where)
            if (folder, relative.name) in ENTRY_POINTS and included in ENTRY_ALLOWED:
                continue
            if included == DISPATCHER and module != module_of(pathlib.PurePosixPath(DISPATCHER)):
                breaches.append(f"{where}: only the entry points include the dispatcher ({DISPATCHER})")
                continue
            target = target_folder(included)
            if target and target not in allowed:
                breaches.append(f"{where}: {folder}/ must not include {included}")
    return breaches + include_cycles(edges)


def main() -> int:
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent.parent / "src")
    breaches = check(src)
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"{len(breaches)} breach(es) of the layering")
        return 1
    print(f"layering holds in {src}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
