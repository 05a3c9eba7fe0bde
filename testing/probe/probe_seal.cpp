#include "probe_seal.hpp"
#include "probe_io.hpp"

#include "base/json_writer.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "redaction_core/qpdf.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace {

namespace sv2 = kivora_seal::seal_v2;
using kivora_base::json_quote;

int refuse(const std::string& text) {
    std::cout << "{\"error\":" << json_quote(text) << "}\n";
    return 0;
}

// A private folder for qpdf's input, removed on every exit.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivora-probe-seal-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The PDF with the placeholder embedded as kivora-seal.env, its stream data written unfiltered.
std::expected<std::vector<std::uint8_t>, std::string> embed_placeholder(const char* in_path) {
    TempFolder folder;
    if (folder.path.empty()) return std::unexpected("cannot create a temporary folder");
    const auto placeholder_path = folder.path / std::string(kivora_verify::kSealAttachmentName);
    if (!write_new_file(placeholder_path.c_str(), sv2::make_seal_placeholder()))
        return std::unexpected("cannot write the placeholder");
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    const std::vector<std::string> args = {"--compress-streams=n",
                                           "--object-streams=disable",
                                           std::filesystem::absolute(in_path).string(),
                                           "--add-attachment",
                                           placeholder_path.string(),
                                           "--key=kivora-seal.env",
                                           "--mimetype=application/octet-stream",
                                           "--",
                                           "-"};
    auto written = redaction_core::qpdf::run_qpdf_checked(settings, args);
    if (!written) return std::unexpected(redaction_core::engine_error_display(written.error()));
    return std::move(*written);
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
    if (!read_probe_file(in_path)) return refuse(std::string("cannot read ") + in_path);
    auto embedded = embed_placeholder(in_path);
    if (!embedded) return refuse(embedded.error());
    auto& bytes = *embedded;
    // The placeholder's place, found by search: it must occur exactly once.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto placeholder = sv2::make_seal_placeholder();
    const std::size_t offset =
        text.find(std::string_view(reinterpret_cast<const char*>(placeholder.data()), placeholder.size()));
    if (offset == std::string_view::npos) return refuse("the placeholder was not found by search");
    if (auto found = sv2::find_seal_placeholder(bytes, offset); !found)
        return refuse(sv2::mint_error_debug(found.error()));
    const std::uint64_t sealed_len = bytes.size();
    const auto tail = sv2::format_seal_v2_tail(offset, sv2::kWrittenRegionLength);
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    auto keys = sv2::one_time_seal_keys();
    if (!keys) return refuse(keys.error());
    const sv2::MintRequest request{bytes,        sealed_len, offset, std::nullopt,
                                   std::nullopt, *keys,      false,  sv2::SealSubject::CheckReport};
    if (auto minted = sv2::mint_seal_v2(request); !minted)
        return refuse(sv2::mint_error_debug(minted.error()));
    const sv2::SealFileVerifier verifier = [](std::span<const std::uint8_t> file) {
        return kivora_verify::verify_sealed_file(file);
    };
    if (auto checked = sv2::self_verify_minted_seal(bytes, verifier); !checked)
        return refuse(sv2::mint_error_debug(checked.error()));
    if (!write_new_file(out_path, bytes)) return refuse(std::string("cannot write ") + out_path);
    std::cout << "{\"sealed\":" << bytes.size() << ",\"region_offset\":" << offset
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
