"""scripts/run as a new user runs it on a machine without a display or a session bus: the
shell starts against the demo origin under its own X server and bus, a screenshot is kept,
and when it ends nothing it started is left running or holding its output open.

    run_script_run.py <build dir without the test key>
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROOT, Failure, check, main_of, seconds  # noqa: E402


def ours(marker):
    """The processes whose environment holds marker (our private runtime directory)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def test(build):
    tmp = tempfile.mkdtemp(prefix="tovra-script-run-")
    runtime = os.path.join(tmp, "run")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "DBUS_", "XDG_", "TOVRA_", "WAYLAND"))}
    env.update({"XDG_RUNTIME_DIR": runtime, "HOME": os.path.join(tmp, "home"), "TOVRA_BUILD_DIR": build,
                "RUN_SECONDS": "1"})
    os.makedirs(env["HOME"])
    screenshot = os.path.join(build, "artifacts", "run.png")
    if os.path.exists(screenshot):
        os.unlink(screenshot)
    try:
        # communicate() returns only once every holder of the output pipe has closed it.
        proc = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace", start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=seconds(180))
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            raise Failure("scripts/run did not end, or something it started kept its output open\n" + out)
        check(proc.returncode == 0, f"scripts/run ends with status 0 ({proc.returncode})\n{out}")
        check("page loaded: http://127.0.0.1:" in out, "the shell loaded the demo origin")
        check(os.path.isfile(screenshot) and os.path.getsize(screenshot) > 0, "the screenshot is kept")
        left = ours(runtime)
        names = []
        for pid in left:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    names.append(f.read().replace(b"\0", b" ").decode(errors="replace").strip())
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        check(not left, f"nothing it started is left running {names}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main_of(test)
