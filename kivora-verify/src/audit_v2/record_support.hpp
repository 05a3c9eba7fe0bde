#pragma once
// Shared pieces of the audit record readers.

#include "base/json_record.hpp"

#include <expected>

namespace kivora_verify::audit_v2 {

// Records are objects only: the sequence form serde would also take is refused.
inline kivora_base::RecordOptions
record_options(kivora_base::UnknownMembers unknown = kivora_base::UnknownMembers::refuse) {
    return {unknown, false};
}

// The record read, or the reader's first fault.
template <class T>
std::expected<T, kivora_base::JsonError> finish_record(const kivora_base::RecordReader& r, T value) {
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return value;
}

} // namespace kivora_verify::audit_v2
