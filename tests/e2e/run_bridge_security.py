"""The page bridge as an attacker sees it: a cross-origin frame cannot reach it, and the
page's own world sees nothing of it but window.__SHELL_BRIDGE__. Nor can a page open a dialog:
alert() and confirm() come straight back and the dialog command is refused. Arguments nested
100,000 deep are refused with an answer, and the shell goes on.

document.open() removes every event listener of the document, the bridge's own among them, and
a call made while it is open finds nothing listening: still, every call settles. One sent just
before gets its answer, one made before the document is written again is refused at once, and
one after that is answered, judged as the document it came from; the page's world still sees
nothing of the bridge but window.__SHELL_BRIDGE__, the same object as before."""

import re

from harness import Session, check, main_of, outputs_on_failure, wait_until
from page_origin import STEER_JS, SteeredOrigin


def attacks(binary):
    with Session(binary, "bridge", substitutions={"PROBES": "dialogs,deep"}) as s:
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

        # Dialogs: a call that blocked would leave its report missing.
        check(s.reports.wait_for(lambda r: r.get("where") == "dialogs-start", 10) is not None, "the dialog checks ran")
        dialogs = s.reports.wait_for(lambda r: r.get("where") == "dialogs", 10)
        check(dialogs is not None, "alert() and confirm() on the page returned")
        check(not dialogs["alertNative"] and not dialogs["confirmNative"], f"the page's alert/confirm are the app's: {dialogs}")
        check(dialogs["alertValue"] == "undefined" and dialogs["confirmValue"] is False, f"alert gives nothing, confirm false: {dialogs}")
        check(max(dialogs["alertMs"], dialogs["confirmMs"]) < 1000, f"both at once: {dialogs}")
        check(dialogs["direct"] == "Command plugin:dialog|message not allowed by ACL",
              f"the dialog command itself is refused: {dialogs['direct']}")
        inner = s.reports.wait_for(lambda r: r.get("where") == "dialogs-frame", 10)
        check(inner is not None, "a frame's own alert/confirm/prompt returned too")
        check((inner["alertValue"], inner["confirmValue"], inner["promptValue"]) == ("undefined", False, None),
              f"answered as dismissed: {inner}")
        check(s.reports.wait_for(lambda r: r.get("where") == "dialogs-after", 10) is not None,
              "the app answered a later call")
        tree = s.tree()
        root = re.search(r"Root window id: (0x[0-9a-f]+)", tree)
        check(root is not None, "the X server names its root window")
        shown = (s.x("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "") or "").split()
        shown = [w for w in shown if int(w) != int(root.group(1), 16)]
        names = [(s.x("xdotool", "getwindowname", w) or "").strip() for w in shown]
        check(names == ["Tovra"], f"no window but the app's own is on screen: {names}" + ("" if names == ["Tovra"] else "\n" + tree))

        deep = s.reports.wait_for(lambda r: r.get("where") == "deep", 60)
        check(deep is not None, "the deeply nested calls came back\n" + app.output())
        refusal = "invalid message: nested too deeply"
        for call, answer in deep["answers"].items():
            # From some 10,000 levels on, the page's own JSON.stringify may give up first.
            deep_for_js = int(call.split(":")[1]) >= 10000
            allowed = (refusal, "Maximum call stack size exceeded.") if deep_for_js else (refusal,)
            check(answer in allowed, f"{call} is refused: {answer}")
        check(deep["after"] == "resolved", f"the bridge answers afterwards: {deep['after']}")
        check(app.alive(), "the shell is still running\n" + app.output())
        s.screenshot("e2e-bridge")


# On "reopen", twice over: a call, document.open(), a call, a round trip to the server (time for
# the first answer to come back while nothing listens), the document written again, two calls.
# Each call's outcome is reported as it settles.
REOPEN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Reopen</title></head><body><script>
(function () {
  "use strict";
  const bridge = window.__SHELL_BRIDGE__;
  const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
  const globals = () => Object.getOwnPropertyNames(window).filter((n) => n.startsWith("__")).sort();
  const call = (name, command) => bridge.invoke(command, {}).then(
    (v) => report({ call: name, outcome: v === null ? "null" : "value " + JSON.stringify(v) }),
    (e) => report({ call: name, outcome: "error " + String(e) }));
  const commands = {
    reopen: async () => {
      const before = globals();
      for (const round of [1, 2]) {
        call("sent before open " + round, "shell_page");
        document.open();
        call("made while open " + round, "shell_page");
        await fetch("/api/version");
        document.write("<p>written again</p>");
        document.close();
        call("made after " + round, "shell_page");
        call("refused after " + round, "update_apply");
      }
      const handlers = window.webkit && window.webkit.messageHandlers;
      await report({ world: { same: window.__SHELL_BRIDGE__ === bridge, globals: globals(), before: before,
        handlers: handlers ? Object.keys(handlers) : [] } });
      return true;
    },
  };
  __STEER__
  steer(commands);
})();
</script></body></html>
""".replace("__STEER__", STEER_JS)


def every_call_settles_after_document_open(binary):
    with Session(binary, "bridge-reopen") as s, SteeredOrigin(REOPEN_PAGE) as origin, outputs_on_failure(s):
        app = s.launch(url=origin.url)
        check(app.wait_for_line(r"page loaded: " + re.escape(origin.url + "/") + "$", 20) is not None,
              "the page of the origin loads")
        world = origin.tell("reopen", "world")
        check(world is not None, "the page wrote itself again twice")
        check(world["same"] and world["globals"] == world["before"] and not world["handlers"],
              f"the page's world sees the same bridge and nothing more of it: {world}")
        expected = {}
        for n in (1, 2):
            expected.update({
                f"sent before open {n}": "null",
                f"made while open {n}":
                    "error the page bridge is not listening until the document is written after document.open()",
                f"made after {n}": "null",
                f"refused after {n}": "error Command update_apply not allowed by ACL",
            })
        got = {}
        def settled():
            got.update({r["call"]: r["outcome"] for r in origin.reports.all() if "call" in r})
            return len(got) == len(expected)
        wait_until(settled, 10)
        check(got == expected, f"every call settled as it should: {got}")


def test(binary):
    attacks(binary)
    every_call_settles_after_document_open(binary)


if __name__ == "__main__":
    main_of(test)
