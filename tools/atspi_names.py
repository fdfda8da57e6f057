#!/usr/bin/python3
"""Developer check: through the accessibility bus (AT-SPI), every slider,
list, text field, progress bar, drop-down and number box of the window has a
name that a screen reader can announce.

Run under a display and a session bus, with the program's build folder:

    xvfb-run -a dbus-run-session -- /usr/bin/python3 tools/atspi_names.py build/bin ar

It copies the program into a temporary folder (so that its settings file,
kept beside it, starts in the given language), starts it with Qt's
accessibility bridge on, walks its accessible tree and lists every control
of those kinds with its name. Exit status 1 when one has no name.
Needs at-spi2-core and python3-pyatspi (scripts/deps.sh installs them).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

KINDS = {
    pyatspi.ROLE_SLIDER: "slider",
    pyatspi.ROLE_LIST: "list",
    pyatspi.ROLE_LIST_BOX: "list",
    pyatspi.ROLE_TEXT: "text field",
    pyatspi.ROLE_ENTRY: "text field",
    pyatspi.ROLE_PASSWORD_TEXT: "text field",
    pyatspi.ROLE_PROGRESS_BAR: "progress bar",
    pyatspi.ROLE_COMBO_BOX: "drop-down",
    pyatspi.ROLE_SPIN_BUTTON: "number box",
}


def walk(node, found, depth=0):
    if node is None or depth > 60:
        return
    role = node.getRole()
    if role in KINDS:
        parent = node.parent
        # The edit line inside a number box or drop-down speaks through it.
        inner = parent is not None and parent.getRole() in (pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_COMBO_BOX)
        if not inner:
            name = node.name or ""
            if role == pyatspi.ROLE_COMBO_BOX:
                # A drop-down's name is its value; what it is for comes from
                # the label that names it (Orca reads both).
                for relation in node.getRelationSet():
                    if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
                        name = relation.getTarget(0).name + ": " + name
            found.append((KINDS[role], name))
    for i in range(node.childCount):
        try:
            walk(node.getChildAtIndex(i), found, depth + 1)
        except Exception:
            pass


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    lang = sys.argv[2] if len(sys.argv) > 2 else "ar"
    theme = sys.argv[3] if len(sys.argv) > 3 else "dark"

    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    time.sleep(1.5)
    folder = tempfile.mkdtemp(prefix="tovalin-atspi-")
    try:
        shutil.copy2(os.path.join(bin_dir, "tovalin"), folder)
        shutil.copytree(os.path.join(bin_dir, "assets"), os.path.join(folder, "assets"))
        os.makedirs(os.path.join(folder, "data"))
        with open(os.path.join(folder, "data", "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"language": lang, "theme": theme}, f)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        app = subprocess.Popen([os.path.join(folder, "tovalin")], env=env)
        try:
            found = []
            for _ in range(120):
                time.sleep(0.5)
                desktop = pyatspi.Registry.getDesktop(0)
                apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
                ours = [a for a in apps if a is not None and a.name.lower() == "tovalin"]
                if ours:
                    found = []
                    walk(ours[0], found)
                    if found:
                        break
            unnamed = [kind for kind, name in found if not name.strip()]
            for kind, name in found:
                print(f"{kind:13} {name!r}")
            print(f"{len(found)} controls, {len(unnamed)} without a name")
            return 1 if unnamed or not found else 0
        finally:
            app.terminate()
            app.wait(10)
    finally:
        bus.terminate()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
