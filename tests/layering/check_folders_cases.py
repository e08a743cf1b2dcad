"""check_folders.py over small source trees: the includes it lets through and those it refuses,
relative ones among them. Exit status 0 when every case came out as expected."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_folders.py")

# Every tree has these headers; a case adds one file of src/ with one include line.
HEADERS = ["config/product.h", "framework/app.h", "framework/gtk/gtk_private.h", "shell/shell.h"]

# (what, the including file, its include line, whether the check passes)
CASES = [
    ("a lower floor, named from src/", "config/context.cpp", '#include "framework/app.h"', True),
    ("the floor's own header", "shell/policy.cpp", '#include "shell/shell.h"', True),
    ("a system header", "framework/app.cpp", "#include <string>", True),
    ("a header of the build, not of src/", "config/context.cpp", '#include "tovra_version.h"', True),
    ("a higher floor", "framework/app.cpp", '#include "config/product.h"', False),
    ("a higher floor, relative", "framework/app.cpp", '#include "../config/product.h"', False),
    ("a higher floor, relative, in angle brackets", "framework/app.cpp", "#include <../config/product.h>", False),
    ("a lower floor, relative", "config/context.cpp", '#include "../framework/app.h"', False),
    ("the floor's own header, relative", "shell/policy.cpp", '#include "./shell.h"', False),
    ("the floor's own header, found beside the file", "shell/policy.cpp", '#include "shell.h"', False),
    ("a backend's header, found beside the file", "framework/app.cpp", '#include "gtk/gtk_private.h"', False),
]


def run_case(including, line):
    with tempfile.TemporaryDirectory() as root:
        for header in HEADERS:
            path = os.path.join(root, "src", header)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        path = os.path.join(root, "src", including)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(line + "\n")
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode == 0, done.stdout.strip()


def main():
    failed = 0
    for what, including, line, passes in CASES:
        ok, out = run_case(including, line)
        good = ok == passes
        failed += not good
        print(f"{'ok  ' if good else 'FAIL'} {what}: {line} in src/{including} "
              f"{'passes' if ok else 'is refused'}" + ("" if good else f"\n     {out}"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
