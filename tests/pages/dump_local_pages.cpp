// Writes the local pages exactly as the framework serves them (body, MIME type and policy
// header) into a folder, for the page tests' WebKit runner.
#include "config/context.h"
#include "framework/local_pages.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dump_local_pages OUT_DIR\n");
        return 64;
    }
    std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    auto ctx = tovra::build_context(tovra::LocalAssets()).value();
    auto write = [](const std::filesystem::path& p, const std::string& text) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
        return bool(f);
    };
    for (auto& [path, stored] : ctx.assets->iter()) {
        auto r = fw::serve_local(ctx, path);
        auto file = out / path.substr(1);
        if (r.status != 200 || !write(file, r.body) || !write(file.string() + ".mime", r.mime)) {
            std::fprintf(stderr, "dump_local_pages: %s failed\n", path.c_str());
            return 1;
        }
        std::filesystem::remove(file.string() + ".csp");
        if (!r.csp.empty() && !write(file.string() + ".csp", r.csp))
            return 1;
    }
    return 0;
}
