#!/usr/bin/env python3
"""Fails when an app source includes a header of a library above its own.

The libraries point down only: client <- ui <- features <- app, and
client <- terminal <- features. Tests and test support may include anything.
"""
import os
import re
import sys

ALLOWED = {
    "client": {"client"},
    "ui": {"client", "ui"},
    "terminal": {"client", "terminal"},
    "features": {"client", "ui", "terminal", "features"},
    "app": {"client", "ui", "terminal", "features", "app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(root):
    bad = []
    for layer in ALLOWED:
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs[:] = [d for d in dirs if d != "tests"]
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    top = header.split("/")[0]
                    if top in ALLOWED and top not in ALLOWED[layer]:
                        bad.append(f"{os.path.relpath(path, root)} includes {header}")
                    elif "/" not in header and not os.path.exists(os.path.join(folder, header)):
                        # Every app header is named by its path from the root.
                        if os.path.exists(os.path.join(root, header)) or header.endswith(".h") and any(
                            os.path.exists(os.path.join(root, l, header)) for l in ALLOWED
                        ):
                            bad.append(f"{os.path.relpath(path, root)} includes {header} without its path")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
