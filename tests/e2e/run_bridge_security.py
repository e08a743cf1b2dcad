"""The page bridge as an attacker sees it: a cross-origin frame cannot reach it, and the
page's own world sees nothing of it but window.__SHELL_BRIDGE__."""

from harness import Session, check, main_of


def test(binary):
    with Session(binary, "bridge") as s:
        app = s.launch()
        check(app.wait_for_line(r"loading ", 15) is not None, "started\n" + app.output())
        top = s.reports.wait_for(lambda r: r.get("where") == "top", 30)
        frame = s.reports.wait_for(lambda r: r.get("where") == "frame", 10)
        check(top is not None, "the web app reported\n" + app.output())
        check(frame is not None, "the cross-origin frame reported")

        check(top["bridge"] == "object" and top["bridgeKeys"] == ["invoke"], f"the top page has the bridge: {top}")
        check(top["enumerable"] is False, "the bridge global is not enumerable")
        extra = [g for g in top["extraGlobals"] if g != "__TOVRA_DESKTOP__"]
        check(extra == ["__SHELL_BRIDGE__"], f"the page's world gains nothing else: {top['extraGlobals']}")
        check(not top["messageHandlers"], f"no message handler in the page's world: {top['messageHandlers']}")
        check("not allowed" in top.get("refused", ""), f"a command the page is not granted is refused: {top.get('refused')}")

        check(frame["href"].startswith(s.frame_server.origin), "the frame is of another origin")
        check(frame["bridge"] == "undefined", "the frame has no bridge of its own")
        check(frame["parentBridge"].startswith("blocked"), f"nor can it reach the top's: {frame['parentBridge']}")
        check(frame["parentDocument"].startswith("blocked"), "nor the top document")
        check(not frame["messageHandlers"], f"nor any message handler: {frame['messageHandlers']}")
        check(not any(p.endswith(":answered") for p in frame["posted"]), f"nothing answers it: {frame['posted']}")
        s.screenshot("e2e-bridge")


if __name__ == "__main__":
    main_of(test)
