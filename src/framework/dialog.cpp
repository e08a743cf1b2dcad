#include "framework/dialog.h"

namespace fw {

std::string_view dialog_page_script()
{
    // alert() and confirm() would block the page behind a dialog the app never asked for.
    // They go to the bridge instead, whose access check refuses the command for every page;
    // confirm() answers false at once, as a dismissed dialog would.
    static constexpr std::string_view SCRIPT = R"JS((function () {
  function ask(kind, message) {
    try {
      var bridge = window.__SHELL_BRIDGE__;
      if (bridge && typeof bridge.invoke === 'function') {
        var p = bridge.invoke('plugin:dialog|message', { kind: kind, message: String(message) });
        if (p && typeof p.catch === 'function') p.catch(function () {});
      }
    } catch (e) {}
  }
  window.alert = function (message) { ask('info', message); };
  window.confirm = function (message) { ask('confirm', message); return false; };
})();
)JS";
    return SCRIPT;
}

} // namespace fw
