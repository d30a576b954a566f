#!/usr/bin/env python3
"""Writes the C++ source that builds the application configuration, the default window icon and the built page's
files into the program, each page file compressed with Brotli.

The page comes from the configuration's page folder (`build.frontendDist`, relative to the configuration file).
When the page's sources (ui/) exist and that folder is missing or older than them, the page's build runs first.
Without sources and without a built page, a small placeholder page is embedded instead. The output is rewritten
only when its text changes, so an unchanged page costs no recompilation.

With --depfile and --stamp, the run ends by writing a dependency file for the build tool, naming every file and
folder it read (a folder's time changes when a file is added to it), and by touching the stamp; the build runs the
generator again only when one of them is newer than the stamp.
"""

import argparse
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

SKIPPED_SOURCE_PARTS = {"node_modules", "dist", "coverage", "test-results", "playwright-report", "e2e"}


def page_sources(ui):
    """The page's source files and the folders holding them, build outputs and tests left out."""
    files, folders_seen = [], []
    for root, folders, names in os.walk(ui):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_SOURCE_PARTS and not f.startswith("."))
        folders_seen.append(pathlib.Path(root))
        files.extend(pathlib.Path(root) / name for name in sorted(names))
    return files, folders_seen


def build_page_if_stale(ui, dist, sources):
    if not (ui / "package.json").is_file():
        return
    index = dist / "index.html"
    newest = max((path.stat().st_mtime_ns for path in sources), default=0)
    if index.is_file() and index.stat().st_mtime_ns >= newest:
        return
    npm = shutil.which("npm")
    if npm is None:
        sys.exit("embed: the page's sources need a build, but npm is not installed")
    if not (ui / "node_modules").is_dir():
        subprocess.run([npm, "--prefix", str(ui), "ci", "--no-audit", "--no-fund"], check=True,
                       stdout=subprocess.DEVNULL)
    print("embed: building the page (npm --prefix ui run build)", file=sys.stderr)
    subprocess.run([npm, "--prefix", str(ui), "run", "build"], check=True, stdout=subprocess.DEVNULL)


def compressed(path, cache):
    """The file's Brotli form, kept in `cache` under the hash of its content."""
    content = path.read_bytes()
    digest = hashlib.sha256(content).hexdigest()
    cached = cache / (digest + ".br")
    if not cached.is_file():
        cache.mkdir(parents=True, exist_ok=True)
        data = subprocess.run(["brotli", "--best", "--stdout", str(path)], check=True, capture_output=True).stdout
        temporary = cached.with_suffix(".tmp")
        temporary.write_bytes(data)
        temporary.replace(cached)
    return cached.read_bytes()


def byte_array(name, data):
    lines = []
    for start in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[start:start + 24]) + ",")
    body = "\n".join(lines) if lines else "    0,"
    return f"constexpr std::uint8_t {name}[] = {{\n{body}\n}};\n"


def cpp_string(text):
    # A raw string with a delimiter that cannot occur in the text.
    delimiter = "velmora"
    while f"){delimiter}\"" in text:
        delimiter += "_"
    return f'R"{delimiter}({text}){delimiter}"'


def depfile_path(path):
    return os.path.abspath(path).replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")


def write_depfile(depfile, target, inputs):
    lines = [depfile_path(target) + ":"] + [" " + depfile_path(p) for p in sorted(set(inputs))]
    depfile.parent.mkdir(parents=True, exist_ok=True)
    depfile.write_text(" \\\n".join(lines) + "\n", encoding="utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True, type=pathlib.Path)
    parser.add_argument("--ui", required=True, type=pathlib.Path)
    parser.add_argument("--placeholder", required=True, type=pathlib.Path)
    parser.add_argument("--cache", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--depfile", type=pathlib.Path)
    parser.add_argument("--stamp", type=pathlib.Path)
    arguments = parser.parse_args()
    if (arguments.depfile is None) != (arguments.stamp is None):
        parser.error("--depfile and --stamp go together")

    config_text = arguments.config.read_text(encoding="utf-8")
    config = json.loads(config_text)
    config_dir = arguments.config.parent
    dist = (config_dir / config["build"]["frontendDist"]).resolve()
    icon_path = config_dir / config["defaultWindowIcon"]
    icon = icon_path.read_bytes()
    inputs = [arguments.config, icon_path]

    if arguments.ui.is_dir():
        sources, source_folders = page_sources(arguments.ui)
        build_page_if_stale(arguments.ui, dist, sources)
        inputs += sources + source_folders
    page = dist if (dist / "index.html").is_file() else arguments.placeholder
    files = sorted(p for p in page.rglob("*") if p.is_file())
    inputs += files + [p for p in page.rglob("*") if p.is_dir()] + [page]
    if page != dist:
        # The page built later replaces the placeholder: the folder above it changes when dist/ appears.
        inputs.append(dist.parent)

    out = ['// Generated by native/cmake/embed_files.py; do not edit.',
           '#include "config/embedded_files.h"', "", "#include <cstdint>", "", "namespace velmora::config {",
           "namespace {", "",
           f"// page: {page}", ""]
    out.append(byte_array("icon_rgba", icon))
    entries = []
    for index, path in enumerate(files):
        key = "/" + path.relative_to(page).as_posix()
        out.append(f"// {key}")
        out.append(byte_array(f"page_file_{index}", compressed(path, arguments.cache)))
        entries.append(f'        shell::EmbeddedAsset{{"{key}", page_file_{index}}},')
    out += ["} // namespace", "",
            "std::string_view configuration_text() {",
            f"    return {cpp_string(config_text)};",
            "}", "",
            "std::span<const std::uint8_t> default_window_icon_rgba() {",
            "    return icon_rgba;",
            "}", "",
            "shell::EmbeddedAssets embedded_page() {",
            "    return shell::EmbeddedAssets({",
            *entries,
            "    });",
            "}", "",
            "} // namespace velmora::config", ""]
    text = "\n".join(out)

    arguments.output.parent.mkdir(parents=True, exist_ok=True)
    if not arguments.output.is_file() or arguments.output.read_text(encoding="utf-8") != text:
        temporary = arguments.output.with_suffix(".tmp")
        temporary.write_text(text, encoding="utf-8")
        temporary.replace(arguments.output)

    if arguments.stamp is not None:
        write_depfile(arguments.depfile, arguments.stamp, inputs)
        arguments.stamp.touch()


if __name__ == "__main__":
    main()
