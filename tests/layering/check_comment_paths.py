"""Every source file a comment of src/ names exists: a comment that points a reader to a header
or a source file must not outlive its move. A path is taken from src/ ("shell/ui_state.h"),
from the repository ("src/..."), or from the commenting file's own folder ("gtk/bridge.cpp" in
src/framework/)."""

import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SRC = os.path.join(ROOT, "src")
COMMENT = re.compile(r"//(.*)")
PATH = re.compile(r"(?<![\w./<>-])((?:[\w.-]+/)+[\w-]+\.(?:h|cpp))\b")


def main():
    bad = []
    for dirpath, _, files in os.walk(SRC):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    comment = COMMENT.search(line)
                    if not comment:
                        continue
                    for named in PATH.findall(comment.group(1)):
                        if not any(os.path.isfile(os.path.join(base, named)) for base in (ROOT, SRC, dirpath)):
                            bad.append(f"{os.path.relpath(path, ROOT)}:{number}: names {named}, which does not exist")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} comment(s) name a file that is not there", file=sys.stderr)
        return 1
    print("ok: the files comments name exist")
    return 0


if __name__ == "__main__":
    sys.exit(main())
