// A URL that a test writes out: one that does not parse fails the test, and about:blank
// stands in for it so that the test goes on.
#pragma once

#include "url/url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tovra::testing {

inline url::Url U(std::string_view s)
{
    auto r = url::Url::parse(s);
    EXPECT_TRUE(r.ok()) << s << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(r).value() : *url::Url::parse("about:blank");
}

} // namespace tovra::testing
