/*
 * Shared helpers for the range queries: fetch the cached statement of a query, bind the half-open
 * range's start and end texts to ?1 and ?2, and step a single-row query onto its row.
 */
#include "commands/query_support.h"

namespace velmora {

sqlite::Result<void> bind_range(sqlite::Statement& statement, std::string_view start, std::string_view end) {
    if (auto bound = statement.bind(1, start); !bound) {
        return bound;
    }
    return statement.bind(2, end);
}

sqlite::Result<sqlite::Statement> prepare_range_query(sqlite::Connection& db, std::string_view sql,
                                                      std::string_view start, std::string_view end) {
    auto statement = db.prepare_cached(sql);
    if (!statement) {
        return statement;
    }
    // A bind failure returns only the error, not the statement; start is bound first, so a failure
    // there leaves ?2 as it was.
    if (auto bound = bind_range(*statement, start, end); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return statement;
}

sqlite::Result<void> step_single_row(sqlite::Statement& statement) {
    auto has_row = statement.step();
    if (!has_row) {
        return std::unexpected(std::move(has_row.error()));
    }
    if (!*has_row) {
        return std::unexpected(sqlite::no_rows_error());
    }
    return {};
}

} // namespace velmora
