/*
 * Turns the application configuration JSON and a raw icon into a shell::AppContext, checking the
 * shape of each entry as it goes. Small readers fetch a text, a flag, a positive number or a list
 * of texts at a JSON pointer and turn a mismatch into a message that names the pointer.
 * window_from and capability_from build on these readers for each window and capability entry.
 * build_app_context reads the top-level identity and build entries, then the windows, the optional
 * content policy, the bundle icons, the icon and the capabilities, and returns the first error it
 * meets.
 */
#include "config/app_config.h"

#include "config/embedded_files.h"
#include "json/json_text.h"

#include <simdjson.h>

namespace velmora {
namespace {

using simdjson::dom::element;
using Fail = std::unexpected<std::string>;

// Side of the default window icon in pixels; the icon must hold 16 × 16 pixels of four bytes each,
// 1024 bytes in all.
constexpr std::uint32_t icon_side = 16;

// A missing member fails just as a member of another type does, because the error from at_pointer
// carries through get.
std::expected<std::string, std::string> text_at(element object, std::string_view pointer) {
    std::string_view value;
    if (object.at_pointer(pointer).get(value) != simdjson::SUCCESS) {
        return Fail("configuration: `" + std::string(pointer) + "` is not a text");
    }
    return std::string(value);
}

std::expected<bool, std::string> flag_at(element object, std::string_view pointer) {
    bool value = false;
    if (object.at_pointer(pointer).get(value) != simdjson::SUCCESS) {
        return Fail("configuration: `" + std::string(pointer) + "` is not true or false");
    }
    return value;
}

std::expected<double, std::string> number_at(element object, std::string_view pointer) {
    double value = 0;
    // !(value > 0) turns away zero, negatives and NaN alike.
    if (object.at_pointer(pointer).get(value) != simdjson::SUCCESS || !(value > 0)) {
        return Fail("configuration: `" + std::string(pointer) + "` is not a positive number");
    }
    return value;
}

std::expected<std::vector<std::string>, std::string> texts_at(element object, std::string_view pointer) {
    simdjson::dom::array array;
    if (object.at_pointer(pointer).get(array) != simdjson::SUCCESS) {
        return Fail("configuration: `" + std::string(pointer) + "` is not a list");
    }
    std::vector<std::string> texts;
    for (element item : array) {
        std::string_view value;
        // One item that is not a text fails the whole list; an empty list is accepted and gives no
        // texts.
        if (item.get(value) != simdjson::SUCCESS) {
            return Fail("configuration: `" + std::string(pointer) + "` holds something else than texts");
        }
        texts.emplace_back(value);
    }
    return texts;
}

/// A window label must be usable as a window pattern: letters, digits, '-', '/', ':' and '_'.
bool valid_label(std::string_view label) {
    if (label.empty()) {
        return false;
    }
    // E.g. "main" passes and "main window" fails at the space; an empty label has already failed
    // above.
    for (const char c : label) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '/' || c == ':' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

/// The development address: plain http on the local machine, with a port.
bool valid_dev_url(std::string_view url) {
    constexpr std::string_view prefix = "http://localhost:";
    if (!url.starts_with(prefix) || url.size() == prefix.size()) {
        return false;
    }
    for (const char c : url.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::expected<shell::WindowConfig, std::string> window_from(element window) {
    // All three texts are read before any is checked, and the error given is the first failing one
    // in the order label, url, title; the sizes and flags follow the same pattern.
    auto label = text_at(window, "/label");
    auto url = text_at(window, "/url");
    auto title = text_at(window, "/title");
    if (!label || !url || !title) {
        return Fail(!label ? label.error() : !url ? url.error() : title.error());
    }
    auto width = number_at(window, "/width");
    auto height = number_at(window, "/height");
    if (!width || !height) {
        return Fail(!width ? width.error() : height.error());
    }
    auto resizable = flag_at(window, "/resizable");
    auto visible = flag_at(window, "/visible");
    auto decorations = flag_at(window, "/decorations");
    if (!resizable || !visible || !decorations) {
        return Fail(!resizable ? resizable.error() : !visible ? visible.error() : decorations.error());
    }
    // The label is checked only after every type check, so a mistyped member is reported ahead of
    // a bad label.
    if (!valid_label(*label)) {
        return Fail("configuration: window label `" + *label + "` is not a valid window pattern");
    }
    return shell::WindowConfig{std::move(*label), std::move(*url), std::move(*title), *width,
                               *height,           *resizable,      *visible,          *decorations};
}

std::expected<shell::Capability, std::string> capability_from(element entry) {
    shell::Capability capability;
    auto identifier = text_at(entry, "/identifier");
    if (!identifier) {
        return Fail(identifier.error());
    }
    auto windows = texts_at(entry, "/windows");
    if (!windows) {
        return Fail(windows.error());
    }
    simdjson::dom::object groups;
    // The command table maps each group name to a list of command names.
    if (entry.at_pointer("/commands").get(groups) != simdjson::SUCCESS) {
        return Fail("configuration: capability `" + *identifier + "` has no command table");
    }
    for (auto [group, names] : groups) {
        simdjson::dom::array list;
        if (names.get(list) != simdjson::SUCCESS) {
            return Fail("configuration: command group `" + std::string(group) + "` is not a list");
        }
        for (element name : list) {
            std::string_view text;
            if (name.get(text) != simdjson::SUCCESS) {
                return Fail("configuration: command group `" + std::string(group) + "` holds a non-text");
            }
            // Each name is stored as plugin:group|name; e.g. group "core" with name "ping" gives
            // "plugin:core|ping".
            capability.commands.insert("plugin:" + std::string(group) + "|" + std::string(text));
        }
    }
    capability.identifier = std::move(*identifier);
    capability.windows = std::move(*windows);
    return capability;
}

} // namespace

// Uses the configuration text and window icon generated into the program.
std::expected<shell::AppContext, std::string> build_app_context(shell::EmbeddedAssets assets) {
    return build_app_context(config::configuration_text(), config::default_window_icon_rgba(), std::move(assets));
}

std::expected<shell::AppContext, std::string> build_app_context(std::string_view configuration,
                                                                std::span<const std::uint8_t> icon_rgba,
                                                                shell::EmbeddedAssets assets) {
    simdjson::dom::parser parser;
    element root;
    if (json::parse_json_text(parser, configuration).get(root) != simdjson::SUCCESS) {
        return Fail("configuration: not a JSON document");
    }
    shell::AppContext context;

    auto product = text_at(root, "/productName");
    auto version_text = text_at(root, "/version");
    auto identifier = text_at(root, "/identifier");
    // Read only to check the file's shape: the package's name, authors and description and the page's build
    // folder describe the build and its packages, not the running program.
    auto package_name = text_at(root, "/package/name");
    auto authors = text_at(root, "/package/authors");
    auto description = text_at(root, "/package/description");
    auto dist = text_at(root, "/build/frontendDist");
    auto dev_url = text_at(root, "/build/devUrl");
    // Checked in the order read, so the first missing or mistyped entry is the one reported,
    // before the version or address is examined.
    for (const auto* entry :
         {&product, &version_text, &identifier, &package_name, &authors, &description, &dist, &dev_url}) {
        if (!*entry) {
            return Fail(entry->error());
        }
    }
    auto version = shell::SemanticVersion::parse(*version_text);
    if (!version) {
        return Fail("configuration: " + version.error());
    }
    if (!valid_dev_url(*dev_url)) {
        return Fail("configuration: malformed development address `" + *dev_url + "`");
    }
    // The package pairs the product name with the parsed version.
    context.package = {*product, *version};
    context.identifier = std::move(*identifier);
    context.dev_url = std::move(*dev_url);

    simdjson::dom::array windows;
    if (root.at_pointer("/app/windows").get(windows) != simdjson::SUCCESS) {
        return Fail("configuration: `/app/windows` is not a list");
    }
    // Windows are converted in order; an empty list is accepted and leaves context.windows empty.
    for (element window : windows) {
        auto config = window_from(window);
        if (!config) {
            return Fail(config.error());
        }
        context.windows.push_back(std::move(*config));
    }

    element csp;
    // An absent or null policy leaves context.csp at its default; only a present, non-null value
    // must be a text.
    if (root.at_pointer("/app/security/csp").get(csp) == simdjson::SUCCESS && !csp.is_null()) {
        std::string_view policy;
        if (csp.get(policy) != simdjson::SUCCESS) {
            return Fail("configuration: `/app/security/csp` is neither null nor a text");
        }
        context.csp = std::string(policy);
    }

    auto icons = texts_at(root, "/bundle/icon");
    if (!icons) {
        return Fail(icons.error());
    }
    context.bundle_icons = std::move(*icons);

    // The product is taken in std::size_t, so 1024 bytes are expected; e.g. a 32 × 32 RGBA icon of
    // 4096 bytes fails.
    if (icon_rgba.size() != std::size_t{icon_side} * icon_side * 4) {
        return Fail("configuration: the default window icon is not 16 x 16 RGBA pixels");
    }
    // The bytes are copied into the context, so the span need not outlive it.
    context.default_window_icon = shell::RgbaIcon{{icon_rgba.begin(), icon_rgba.end()}, icon_side, icon_side};

    simdjson::dom::array capabilities;
    if (root.at_pointer("/capabilities").get(capabilities) != simdjson::SUCCESS) {
        return Fail("configuration: `/capabilities` is not a list");
    }
    for (element entry : capabilities) {
        auto capability = capability_from(entry);
        if (!capability) {
            return Fail(capability.error());
        }
        context.capabilities.push_back(std::move(*capability));
    }

    // The assets are moved in last, once every check has passed.
    context.assets = std::move(assets);
    return context;
}

} // namespace velmora
