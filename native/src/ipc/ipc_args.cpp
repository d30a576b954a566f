/*
 * Reads the named arguments of one IPC call. `value` refuses a bytes payload, parses the JSON text
 * once into the reader's own parser and looks up the last member with the key. `string` and
 * `boolean` build on `value` and turn a type mismatch into the same "invalid args" message through
 * `error_text`. The parsed root stays in the reader, so every later lookup reuses it.
 */
#include "ipc/ipc_args.h"

#include "ipc/json_reader_text.h"

namespace velmora {

std::string ArgumentReader::error_text(std::string_view key, std::string_view message) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += m_command;
    text += "`: ";
    text += message;
    return text;
}

std::expected<simdjson::dom::element, std::string> ArgumentReader::value(std::string_view key) {
    const CommandArguments& arguments = m_arguments;
    // A bytes payload is refused on every lookup, before any parsing is tried.
    if (arguments.bytes_payload) {
        return std::unexpected(error_text(key, "command " + std::string(m_command) + " expected a value for key " +
                                                   std::string(key) + " but the IPC call used a bytes payload"));
    }
    // `m_parsed` is set even when parsing fails, so a bad text is parsed only once and every later
    // lookup reports the key as missing.
    if (!m_parsed) {
        m_root = parse_json_arguments(m_parser, arguments.text);
        m_parsed = true;
    }
    // Arguments that are no object (or no JSON at all) hold no member: the key counts as missing.
    simdjson::dom::object object;
    if (m_root.error() == simdjson::SUCCESS && m_root.value_unsafe().get_object().get(object) == simdjson::SUCCESS) {
        // Repeated keys resolve to their last occurrence.
        auto member = last_member(object, key);
        if (member.error() == simdjson::SUCCESS) {
            return member.value_unsafe();
        }
    }
    return std::unexpected(
        error_text(key, "command " + std::string(m_command) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> ArgumentReader::string(std::string_view key) {
    auto member = value(key);
    if (!member) {
        return std::unexpected(std::move(member.error()));
    }
    std::string_view text;
    // For example, {"name": 5} read as a string gives "invalid args `name` for command `c`:
    // invalid type: integer `5`, expected a string".
    if (member->get_string().get(text) != simdjson::SUCCESS) {
        return std::unexpected(error_text(key, invalid_type_text(*member, "a string")));
    }
    return std::string(text);
}

std::expected<bool, std::string> ArgumentReader::boolean(std::string_view key) {
    auto member = value(key);
    if (!member) {
        return std::unexpected(std::move(member.error()));
    }
    bool flag = false;
    if (member->get_bool().get(flag) != simdjson::SUCCESS) {
        return std::unexpected(error_text(key, invalid_type_text(*member, "a boolean")));
    }
    return flag;
}

} // namespace velmora
