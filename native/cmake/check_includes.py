#!/usr/bin/env python3
"""Checks that every #include in native/src and native/tools follows the layers' order.

Each folder of native/src may include its own headers and those of the folders listed for it below; nothing but the
program (app/), its entry and the tools may include what sits above the data layers. Qt headers belong to shell/qt
alone, operating-system headers and platform conditionals to platform/ alone. Exit status 1, with one line per
offending include, when any rule is broken.
"""
import pathlib
import re
import sys

BASE = {"platform", "text", "json", "timeutil"}
ALLOWED = {
    "platform": set(),
    "text": set(),
    "json": set(),
    "timeutil": {"platform"},
    "store": {"platform", "text"},
    "logs": {"platform", "text"},
    "sources": {"platform", "text"},
    "importer": BASE | {"store", "logs", "sources"},
    "account": BASE | {"sources"},
    "reports": BASE | {"store"},
    "web_service": BASE,
    "ipc": BASE | {"store", "logs", "sources", "importer", "account", "reports", "web_service"},
    "shell": {"platform", "text", "json"},
    "shell/qt": {"platform", "text", "json", "shell"},
    "config": {"platform", "text", "json", "shell"},
    "app": BASE | {"store", "logs", "sources", "importer", "account", "reports", "web_service", "ipc", "shell",
                   "shell/qt", "config"},
    # the headless driver runs the commands without the shell
    "tools": BASE | {"store", "logs", "sources", "importer", "account", "reports", "web_service", "ipc"},
}
ENTRY = {"main.cpp": {"app"}}

OS_HEADERS = re.compile(r"^(unistd|fcntl|pwd|spawn|poll|signal|dlfcn|pthread|errno|windows|winhttp|shlobj|"
                        r"knownfolders|dpapi|wincrypt|sys/.*|arpa/.*|netinet/.*|xcb/.*)\.h$")
QT_HEADERS = re.compile(r"^Q[A-Za-z]+$|^Qt[A-Za-z]+(/|$)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__APPLE__)\b")


def folder_of(header: str) -> str:
    return "shell/qt" if header.startswith("shell/qt/") else header.split("/", 1)[0]


def layer_of(relative: pathlib.PurePosixPath) -> str:
    parts = relative.parts
    if parts[0] == "tools":
        return "tools"
    folder = parts[1]
    if folder == "shell" and len(parts) > 3 and parts[2] == "qt":
        return "shell/qt"
    return folder


def main() -> int:
    native = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    problems = []
    files = sorted([*native.glob("src/**/*.h"), *native.glob("src/**/*.cpp"), *native.glob("tools/*.h"),
                    *native.glob("tools/*.cpp")])
    for path in files:
        relative = pathlib.PurePosixPath(path.relative_to(native).as_posix())
        if relative.parts[0] == "src" and len(relative.parts) == 2:
            layer, allowed = relative.parts[1], ENTRY.get(relative.parts[1], set())
        else:
            layer = layer_of(relative)
            if layer not in ALLOWED:
                problems.append(f"{relative}: folder {layer}/ is not in the table of layers")
                continue
            allowed = ALLOWED[layer] | {layer}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if CONDITIONAL.match(line) and layer != "platform":
                problems.append(f"{relative}:{number}: platform conditional outside platform/")
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, header = match.groups()
            if kind == '"':
                target = folder_of(header)
                if target not in allowed:
                    problems.append(f"{relative}:{number}: {layer}/ may not include {header}")
            elif QT_HEADERS.match(header) and layer != "shell/qt":
                problems.append(f"{relative}:{number}: Qt header <{header}> outside shell/qt/")
            elif OS_HEADERS.match(header) and layer != "platform":
                problems.append(f"{relative}:{number}: operating-system header <{header}> outside platform/")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers' order")
        return 1
    print(f"include directions: {len(files)} files follow the layers' order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
