#pragma once

#include "json/json_writer.h"

#include <string>

namespace velmora::test {

/// The answer text of a record, written by its `write_json` overload.
template <typename Record> std::string json_of(const Record& record) {
    json::Writer out;
    write_json(out, record);
    return out.take();
}

} // namespace velmora::test
