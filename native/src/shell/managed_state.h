#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace velmora::shell {

/// The application's managed state: shared values registered once under a name and looked up by name and type.
/// Safe to use from any thread.
class StateRegistry {
public:
    /// Registers `value` under `name`, replacing what was there.
    template <typename T> void manage(std::string name, std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(std::move(name), Entry{std::type_index(typeid(T)), std::move(value)});
    }

    /// The value registered under `name`; null when there is none or it is of another type.
    template <typename T> [[nodiscard]] std::shared_ptr<T> state(std::string_view name) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(name);
        if (found == m_entries.end() || found->second.type != std::type_index(typeid(T))) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second.value);
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_entries;
};

/// The framework's text for a command that needs state nobody registered under `field`.
[[nodiscard]] std::string state_not_managed_text(std::string_view field, std::string_view command);

} // namespace velmora::shell
