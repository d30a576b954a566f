#pragma once

#include "store/sqlite.h"

#include <string_view>

namespace velmora {

/// Binds a range's start text to ?1 and its end text to ?2.
[[nodiscard]] sqlite::Result<void> bind_range(sqlite::Statement& statement, std::string_view start,
                                              std::string_view end);

/// The cached statement of `sql` with a range's start text bound to ?1 and its end text to ?2.
[[nodiscard]] sqlite::Result<sqlite::Statement> prepare_range_query(sqlite::Connection& db, std::string_view sql,
                                                                    std::string_view start, std::string_view end);

/// Steps a single-row query onto its row; "Query returned no rows" when it has none.
[[nodiscard]] sqlite::Result<void> step_single_row(sqlite::Statement& statement);

} // namespace velmora
