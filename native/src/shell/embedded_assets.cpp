/*
 * Looks up embedded page files by key, decompresses their Brotli content and picks a media type
 * from a key's extension.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velmora::shell {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

struct MediaType {
    std::string_view extension;
    std::string_view type;
};

// Matched as case-sensitive suffixes; no extension here is a suffix of another, so the order does
// not change the result.
constexpr std::array media_types{
    MediaType{".html", "text/html; charset=utf-8"},
    MediaType{".js", "text/javascript; charset=utf-8"},
    MediaType{".mjs", "text/javascript; charset=utf-8"},
    MediaType{".css", "text/css; charset=utf-8"},
    MediaType{".json", "application/json"},
    MediaType{".svg", "image/svg+xml"},
    MediaType{".png", "image/png"},
    MediaType{".ico", "image/x-icon"},
    MediaType{".woff2", "font/woff2"},
    MediaType{".woff", "font/woff"},
    MediaType{".txt", "text/plain; charset=utf-8"},
};

} // namespace

// A linear search that returns the first asset with an equal key.
const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
    const auto found = std::ranges::find(m_assets, key, &EmbeddedAsset::key);
    return found == m_assets.end() ? nullptr : &*found;
}

// A lookup or decompression error is returned as text, with the key included so the failing file
// can be named.
std::expected<std::string, std::string> EmbeddedAssets::load(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    if (asset == nullptr) {
        return std::unexpected("no embedded page file " + std::string(key));
    }
    auto content = brotli_decompress(asset->brotli);
    if (!content) {
        return std::unexpected(std::string(key) + ": " + content.error());
    }
    return content;
}

// Decompresses in 64 KiB rounds, appending what each round produced; since the whole input is
// given at once, a request for more input means the stream ended early.
std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::unexpected(std::string("cannot create a Brotli decoder"));
    }
    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appends before checking the result, so output from the last round before success is
        // kept.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS: return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return std::unexpected(std::string("truncated Brotli stream"));
        case BROTLI_DECODER_RESULT_ERROR:
            return std::unexpected(std::string("damaged Brotli stream: ") +
                                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

// The media type of the first extension that `key` ends with, e.g. "assets/app.js" gives
// text/javascript; keys with no listed extension get application/octet-stream.
std::string_view media_type_for(std::string_view key) {
    for (const MediaType& entry : media_types) {
        if (key.ends_with(entry.extension)) {
            return entry.type;
        }
    }
    return "application/octet-stream";
}

} // namespace velmora::shell
