"""Scroll bars in the page: classic ones where nothing draws with a GPU (overlay scroll bars
fade out in software at a real CPU cost), and whatever the user chose otherwise."""

import os

from harness import Session, check, main_of


def render_node():
    """Whether a render node of a real GPU driver is there (vgem draws nothing)."""
    try:
        nodes = [n for n in os.listdir("/dev/dri") if n.startswith("renderD")]
    except OSError:
        return False
    for node in nodes:
        driver = os.path.realpath(f"/sys/class/drm/{node}/device/driver")
        if os.access(f"/dev/dri/{node}", os.R_OK | os.W_OK) and os.path.basename(driver) != "vgem":
            return True
    return False


def test(binary):
    with Session(binary, "scrollbars", substitutions={"PROBES": "scrollbars"}) as s:
        s.env.pop("GTK_OVERLAY_SCROLLING", None)
        seen = set()

        def gutter_of(env, what):
            app = s.launch(env=env)
            r = s.reports.wait_for(lambda r: r.get("where") == "scrollbars" and id(r) not in seen, 30)
            check(r is not None, f"{what}: the page reports its scroll bars\n" + app.output())
            seen.add(id(r))
            app.stop()
            return r["gutter"]

        if not render_node():
            gutter = gutter_of({}, "no GPU")
            check(gutter > 0, f"without a GPU the page gets classic scroll bars (gutter {gutter})")

        gutter = gutter_of({"GTK_OVERLAY_SCROLLING": "1"}, "overlay asked for in the environment")
        check(gutter == 0, f"GTK_OVERLAY_SCROLLING=1 keeps overlay scroll bars (gutter {gutter})")

        settings = os.path.join(s.env["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w", encoding="utf-8") as f:
            f.write("[Settings]\ngtk-overlay-scrolling=true\n")
        gutter = gutter_of({}, "overlay asked for in the GTK settings")
        check(gutter == 0, f"gtk-overlay-scrolling=true in settings.ini keeps overlay scroll bars (gutter {gutter})")


if __name__ == "__main__":
    main_of(test)
