"""The part of a private desktop that the machine must not leak into: the data dirs and the bus.

A test run sees the system's shared data (icons, themes, GSettings schemas, MIME types) but none
of the desktop entries or D-Bus services installed on the machine, so an installed copy of the
app, or any other program's activatable service, can't answer in a test's place:

- XDG_DATA_DIRS is one folder of the test's own, holding a link to every entry of /usr/share
  except "applications" and "dbus-1";
- the session bus reads its configuration from the test's folder, and its one service folder is
  the test's own ("<share>/dbus-1/services", empty until the test puts a service there).

    python3 private_desktop.py prepare DIR    # makes DIR/share and DIR/session-bus.conf
    env = prepare(dir)                         # the same from Python; the variables to set
"""

import os
import sys

SYSTEM_SHARE = "/usr/share"
HIDDEN = {"applications", "dbus-1"}


def bus_config(*service_dirs):
    """A session bus that starts services from service_dirs alone."""
    services = "".join(f"  <servicedir>{d}</servicedir>\n" for d in service_dirs)
    return f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
{services}  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def prepare(base):
    """Makes the test's data dirs and bus configuration under base; returns the environment
    they need (XDG_DATA_DIRS) and the bus configuration's path (under the key BUS_CONFIG)."""
    share = os.path.join(base, "share")
    services = os.path.join(share, "dbus-1", "services")
    os.makedirs(services, exist_ok=True)
    for name in os.listdir(SYSTEM_SHARE):
        link = os.path.join(share, name)
        if name not in HIDDEN and not os.path.lexists(link):
            os.symlink(os.path.join(SYSTEM_SHARE, name), link)
    config = os.path.join(base, "session-bus.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(bus_config(services))
    return {"XDG_DATA_DIRS": share, "BUS_CONFIG": config}


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "prepare":
        sys.exit(f"usage: {sys.argv[0]} prepare DIR")
    prepare(sys.argv[2])
