// Opener facility: hands a URL to the system's default handler for its scheme (the web
// browser for http and https, the mail program for mailto, ...).
#pragma once

#include "framework/result.h"

#include <string>

namespace fw {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens the URL (its full serialisation) with the default handler; no particular
    // application. Thread-safe: callable from any thread, the main thread included.
    // Fails when no handler is known or it could not be started; the text says why.
    virtual Result<void> open_url(const std::string& url) = 0;
};

} // namespace fw
