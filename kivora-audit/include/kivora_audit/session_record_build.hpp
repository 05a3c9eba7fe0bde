#pragma once
// Building the session record of a release report from the report's JSON value (built, not yet carrying
// `session`) and the three operation times the pipeline took: t1 for `redact` and `verify_regions`, t2 for
// `inspect` and `detector_rescan`, t3 for `build_report`. Values taken from the report are copied as they
// stand (null when absent), so that a reader can compare them with the report again.

#include "base/json.hpp"

#include <expected>
#include <string>

namespace kivora_seal::session_record {

// The record as a JSON value ({"finalisation": ..., "operations": [...]}, members in ascending byte
// order), or one of: "only a release report records a session", "built report has no " + check id,
// "built status: " + the reader's message, "built report has no entries".
std::expected<kivora_base::JsonValue, std::string> build_session_record(const kivora_base::JsonValue& report,
                                                                        const std::string& t1,
                                                                        const std::string& t2,
                                                                        const std::string& t3);

} // namespace kivora_seal::session_record
