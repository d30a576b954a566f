/*
 * Writes and reads whole test files as raw bytes, with no newline translation; the writer first
 * makes any missing parent folders.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::test {

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that failed to open gives no characters, so the result stays empty.
    content << in.rdbuf();
    return content.str();
}

} // namespace velmora::test
