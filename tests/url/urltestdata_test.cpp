// Runs every case of the web-platform-tests URL parsing suite (tests/data/url/urltestdata.json).
#include "url/parser.h"
#include "url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Reads the whole file as one string. Returns null when the file cannot be opened; with exceptions
// turned off, malformed JSON yields a discarded value. Neither is an array, so the test's array
// assertion catches both.
nlohmann::json load_cases()
{
    std::ifstream in(TOVRA_SOURCE_DIR "/tests/data/url/urltestdata.json", std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

url::ParseResult parse_case(const std::string& input, const nlohmann::json& base)
{
    // A JSON null base means the case has no base URL. Otherwise the base must be a JSON string,
    // or get<std::string>() throws.
    if (base.is_null())
        return url::Url::parse(input);
    return url::Url::parse(input, base.get<std::string>());
}

// Appends one line per mismatch to report; returns true when the case passes.
bool run_case(const nlohmann::json& expected, std::ostream& report)
{
    const std::string input = expected.at("input").get<std::string>();
    const nlohmann::json& base = expected.at("base");
    // Both input and base are dumped as JSON, so control characters and quotes in the report stay
    // escaped and readable.
    const std::string where = nlohmann::json(input).dump() + " against " + base.dump();
    auto result = parse_case(input, base);

    // A case without a "failure" key is one that must parse successfully.
    if (expected.value("failure", false)) {
        bool ok = true;
        if (result.ok()) {
            report << where << ": parsed as " << result->href() << ", expected failure\n";
            ok = false;
        }
        return ok;
    }

    if (!result.ok()) {
        report << where << ": failed (" << result.error() << "), expected "
               << expected.at("href").get<std::string>() << "\n";
        return false;
    }
    const url::Url& u = *result;
    bool ok = true;
    // Captures ok by reference, so every mismatched field is reported instead of stopping at the
    // first. at() throws if the case lacks the key.
    auto check = [&](const char* key, const std::string& actual) {
        const std::string want = expected.at(key).get<std::string>();
        if (actual != want) {
            report << where << ": " << key << " is " << nlohmann::json(actual).dump() << ", expected "
                   << nlohmann::json(want).dump() << "\n";
            ok = false;
        }
    };
    check("href", u.href());
    check("protocol", u.protocol());
    check("username", u.username());
    check("password", u.password());
    check("host", u.host());
    check("hostname", u.hostname());
    check("port", u.port());
    check("pathname", u.pathname());
    check("search", u.search());
    check("hash", u.hash());
    // The "origin" and "searchParams" keys appear only in some cases, so they are checked only
    // when present.
    if (expected.contains("origin"))
        check("origin", u.origin().serialize());
    if (expected.contains("searchParams"))
        check("searchParams", url::form_urlencode(url::form_urldecode(u.query().value_or(""))));

    // The shortcut for plain http(s) URLs is not taken for granted: the full parser agrees.
    if (base.is_null()) {
        auto full = url::Parser::basic_parse_full(input, nullptr);
        if (!full.ok() || full->href() != u.href()) {
            report << where << ": the full parser gives " << (full.ok() ? full->href() : full.error())
                   << "\n";
            ok = false;
        }
    }

    // The serialisation is a fixed point: parsing it again gives the same URL.
    auto reparsed = url::Url::parse(u.href());
    // The reparse uses no base, so an href that still depends on its base fails here.
    if (!reparsed.ok() || reparsed->href() != u.href()) {
        report << where << ": href " << u.href() << " does not parse back to itself\n";
        ok = false;
    }
    return ok;
}

TEST(UrlTestData, EveryCasePasses)
{
    const nlohmann::json cases = load_cases();
    ASSERT_TRUE(cases.is_array()) << "cannot read tests/data/url/urltestdata.json";

    int passed = 0;
    int failed = 0;
    std::ostringstream report;
    for (const auto& entry : cases) {
        // Entries that are not objects, such as comment strings in the data, are skipped.
        if (!entry.is_object())
            continue; // comments
        if (run_case(entry, report))
            ++passed;
        else
            ++failed;
    }
    std::cout << "urltestdata: " << passed << " passed, " << failed << " failed" << std::endl;
    // Guards against a truncated or nearly empty data file passing with zero failures.
    EXPECT_GT(passed, 800);
    EXPECT_EQ(failed, 0) << report.str();
}

} // namespace
