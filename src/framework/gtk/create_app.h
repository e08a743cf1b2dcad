// The GTK backend's entry, for main to choose it. Free of GTK headers: the program's own
// code includes it without seeing the platform libraries.
#pragma once

#include "framework/app.h"

namespace fw::gtk {

// Builds the app on GTK 3 and WebKitGTK with the facilities the spec names. Fails on an
// invalid application identifier or a facility that cannot be installed.
Result<AppHandle> create_app(AppSpec, Context);

} // namespace fw::gtk
