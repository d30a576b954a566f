#include "store/stored_log_files.h"

namespace velmora {

bool StoredLogFiles::holds(const std::filesystem::path& file, const platform::FileStamp& stamp) const {
    const auto found = m_stamps.find(file.native());
    return found != m_stamps.end() && found->second == stamp;
}

void StoredLogFiles::remember(const std::filesystem::path& file, const platform::FileStamp& stamp) {
    m_stamps.insert_or_assign(file.native(), stamp);
}

void StoredLogFiles::forget(const std::filesystem::path& file) {
    m_stamps.erase(file.native());
}

} // namespace velmora
