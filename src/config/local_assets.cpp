#include "config/local_assets.h"

#include "config/generated_data.h"

#include <algorithm>
#include <brotli/decode.h>
#include <memory>

namespace tovra {

std::optional<std::string> brotli_decode(std::string_view stored)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    std::string out;
    auto next_in = reinterpret_cast<const uint8_t*>(stored.data());
    std::size_t avail_in = stored.size();
    // The pages are a few kilobytes; start at a typical ratio and grow as needed.
    out.resize(std::max<std::size_t>(4096, stored.size() * 4));
    std::size_t produced = 0;
    while (true) {
        auto next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
        std::size_t avail_out = out.size() - produced;
        auto result
            = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Trailing bytes after the stream mean the entry is not one complete stream.
            if (avail_in != 0)
                return std::nullopt;
            out.resize(produced);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            out.resize(out.size() * 2);
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

LocalAssets::LocalAssets()
    : LocalAssets(
        [] {
            std::vector<File> files;
            for (std::size_t i = 0; i < generated::ASSET_FILE_COUNT; ++i)
                files.push_back({ generated::ASSET_FILES[i].path, generated::ASSET_FILES[i].stored });
            return files;
        }(),
        [] {
            std::vector<std::string> hashes;
            for (std::size_t i = 0; i < generated::GLOBAL_SCRIPT_HASH_COUNT; ++i)
                hashes.emplace_back(generated::GLOBAL_SCRIPT_HASHES[i]);
            return hashes;
        }(),
        // Neither page holds an inline script.
        { { "/index.html", {} }, { "/titlebar.html", {} } })
{ }

LocalAssets::LocalAssets(std::vector<File> files, std::vector<std::string> global_hashes,
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes)
    : m_files(std::move(files))
    , m_global_hashes(std::move(global_hashes))
    , m_page_hashes(std::move(page_hashes))
{
    std::sort(m_files.begin(), m_files.end(), [](const File& a, const File& b) { return a.path < b.path; });
}

std::optional<std::string> LocalAssets::get(std::string_view path) const
{
    auto it = std::lower_bound(
        m_files.begin(), m_files.end(), path, [](const File& f, std::string_view p) { return f.path < p; });
    if (it == m_files.end() || it->path != path)
        return std::nullopt;
    return brotli_decode(it->stored);
}

std::vector<std::pair<std::string, std::string_view>> LocalAssets::iter() const
{
    std::vector<std::pair<std::string, std::string_view>> out;
    out.reserve(m_files.size());
    for (const auto& f : m_files)
        out.emplace_back(std::string(f.path), f.stored);
    return out;
}

std::vector<std::string> LocalAssets::csp_hashes(std::string_view path) const
{
    auto out = m_global_hashes;
    if (auto it = m_page_hashes.find(path); it != m_page_hashes.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

} // namespace tovra
