"""Only src/framework/gtk/ may include the platform libraries' headers. libsodium is no platform,
but the signature check is the framework's own business: only src/framework/ may use it."""

import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FORBIDDEN = re.compile(
    r'^\s*#\s*include\s*[<"]('
    r"gtk/|gdk/|gdk-pixbuf/|glib|gio/|gobject/|webkit2?/|webkitgtk|jsc/|JavaScriptCore/|libsoup/|"
    r"libnotify/|libdbusmenu|dbusmenu|curl/"
    r")"
)
SODIUM = re.compile(r'^\s*#\s*include\s*[<"]sodium')
ALLOWED = os.path.join("src", "framework", "gtk") + os.sep
FRAMEWORK = os.path.join("src", "framework") + os.sep

bad = []
for base in ("src",):
    for dirpath, _, files in os.walk(os.path.join(ROOT, base)):
        rel_dir = os.path.relpath(dirpath, ROOT) + os.sep
        if rel_dir.startswith(ALLOWED):
            continue
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if FORBIDDEN.match(line) or (SODIUM.match(line) and not rel_dir.startswith(FRAMEWORK)):
                        bad.append(f"{os.path.relpath(path, ROOT)}:{number}: {line.strip()}")
for line in bad:
    print(line)
if bad:
    print(f"{len(bad)} platform include(s) outside src/framework/gtk/", file=sys.stderr)
    sys.exit(1)
print("ok: platform headers only in src/framework/gtk/")
