#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

/// One page file built into the program, Brotli-compressed, under its path from the page folder's root
/// ("/index.html").
struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
};

/// The page files built into the program, looked up by key.
class EmbeddedAssets {
public:
    EmbeddedAssets() = default;
    explicit EmbeddedAssets(std::vector<EmbeddedAsset> assets) : m_assets(std::move(assets)) {}

    /// The asset stored under `key`, or null.
    [[nodiscard]] const EmbeddedAsset* find(std::string_view key) const;
    /// The decompressed content of the asset under `key`; an error when there is none or it does not decode.
    [[nodiscard]] std::expected<std::string, std::string> load(std::string_view key) const;
    [[nodiscard]] const std::vector<EmbeddedAsset>& all() const { return m_assets; }

private:
    std::vector<EmbeddedAsset> m_assets;
};

/// The bytes of a complete Brotli stream; an error for a damaged or truncated one.
[[nodiscard]] std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

/// The media type a page file is served with, from the extension of its key.
[[nodiscard]] std::string_view media_type_for(std::string_view key);

} // namespace velmora::shell
