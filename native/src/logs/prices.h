#pragma once

#include <string>
#include <string_view>

namespace velmora {

/// Prices of one model in US dollars per million tokens. A one-hour cache write costs twice `input`.
struct ModelPrices {
    double input = 0.0;
    double output = 0.0;
    /// A five-minute cache write.
    double cache_write = 0.0;
    double cache_read = 0.0;

    friend bool operator==(const ModelPrices&, const ModelPrices&) = default;
};

/// Prices of the first price-table row whose text occurs in the Unicode lower-cased `model`; the default (Sonnet)
/// prices when none does. `model` must be valid UTF-8.
[[nodiscard]] ModelPrices model_prices(std::string_view model);

/// `model_prices` remembering the last name it was asked for, so a run of lines of one model lower-cases the name
/// once. Not thread-safe: one per parser.
class ModelPriceCache {
public:
    [[nodiscard]] ModelPrices lookup(std::string_view model);

private:
    std::string m_model;
    ModelPrices m_prices = model_prices({});
};

} // namespace velmora
