/*
 * Reads the proxy for a request from the environment and compares ASCII prefixes case-blind.
 * proxy_from_environment tries the scheme's own variable first and falls back to the catch-all
 * one. It reads the bypass list separately. In every lookup, an unset or empty variable counts as
 * absent.
 */
#include "web_service/https_get.h"

#include "platform/env.h"

#include <initializer_list>
#include <optional>

namespace velmora::web_service {
namespace {

/// The first of `names` set to non-empty text in the environment.
std::optional<std::string> first_env(std::initializer_list<const char*> names) {
    // Names are tried in the order given, so the upper-case spelling wins when both are set; an
    // empty value falls through to the next name.
    for (const char* name : names) {
        auto variable = platform::read_env(name);
        if (variable.state == platform::EnvState::text && !variable.text.empty()) {
            return std::move(variable.text);
        }
    }
    return std::nullopt;
}

} // namespace

bool ascii_iequals_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

ProxySettings proxy_from_environment(std::string_view url) {
    ProxySettings settings;
    std::optional<std::string> proxy;
    if (ascii_iequals_prefix(url, "https:")) {
        proxy = first_env({"HTTPS_PROXY", "https_proxy"});
    } else if (ascii_iequals_prefix(url, "http:")) {
        proxy = first_env({"HTTP_PROXY", "http_proxy"});
    }
    // A URL of any other scheme, or one whose scheme variable is unset or empty, falls back to
    // ALL_PROXY.
    if (!proxy) {
        proxy = first_env({"ALL_PROXY", "all_proxy"});
    }
    settings.proxy = proxy.value_or("");
    settings.no_proxy = first_env({"NO_PROXY", "no_proxy"}).value_or("");
    return settings;
}

} // namespace velmora::web_service
