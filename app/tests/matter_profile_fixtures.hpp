#pragma once
// Shared pieces of the matter-profile tests: a valid profile to vary, and the Python reference script
// (fingerprints and lowercase mappings written from the rules, not from our code).

#include "base/json_writer.hpp"
#include "kivora_lib/matter_profiles/profile_record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kivora_test {

inline constexpr const char* kProfileId = "3f2a9c1e-7b4d-4e8f-9a01-23456789abcd";
inline constexpr const char* kOtherProfileId = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";
inline constexpr const char* kProfileSalt =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

inline kivora_lib::matter_profiles::Term profile_term(std::string text,
                                                      std::vector<std::string> aliases = {}) {
    kivora_lib::matter_profiles::Term t;
    t.text = std::move(text);
    t.aliases = std::move(aliases);
    return t;
}

// A valid profile with two terms (one with aliases, a label and a code) and one exclusion.
inline kivora_lib::matter_profiles::MatterProfile sample_profile(std::string id = kProfileId) {
    kivora_lib::matter_profiles::MatterProfile p;
    p.id = std::move(id);
    p.name = "Acme v. Example";
    p.salt = kProfileSalt;
    auto acme = profile_term("Acme Corp", {"ACME", "Acme Corporation"});
    acme.label = "Client";
    acme.code = "b6";
    p.terms.push_back(acme);
    auto number = profile_term("\\b\\d{3}-\\d{4}\\b");
    number.regex = true;
    number.case_sensitive = true;
    p.terms.push_back(number);
    p.exclusions = {"Acme Corp press release"};
    p.created_at = "2024-02-29T12:00:00Z";
    p.updated_at = "2024-03-01T08:30:00.5Z";
    return p;
}

// One request to the reference script: {"op": op, name: value}.
inline kivora_base::JsonValue oracle_request(const char* op, const char* name, kivora_base::JsonValue value) {
    kivora_base::JsonValue r = kivora_base::JsonValue::object();
    r.add_member("op", op);
    r.add_member(name, std::move(value));
    return r;
}

// Runs the reference script on one JSON request per line; answers one line per request, or nothing when
// python3 cannot run here.
inline std::optional<std::vector<std::string>>
run_profile_oracle(const std::filesystem::path& work, const std::vector<kivora_base::JsonValue>& requests) {
    const std::filesystem::path input = work / "oracle-input.jsonl";
    {
        std::ofstream out(input, std::ios::binary);
        for (const auto& request : requests)
            out << kivora_base::write_json_compact(request) << '\n';
    }
    const std::string script = std::string(KIVORA_SOURCE_DIR) + "/app/tests/matter_profile_oracle.py";
    const std::string command = "python3 '" + script + "' < '" + input.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    if (lines.size() != requests.size()) return std::nullopt;
    return lines;
}

} // namespace kivora_test
