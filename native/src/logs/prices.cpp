/*
 * Maps a model name to per-million-token prices by case-insensitive substring match against an
 * ordered table, falling back to default prices. ModelPriceCache wraps model_prices and recomputes
 * only when the name changes.
 */
#include "logs/prices.h"

#include "text/unicode.h"

#include <array>

namespace velmora {
namespace {

struct PriceRow {
    std::string_view name_part;
    ModelPrices prices;
};

// Order matters: the first row whose text occurs in the name decides ("claude-opus-4-1" before "claude-opus-4").
constexpr std::array<PriceRow, 11> price_table{{
    {"fable", {10.0, 50.0, 12.5, 1.0}},
    {"mythos", {10.0, 50.0, 12.5, 1.0}},
    {"claude-opus-4-1", {15.0, 75.0, 18.75, 1.5}},
    {"claude-3-opus", {15.0, 75.0, 18.75, 1.5}},
    {"claude-3-haiku", {0.25, 1.25, 0.31, 0.03}},
    {"claude-haiku-3-5", {0.8, 4.0, 1.0, 0.08}},
    {"claude-3-5-sonnet", {3.0, 15.0, 3.75, 0.3}},
    {"claude-3-7-sonnet", {3.0, 15.0, 3.75, 0.3}},
    {"claude-opus-4", {5.0, 25.0, 6.25, 0.5}},
    {"claude-sonnet-4", {3.0, 15.0, 3.75, 0.3}},
    {"claude-haiku-4", {1.0, 5.0, 1.25, 0.1}},
}};

constexpr ModelPrices default_prices{3.0, 15.0, 3.75, 0.3};

} // namespace

ModelPrices model_prices(std::string_view model) {
    const std::string lower = text::to_lower(model);
    // Rows are tried in order and the first match returns, so an earlier row shadows any later
    // one.
    for (const PriceRow& row : price_table) {
        if (lower.find(row.name_part) != std::string::npos) {
            return row.prices;
        }
    }
    return default_prices;
}

ModelPrices ModelPriceCache::lookup(std::string_view model) {
    // The cache starts with the empty name's prices, so an empty model hits it consistently.
    if (model != m_model) {
        m_prices = model_prices(model);
        m_model.assign(model);
    }
    return m_prices;
}

} // namespace velmora
