// Opening the app when the user logs in. The facility is provided by the backend
// (`app->facility<fw::LoginItems>()`). Any thread; each call does file or service I/O.
#pragma once

#include "framework/result.h"

#include <memory>
#include <string>

namespace fw {

// The login item of one application.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0; // register
    virtual Result<void> disable() = 0; // unregister
};

class LoginItems {
public:
    virtual ~LoginItems() = default;
    // The login item of the running application, shown to the user under `name`.
    // Fails when the system has no place for login items.
    virtual Result<std::shared_ptr<LoginItem>> main_app(const std::string& name) = 0;
};

} // namespace fw
