#!/usr/bin/env python3
"""Checks which layer may include or touch what, from the #include lines and the page modules.

    check_layering.py <repository root>   prints every offending line; exit 1 when there is one
    check_layering.py --self-test          proves on small trees of its own that each rule fires
"""
import os
import re
import sys
import tempfile

CPP_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".in")
# The program's own C++ layers; tests/ and bench/ may reach into any of them.
LAYERS = ("base", "core", "platform", "shell", "src", "ui")
OURS = ("base/", "core/", "platform/", "shell/", "src/", "ui/", "tests/", "bench/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
GTK_HEADER = re.compile(r"^(gtk|gdk|webkit2|jsc)/")
BRIDGE_MODULE = "ui/page/bridge.js"
SHELL_GLOBAL = "__VISTELO__"

# (folder whose files are checked, folders they must not include, why)
FORBIDDEN = [
    ("core/", ("platform/", "shell/", "src/"), "the image core uses base/ only"),
    ("platform/", ("core/", "shell/", "src/"), "platform/ uses base/ only"),
    ("src/", ("shell/gtk/",), "the application sees the shell through its interfaces"),
]


def include_problems(rel, line):
    m = INCLUDE.match(line)
    if not m:
        return []
    quoted, target = m.group(1) == '"', m.group(2)
    problems = []
    if GTK_HEADER.match(target) and not rel.startswith("shell/gtk/"):
        problems.append("GTK, GDK and WebKit headers belong in shell/gtk/")
    if not quoted:
        return problems
    for folder, banned, why in FORBIDDEN:
        if rel.startswith(folder) and target.startswith(banned):
            problems.append(why)
    if rel.startswith("base/") and target.startswith(OURS) and not target.startswith("base/"):
        problems.append("base/ depends on nothing of ours")
    return problems


def module_problems(rel, line):
    if rel != BRIDGE_MODULE and SHELL_GLOBAL in line:
        return ["only " + BRIDGE_MODULE + " touches the shell's global object"]
    return []


def source_files(root):
    for layer in LAYERS:
        top = os.path.join(root, layer)
        for folder, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if d != "node_modules"]
            for name in sorted(files):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def check(root):
    """Every offence as "file:line: why: text", in file order."""
    found = []
    for rel, path in source_files(root):
        if rel.endswith(CPP_SUFFIXES):
            judge = include_problems
        elif rel.startswith("ui/") and rel.endswith((".js", ".mjs")):
            judge = module_problems
        else:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for why in judge(rel, line):
                    found.append(f"{rel}:{number}: {why}: {line.strip()}")
    return found


def self_test():
    """Each case is one small tree; the offending file must be named, and a clean tree passes."""
    clean = {
        "base/result.h": '#include <string>\n#include "base/text.h"\n',
        "core/src/a.cpp": '#include "base/result.h"\n#include "core/src/a.h"\n',
        "platform/trash.cpp": "#include <gio/gio.h>\n#include <gdk-pixbuf/gdk-pixbuf.h>\n",
        "shell/gtk/window.cpp": '#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n#include "src/app.h"\n',
        "src/app.cpp": '#include "shell/window.h"\n#include "core/src/a.h"\n#include "platform/trash.h"\n',
        "ui/page/bridge.js": "const g = globalThis.__VISTELO__;\n",
        "ui/viewer/zoom.js": "import { invoke } from '../page/bridge.js';\n",
    }
    offences = {
        "core/src/b.cpp": '#include "platform/known_folders.h"\n',
        "core/src/c.h": '#include "src/settings.h"\n',
        "core/src/d.cpp": '#  include "shell/window.h"\n',
        "platform/e.cpp": '#include "core/src/result.h"\n',
        "platform/f.h": '#include "src/app.h"\n',
        "src/g.cpp": '#include "shell/gtk/gtk_shell.h"\n',
        "src/h.cpp": "#include <gtk/gtk.h>\n",
        "platform/i.cpp": "#include <gdk/gdkx.h>\n",
        "shell/j.cpp": "#include <webkit2/webkit2.h>\n",
        "core/src/k.cpp": "#include <jsc/jsc.h>\n",
        "base/l.h": '#include "core/src/decoded_image.h"\n',
        "base/m.cpp": '#include "platform/process_runner.h"\n',
        "ui/viewer/n.js": "const s = globalThis.__VISTELO__?.startDrag;\n",
        "ui/bridge.js": "const g = globalThis.__VISTELO__;\n",
    }

    def build(tree, files):
        for rel, text in files.items():
            path = os.path.join(tree, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "clean")
        build(tree, clean)
        if check(tree):
            failures.append("a clean tree was refused: " + "; ".join(check(tree)))
        for n, (rel, text) in enumerate(offences.items()):
            tree = os.path.join(tmp, f"case{n}")
            build(tree, {**clean, rel: text})
            got = check(tree)
            if [g for g in got if not g.startswith(rel + ":1: ")] or len(got) != 1:
                failures.append(f"{rel}: expected one offence on its line 1, got {got}")
    for f in failures:
        print("self-test:", f)
    print(f"self-test: {len(offences)} rules cases, {len(failures)} failed")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip())
        return 2
    found = check(argv[1])
    for line in found:
        print(line)
    print(f"layering: {len(found)} offending lines")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
