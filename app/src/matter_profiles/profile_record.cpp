#include "kivora_lib/matter_profiles/profile_record.hpp"

#include "base/hex.hpp"
#include "base/json_texts.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"
#include "base/uuid.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace kivora_lib::matter_profiles {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;

namespace {

JsonValue defaults_json(const Defaults& defaults) {
    JsonValue out = JsonValue::object();
    out.add_member("code", JsonValue(defaults.code));
    out.add_member("unlabelled", JsonValue(defaults.unlabelled));
    return out;
}

// Parses bytes as one JSON value and decodes it as T; the error is the reader's text.
template <class T> std::expected<T, std::string> read_record(std::string_view bytes) {
    auto value = kivora_base::parse_json(bytes);
    if (!value) return std::unexpected(value.error().text);
    auto record = kivora_base::decode_json<T>(*value);
    if (!record) return std::unexpected(record.error().text);
    return std::move(*record);
}

} // namespace

std::expected<std::string, std::string> new_profile_id() {
    auto id = kivora_base::random_uuid_v4();
    if (!id) return std::unexpected("random: " + id.error());
    return std::move(*id);
}

std::expected<std::string, std::string> new_profile_salt() {
    std::array<std::uint8_t, 32> salt{};
    if (auto filled = kivora_base::os_random_bytes(salt); !filled)
        return std::unexpected("random: " + filled.error());
    return kivora_base::hex_lower(salt);
}

JsonValue code_json(const ProfileCode& code) {
    JsonValue out = JsonValue::object();
    out.add_member("id", JsonValue(code.id));
    out.add_member("label", JsonValue(code.label));
    return out;
}

JsonValue term_json(const Term& term) {
    JsonValue out = JsonValue::object();
    out.add_member("text", JsonValue(term.text));
    out.add_member("aliases", kivora_base::json_text_array(term.aliases));
    out.add_member("case_sensitive", JsonValue(term.case_sensitive));
    out.add_member("whole_word", JsonValue(term.whole_word));
    out.add_member("regex", JsonValue(term.regex));
    out.add_member("label", JsonValue(term.label));
    out.add_member("code", JsonValue(term.code));
    return out;
}

JsonValue profile_json(const MatterProfile& profile) {
    JsonValue terms = JsonValue::array();
    for (const Term& term : profile.terms)
        terms.push_back(term_json(term));
    JsonValue out = JsonValue::object();
    out.add_member("schema", JsonValue(profile.schema));
    out.add_member("id", JsonValue(profile.id));
    out.add_member("name", JsonValue(profile.name));
    out.add_member("salt", JsonValue(profile.salt));
    out.add_member("terms", std::move(terms));
    out.add_member("exclusions", kivora_base::json_text_array(profile.exclusions));
    out.add_member("defaults", defaults_json(profile.defaults));
    out.add_member("created_at", JsonValue(profile.created_at));
    out.add_member("updated_at", JsonValue(profile.updated_at));
    return out;
}

JsonValue profile_file_json(const ProfileFile& file) {
    JsonValue codes = JsonValue::array();
    for (const ProfileCode& code : file.codes)
        codes.push_back(code_json(code));
    JsonValue out = JsonValue::object();
    out.add_member("profile", profile_json(file.profile));
    out.add_member("codes", std::move(codes));
    return out;
}

std::string write_profile_pretty(const MatterProfile& profile) {
    return kivora_base::write_json_pretty(profile_json(profile));
}

std::string write_profile_file_pretty(const ProfileFile& file) {
    return kivora_base::write_json_pretty(profile_file_json(file));
}

std::string write_profile_compact(const MatterProfile& profile) {
    return kivora_base::write_json_compact(profile_json(profile));
}

JsonValue profile_with_fingerprint_json(const ProfileWithFingerprint& saved) {
    JsonValue out = JsonValue::object();
    out.add_member("profile", profile_json(saved.profile));
    out.add_member("fingerprint", JsonValue(saved.fingerprint));
    return out;
}

std::string write_profile_with_fingerprint(const ProfileWithFingerprint& saved) {
    return kivora_base::write_json_compact(profile_with_fingerprint_json(saved));
}

std::expected<MatterProfile, std::string> read_matter_profile(std::string_view bytes) {
    return read_record<MatterProfile>(bytes);
}

std::expected<ProfileFile, std::string> read_profile_file_json(std::string_view bytes) {
    return read_record<ProfileFile>(bytes);
}

} // namespace kivora_lib::matter_profiles

namespace kivora_base {

namespace mp = kivora_lib::matter_profiles;

std::expected<mp::Term, JsonError> JsonDecode<mp::Term>::decode(const JsonValue& v) {
    RecordReader r(v, "Term");
    mp::Term t;
    t.text = r.required<std::string>("text");
    t.aliases = r.required<std::vector<std::string>>("aliases");
    t.case_sensitive = r.required<bool>("case_sensitive");
    t.whole_word = r.required<bool>("whole_word");
    t.regex = r.required<bool>("regex");
    t.label = r.required<std::string>("label");
    t.code = r.required<std::string>("code");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return t;
}

std::expected<mp::Defaults, JsonError> JsonDecode<mp::Defaults>::decode(const JsonValue& v) {
    RecordReader r(v, "Defaults");
    mp::Defaults d;
    d.code = r.required<std::string>("code");
    d.unlabelled = r.required<std::string>("unlabelled");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return d;
}

std::expected<mp::MatterProfile, JsonError> JsonDecode<mp::MatterProfile>::decode(const JsonValue& v) {
    RecordReader r(v, "MatterProfile");
    mp::MatterProfile p;
    p.schema = r.required<std::string>("schema");
    p.id = r.required<std::string>("id");
    p.name = r.required<std::string>("name");
    p.salt = r.required<std::string>("salt");
    p.terms = r.required<std::vector<mp::Term>>("terms");
    p.exclusions = r.required<std::vector<std::string>>("exclusions");
    p.defaults = r.required<mp::Defaults>("defaults");
    p.created_at = r.required<std::string>("created_at");
    p.updated_at = r.required<std::string>("updated_at");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return p;
}

std::expected<mp::ProfileCode, JsonError> JsonDecode<mp::ProfileCode>::decode(const JsonValue& v) {
    RecordReader r(v, "ProfileCode");
    mp::ProfileCode c;
    c.id = r.required<std::string>("id");
    c.label = r.required<std::string>("label");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return c;
}

std::expected<mp::ProfileFile, JsonError> JsonDecode<mp::ProfileFile>::decode(const JsonValue& v) {
    RecordReader r(v, "ProfileFile");
    mp::ProfileFile f;
    f.profile = r.required<mp::MatterProfile>("profile");
    f.codes = r.required<std::vector<mp::ProfileCode>>("codes");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return f;
}

} // namespace kivora_base
