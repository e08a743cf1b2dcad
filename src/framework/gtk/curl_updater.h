// The update facility with libcurl (https only); only the GTK backend and its tests use it.
#pragma once

#include "framework/updater.h"

#include <memory>

namespace fw::gtk {

std::shared_ptr<Updater> make_curl_updater(UpdaterSettings settings);

} // namespace fw::gtk
