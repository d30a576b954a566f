#pragma once

#include <simdjson.h>

#include <expected>
#include <string>
#include <string_view>

namespace velmora {

/// The arguments of a call: a JSON text (the page always sends an object), or raw bytes sent instead of JSON.
struct CommandArguments {
    std::string_view text = "{}";
    bool bytes_payload = false;
};

/// Reads the named arguments of one call. The arguments' JSON text is parsed on the first lookup, so commands
/// without arguments never look at it. Every failure is the argument error text the page's promise rejects with.
class ArgumentReader {
public:
    /// Reads `arguments` of the command named `command`; both must outlive the reader.
    ArgumentReader(std::string_view command, const CommandArguments& arguments)
        : m_command(command), m_arguments(arguments) {}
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
    std::string_view m_command;
    const CommandArguments& m_arguments;
    simdjson::dom::parser m_parser;
    bool m_parsed = false;
    simdjson::simdjson_result<simdjson::dom::element> m_root{simdjson::UNINITIALIZED};
};

} // namespace velmora
