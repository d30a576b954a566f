#pragma once

#include "json/json_writer.h"
#include "platform/fs.h"

#include <filesystem>
#include <string>

namespace velmora::test {

/// The answer text of a record, written by its `write_json` overload.
template <typename Record> std::string json_of(const Record& record) {
    json::Writer out;
    write_json(out, record);
    return out.take();
}

/// `path` as the one-element JSON array of its text, as `get_scan_dirs` answers it.
inline std::string json_path_list(const std::filesystem::path& path) {
    json::Writer out;
    out.begin_array();
    out.value(platform::path_text(path));
    out.end_array();
    return out.take();
}

} // namespace velmora::test
