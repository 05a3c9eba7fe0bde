#include "probe_seal.hpp"
#include "probe_io.hpp"

#include "base/json_writer.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/pdf_sealer.hpp"
#include "kivora_seal/seal_v2/tail.hpp"
#include "kivora_verify/seal_verify.hpp"

#include <iostream>
#include <span>
#include <string>

namespace {

namespace sv2 = kivora_seal::seal_v2;
using kivora_base::json_quote;

int refuse(const std::string& text) {
    std::cout << "{\"error\":" << json_quote(text) << "}\n";
    return 0;
}

std::string optional_text(const std::optional<std::string>& text) {
    return text ? json_quote(*text) : std::string("null");
}

std::string text_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i > 0 ? "," : "") + json_quote(texts[i]);
    return out + "]";
}

std::string v2_json(const sv2::SealV2Report& report) {
    std::string legs = "[";
    for (std::size_t i = 0; i < report.legs.size(); ++i) {
        legs += (i > 0 ? "," : "") + std::string("{\"algorithm\":") +
                std::to_string(report.legs[i].algorithm) +
                ",\"status\":" + json_quote(std::string(sv2::leg_status_name(report.legs[i].status))) + "}";
    }
    legs += "]";
    return "{\"kind\":\"v2\",\"verdict\":" + json_quote(std::string(sv2::seal_v2_state_name(report.state))) +
           ",\"message\":" + optional_text(report.message) + ",\"legs\":" + legs +
           ",\"notes\":" + text_list(report.notes) + ",\"fingerprint\":" + optional_text(report.fingerprint) +
           ",\"fingerprint_hex\":" + optional_text(report.fingerprint_hex) +
           ",\"report_binding_hex\":" + optional_text(report.report_binding_hex) +
           ",\"has_excluded_range\":" + (report.has_excluded_range ? "true" : "false") + "}";
}

std::string outcome_json(const sv2::SealOutcome& outcome) {
    if (std::holds_alternative<sv2::NoSeal>(outcome))
        return "{\"kind\":\"none\",\"verdict\":\"NoSeal\",\"legs\":[],\"notes\":[]}";
    if (const auto* v1 = std::get_if<sv2::V1Seal>(&outcome)) {
        if (!v1->report) return "{\"kind\":\"v1\",\"verdict\":\"Unreadable\",\"legs\":[],\"notes\":[]}";
        return "{\"kind\":\"v1\",\"verdict\":" + json_quote(v1->report->valid ? "Valid" : "Invalid") +
               ",\"legs\":[],\"notes\":[],\"public_key_hex\":" + json_quote(v1->report->public_key_hex) +
               ",\"fingerprint\":" + json_quote(v1->report->fingerprint) + "}";
    }
    if (const auto* unknown = std::get_if<sv2::UnknownVersion>(&outcome))
        return "{\"kind\":\"unknown_version\",\"verdict\":\"UnknownVersion\",\"version\":" +
               json_quote(unknown->version) + ",\"legs\":[],\"notes\":[]}";
    return v2_json(std::get<sv2::V2Seal>(outcome).report);
}

} // namespace

int probe_seal(const char* in_path, const char* out_path) {
    const auto read = read_probe_file(in_path);
    if (!read) return refuse(std::string("cannot read ") + in_path);
    auto keys = sv2::one_time_seal_keys();
    if (!keys) return refuse(keys.error());
    const sv2::SealFileVerifier verifier = [](std::span<const std::uint8_t> file) {
        return kivora_verify::verify_sealed_file(file);
    };
    const std::span pdf(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());
    auto sealed = sv2::embed_report_and_seal({pdf, *keys, std::nullopt}, verifier);
    if (!sealed) return refuse(sv2::mint_error_debug(sealed.error()));
    const auto tail = sv2::parse_seal_v2_tail(*sealed);
    if (!tail) return refuse("the sealed file has no seal tail line");
    if (!write_new_file(out_path, *sealed)) return refuse(std::string("cannot write ") + out_path);
    std::cout << "{\"sealed\":" << sealed->size() << ",\"region_offset\":" << tail->region_offset
              << ",\"fingerprint\":" << json_quote(sv2::format_seal_key_fingerprint(*keys)) << "}\n";
    return 0;
}

int probe_seal_verify(const char* path) {
    const auto read = read_probe_file(path);
    if (!read) return refuse(std::string("cannot read ") + path);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());
    std::cout << outcome_json(kivora_verify::verify_sealed_file(bytes)) << "\n";
    return 0;
}
