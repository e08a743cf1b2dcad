// URL parsing over inputs like the ones the shell handles: absolute https URLs with paths and
// queries, and relative references against a page URL. Each benchmark reports the time per URL.
#include "url/parser.h"
#include "url/url.h"

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

namespace {

const std::vector<std::string_view> ABSOLUTE_URLS = {
    "https://app.tovra.com/",
    "https://app.tovra.com/chat/8f14e45fceea167a5a36dedd4bea2543?thread=42#message-7",
    "https://app.tovra.com/spaces/team-alpha/chat/1234567890/messages?before=2026-01-02T03:04:05Z&limit=50",
    "https://www.example.com/path/to/some/resource.html?query=value&other=1&third=%E2%9C%93",
    "https://download.tovra.com/desktop/linux/0.12.5/tovra-desktop-0.12.5-x86_64.tar.br",
    "https://user:secret@api.example.org:8443/v2/items/42?fields=id,name,created&sort=-created",
    "http://localhost:5173/index.html?to=%2Fchat%2F42",
    "http://127.0.0.1:8080/auth/magic-link/verify?token=abcdef0123456789abcdef0123456789",
    "https://cdn.example.net/assets/app.3f9a2b.js",
    "https://docs.example.com/guide/getting-started/#installation",
    "HTTPS://App.Tovra.COM:443/Chat/../Settings/./Profile",
    "https://search.example.com/search?q=url+parser+whatwg&lang=en&page=2",
};

const std::vector<std::string_view> RELATIVE_URLS = {
    "../other/page?y=2",
    "/api/version",
    "?q=1",
    "#frag",
    "img/logo.png",
    "//cdn.example.com/lib.js",
    "/chat/42?thread=7#m",
    "./settings/profile",
    "../../../../up/too/far",
    "https://other.example.com/absolute",
};

void run(benchmark::State& state, const std::vector<std::string_view>& inputs, const url::Url* base,
    bool serialise)
{
    for (auto _ : state) {
        for (auto input : inputs) {
            auto result = url::Url::parse(input, base);
            benchmark::DoNotOptimize(result);
            if (serialise && result.ok()) {
                auto href = result->href();
                benchmark::DoNotOptimize(href);
            }
        }
    }
    const auto urls = static_cast<double>(inputs.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
    // Seconds per URL, printed with an SI prefix ("250n" is 250 ns).
    state.counters["time_per_url"] = benchmark::Counter(
        urls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseAbsolute(benchmark::State& state)
{
    run(state, ABSOLUTE_URLS, nullptr, false);
}

// The same inputs through the full state machine only: what the plain http(s) shortcut saves.
void BM_ParseAbsoluteFullParser(benchmark::State& state)
{
    for (auto _ : state) {
        for (auto input : ABSOLUTE_URLS) {
            auto result = url::Parser::basic_parse_full(input, nullptr);
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["time_per_url"] = benchmark::Counter(static_cast<double>(ABSOLUTE_URLS.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_ParseAbsoluteAndHref(benchmark::State& state)
{
    run(state, ABSOLUTE_URLS, nullptr, true);
}

void BM_ParseRelative(benchmark::State& state)
{
    static const url::Url base = *url::Url::parse("https://app.tovra.com/spaces/team-alpha/chat/123?x=1#top");
    run(state, RELATIVE_URLS, &base, false);
}

void BM_Origin(benchmark::State& state)
{
    std::vector<url::Url> urls;
    for (auto input : ABSOLUTE_URLS)
        urls.push_back(*url::Url::parse(input));
    for (auto _ : state) {
        for (const auto& u : urls) {
            auto origin = u.origin().serialize();
            benchmark::DoNotOptimize(origin);
        }
    }
    state.counters["time_per_url"] = benchmark::Counter(static_cast<double>(urls.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ParseAbsolute);
BENCHMARK(BM_ParseAbsoluteFullParser);
BENCHMARK(BM_ParseAbsoluteAndHref);
BENCHMARK(BM_ParseRelative);
BENCHMARK(BM_Origin);

BENCHMARK_MAIN();
