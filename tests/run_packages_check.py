#!/usr/bin/python3
"""Checks that `scripts/install-deps --run` installs everything configuring
and building need: configures the tree without tests (CMake's trace on),
takes every find_package and pkg_check_modules call of the tree's own CMake
files, finds the file that answers it (the package's CMake config file or
.pc file, through the find module's own pkg-config check where CMake has
one), the Debian package that ships that file (dpkg -S), and fails, naming
it, when that package is neither in run_packages nor pulled in by one of
them (apt-cache depends --recurse). Needs no network: it reads the
installed packages and the local package lists.

    run_packages_check.py [--cmake CMAKE] [SOURCE]"""

import json
import os
import re
import subprocess
import sys
import tempfile

FIND_CALLS = ("find_package", "pkg_check_modules", "pkg_search_module")
# Keywords of pkg_check_modules; the other arguments (after the prefix) are
# modules, possibly with a version constraint.
PKG_KEYWORDS = {"REQUIRED", "QUIET", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH", "IMPORTED_TARGET", "GLOBAL"}


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def run_packages(source):
    """The run_packages array of scripts/install-deps, read by bash."""
    script = os.path.join(source, "scripts", "install-deps")
    with open(script, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^run_packages=\(.*?^\)", text, re.S | re.M)
    if not m:
        sys.exit("%s: no run_packages=( ... )" % script)
    out = run(["/bin/bash", "-c", m.group(0) + '\nprintf "%s\\n" "${run_packages[@]}"'])
    return [p for p in out.stdout.split() if p]


def closure(packages):
    """Every package the given ones pull in, with them (Depends and
    Pre-Depends, recursively; a virtual package with its providers)."""
    out = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
               "--no-breaks", "--no-replaces", "--no-enhances"] + packages)
    if out.returncode != 0:
        sys.exit("apt-cache depends failed: %s" % out.stderr)
    names = set(packages)
    for line in out.stdout.splitlines():
        line = line.strip()
        if ":" in line:
            line = line.split(":", 1)[1].strip()
        names.add(line.strip("<>"))
    return names


def owner(path):
    """The Debian package that ships path, or None."""
    for candidate in (path, os.path.realpath(path)):
        out = run(["dpkg", "-S", candidate])
        if out.returncode == 0:
            # "libfoo-dev:amd64: /usr/lib/..."; several owners are listed
            # comma-separated.
            owners = out.stdout.splitlines()[0].rsplit(": ", 1)[0]
            return owners.split(",")[0].strip().split(":")[0]
    return None


def configure(cmake, source, build):
    trace = os.path.join(build, "trace.json")
    out = run([cmake, "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
               "-DTOLLARY_BUILD_TESTS=OFF", "--trace-expand", "--trace-format=json-v1",
               "--trace-redirect=" + trace])
    if out.returncode != 0:
        sys.exit("configuring failed:\n%s%s" % (out.stdout[-3000:], out.stderr[-3000:]))
    calls = []
    with open(trace, encoding="utf-8") as f:
        for line in f:
            e = json.loads(line)
            if e.get("cmd", "").lower() in FIND_CALLS:
                calls.append((e["cmd"].lower(), e["args"], e["file"], e["line"]))
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"([^#/][^:=]*):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                cache[m.group(1)] = m.group(2)
    return calls, cache


def pc_modules(args):
    """The modules a pkg_check_modules call asks for."""
    return [re.split(r"[<>=]", a)[0] for a in args[1:] if a and a not in PKG_KEYWORDS]


def needed_files(calls, cache, source):
    """(file answering a need, what needs it) for every call of the tree's
    own CMake files, following config files into the packages they find."""
    source = os.path.realpath(source) + "/"
    out = []
    seen = set()
    # Calls made from a file at or below these folders are needs too: the
    # tree's own files, then each config folder a need resolves to.
    folders = [source]
    done_folders = set()
    while folders:
        folder = folders.pop()
        if folder in done_folders:
            continue
        done_folders.add(folder)
        for cmd, args, file, line in calls:
            if not os.path.realpath(file).startswith(folder):
                continue
            where = "%s:%d" % (os.path.relpath(file, source) if file.startswith(source) else file, line)
            key = (cmd, args[0] if cmd == "find_package" else tuple(pc_modules(args)))
            if key in seen:
                continue
            seen.add(key)
            if cmd != "find_package":
                for module in pc_modules(args):
                    pc = run(["pkg-config", "--path", module])
                    if pc.returncode == 0:
                        out.append((pc.stdout.strip(), "pkg-config module %s (%s)" % (module, where)))
                    elif "QUIET" not in args:
                        out.append((None, "pkg-config module %s (%s)" % (module, where)))
                continue
            name = args[0]
            what = "find_package(%s) (%s)" % (name, where)
            config_dir = cache.get(name + "_DIR", "")
            if config_dir and not config_dir.endswith("NOTFOUND"):
                configs = [f for f in os.listdir(config_dir)
                           if f.lower() in (name.lower() + "config.cmake", name.lower() + "-config.cmake")]
                out.append((os.path.join(config_dir, configs[0]) if configs else None, what))
                folders.append(os.path.realpath(config_dir) + "/")
                continue
            # A find module of CMake's: the module itself, and what it asks
            # pkg-config for; PkgConfig's is the program.
            module = os.path.join(cache.get("CMAKE_ROOT", ""), "Modules", "Find%s.cmake" % name)
            if not os.path.exists(module):
                out.append((None, what))
                continue
            out.append((module, what))
            for c, a, f, _ in calls:
                if c != "find_package" and os.path.realpath(f) == os.path.realpath(module):
                    for m in pc_modules(a):
                        pc = run(["pkg-config", "--path", m])
                        if pc.returncode == 0:
                            out.append((pc.stdout.strip(), "%s through pkg-config module %s" % (what, m)))
            if name == "PkgConfig" and cache.get("PKG_CONFIG_EXECUTABLE"):
                out.append((cache["PKG_CONFIG_EXECUTABLE"], what))
    return out


def main():
    argv = sys.argv[1:]
    cmake = "cmake"
    if argv[:1] == ["--cmake"]:
        cmake, argv = argv[1], argv[2:]
    source = os.path.abspath(argv[0] if argv else os.path.join(os.path.dirname(__file__), ".."))
    packages = run_packages(source)
    covered = closure(packages)
    with tempfile.TemporaryDirectory(prefix="run-packages-") as build:
        calls, cache = configure(cmake, source, build)
    needs = needed_files(calls, cache, source)
    if not needs:
        sys.exit("no find_package or pkg_check_modules call found: is the trace read right?")
    missing = {}
    for path, what in dict.fromkeys(needs):
        package = owner(path) if path else None
        if package is None:
            missing.setdefault("(no Debian package ships %s)" % (path or "it"), []).append(what)
        elif package not in covered:
            missing.setdefault(package, []).append(what)
        else:
            print("%-28s %s" % (package, what))
    for package, whats in sorted(missing.items()):
        print("MISSING %s: needed by %s; add it to run_packages in scripts/install-deps"
              % (package, "; ".join(whats)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
