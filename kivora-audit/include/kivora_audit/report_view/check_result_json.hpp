#pragma once
// The JSON form of a check result, as the front end receives it: one compact object whose keys keep their
// declared order. The seven line lists are always written (empty lists too) and `producer` always (null
// when there is none); the decision channel and the five detail lists only when the result holds them.
// A line writes `pages` and `regions` only when it carries them, an empty list included.

#include "base/json.hpp"
#include "kivora_audit/report_view/check_result.hpp"

#include <string>

namespace kivora_seal::report_view {

kivora_base::JsonValue result_line_json(const ResultLine& line);
kivora_base::JsonValue check_result_json(const CheckResult& result);

// check_result_json written compactly (no white space between tokens).
std::string write_check_result(const CheckResult& result);

} // namespace kivora_seal::report_view
