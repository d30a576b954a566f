#pragma once

#include "framework/ipc_call.h"

#include <simdjson.h>

#include <expected>
#include <string>
#include <string_view>

namespace velmora {

/// Reads the named arguments of one call. The arguments' JSON text is parsed on the first lookup, so commands
/// without arguments never look at it. Every failure is the argument error text the page's promise rejects with.
class ArgumentReader {
public:
    explicit ArgumentReader(const framework::Call& call) : m_call(call) {}
    ArgumentReader(const ArgumentReader&) = delete;
    ArgumentReader& operator=(const ArgumentReader&) = delete;

    /// The member `key` of the arguments object, whatever its type. Valid until the reader is destroyed.
    [[nodiscard]] std::expected<simdjson::dom::element, std::string> value(std::string_view key);
    /// The member `key`, which must be a JSON string.
    [[nodiscard]] std::expected<std::string, std::string> string(std::string_view key);
    /// The member `key`, which must be true or false.
    [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key);

    /// "invalid args `{key}` for command `{command}`: {message}".
    [[nodiscard]] std::string error_text(std::string_view key, std::string_view message) const;

private:
    const framework::Call& m_call;
    simdjson::dom::parser m_parser;
    bool m_parsed = false;
    simdjson::simdjson_result<simdjson::dom::element> m_root{simdjson::UNINITIALIZED};
};

} // namespace velmora
