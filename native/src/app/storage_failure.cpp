#include "app/storage_failure.h"

namespace velmora {

std::string storage_failure_text(std::string_view reason) {
    // SQLite's text for a full disk (or a file that reached its size limit).
    if (reason == "database or disk is full") {
        return "stockage impossible : disque plein";
    }
    return "stockage impossible : " + std::string(reason);
}

bool follow_storage_failure(DbState::Guard& guard, const std::function<void(std::string_view line)>& write_error_line) {
    const std::optional<std::string> reason = guard.stored_log_files().unstored_reason();
    std::optional<std::string>& said = guard.storage_failure();
    if (reason.has_value() == said.has_value()) {
        return false;
    }
    if (!reason) {
        said.reset();
        return true;
    }
    said = storage_failure_text(*reason);
    if (write_error_line) {
        write_error_line(*said + "\n");
    }
    return true;
}

bool reopen_replaced_store(DbState::Guard& guard, const std::function<void(std::string_view line)>& write_error_line) {
    const auto reopened = guard.reopen_if_replaced();
    if (!reopened || !*reopened) {
        return false; // a store that cannot be opened again shows as imports that cannot store
    }
    if (write_error_line) {
        write_error_line("store deleted or replaced while open: opened again at " + guard.path() + "\n");
    }
    return true;
}

} // namespace velmora
