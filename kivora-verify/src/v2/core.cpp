#include "kivora_verify/v2/core.hpp"

namespace kivora_verify::v2 {
namespace {

using kivora_seal::CborValue;
namespace sv2 = kivora_seal::seal_v2;

std::expected<SealV2Core, std::string> fail(const char* text) {
    return std::unexpected(std::string("core: ") + text);
}

bool all_unsigned(const CborValue::Array& items) {
    for (const auto& item : items)
        if (item.if_unsigned() == nullptr) return false;
    return true;
}

} // namespace

std::expected<SealV2Core, std::string> parse_seal_v2_core(const CborValue& core, bool json,
                                                          SealSubject expected_subject) {
    const CborValue::Map* entries = core.if_map();
    if (entries == nullptr) return fail("not a map");

    SealV2Core out;
    const std::uint64_t last_known = json ? sv2::kCoreSubjectKey : sv2::kCoreReportBindingKey;
    for (const auto& entry : *entries) {
        if (entry.key == 0 || entry.key > last_known)
            out.unsupported_note = "the seal uses core field " + std::to_string(entry.key) +
                                   ", which this verifier does not know";
        else if (entry.key == sv2::kCorePriorSealKey)
            out.unsupported_note =
                "the seal carries a prior-seal witness, which this verifier does not support";
    }

    const CborValue* version = core.find(sv2::kCoreVersionKey);
    if (version == nullptr || version->if_unsigned() == nullptr ||
        *version->if_unsigned() != sv2::kCoreVersion)
        return fail("version is not 2");
    out.version = sv2::kCoreVersion;

    const CborValue* suite = core.find(sv2::kCoreSuiteKey);
    const CborValue::Array* suite_items = suite != nullptr ? suite->if_array() : nullptr;
    if (suite_items == nullptr || suite_items->empty() || suite_items->size() > sv2::kMaxSuiteEntries)
        return fail("suite missing or out of bounds");
    for (const auto& item : *suite_items) {
        if (item.if_unsigned() == nullptr) return fail("suite entry is not an integer");
        out.suite.push_back(*item.if_unsigned());
    }

    const CborValue* keys = core.find(sv2::kCoreKeysKey);
    const CborValue::Array* key_items = keys != nullptr ? keys->if_array() : nullptr;
    if (key_items == nullptr) return fail("keys missing");
    out.keys.reserve(key_items->size());
    for (const auto& item : *key_items) {
        if (item.if_bytes() == nullptr) return fail("key is not a byte string");
        out.keys.push_back(*item.if_bytes());
    }

    const CborValue* region = core.find(sv2::kCoreRegionKey);
    const CborValue::Array* region_items = region != nullptr ? region->if_array() : nullptr;
    if (region_items == nullptr) return fail("region missing");
    if (region_items->size() != 2 || !all_unsigned(*region_items)) return fail("region is malformed");
    out.region_offset = *(*region_items)[0].if_unsigned();
    out.region_length = *(*region_items)[1].if_unsigned();

    const CborValue* digest = core.find(sv2::kCoreDigestKey);
    const CborValue::Array* digest_items = digest != nullptr ? digest->if_array() : nullptr;
    if (digest_items == nullptr) return fail("digest missing");
    if (digest_items->size() != 2 || (*digest_items)[0].if_unsigned() == nullptr ||
        (*digest_items)[1].if_bytes() == nullptr)
        return fail("digest is malformed");
    out.digest_algorithm = *(*digest_items)[0].if_unsigned();
    out.digest = *(*digest_items)[1].if_bytes();

    const CborValue* excluded = core.find(sv2::kCoreExcludedKey);
    if (excluded != nullptr) {
        const CborValue::Array* ranges = excluded->if_array();
        if (ranges == nullptr) return fail("excluded is malformed");
        if (ranges->size() > 1 || (ranges->size() == 1 && (*ranges)[0].if_array() == nullptr))
            return fail("excluded must hold at most one entry");
        if (ranges->size() == 1) {
            const auto& fields = *(*ranges)[0].if_array();
            if (fields.size() != 3 || !all_unsigned(fields) ||
                *fields[2].if_unsigned() != sv2::kExcludedKindSignatureHex)
                return fail("excluded entry is malformed or of an unknown kind");
            out.excluded = sv2::ExcludedRange{*fields[0].if_unsigned(), *fields[1].if_unsigned()};
        }
    }

    const CborValue* binding = core.find(sv2::kCoreReportBindingKey);
    if (binding != nullptr) {
        if (binding->if_bytes() == nullptr || binding->if_bytes()->size() != 48)
            return fail("report binding is malformed");
        out.report_binding = *binding->if_bytes();
    }

    if (json && (excluded != nullptr || binding != nullptr))
        return fail("a JSON seal carries a PDF-only field");

    if (json) {
        const CborValue* subject = core.find(sv2::kCoreSubjectKey);
        if (subject == nullptr) return fail("a JSON seal must name its subject");
        if (subject->if_unsigned() == nullptr) return fail("subject is malformed");
        const std::uint64_t code = *subject->if_unsigned();
        const auto expected = static_cast<std::uint64_t>(expected_subject);
        out.subject = code;
        if (code != expected) {
            const auto seal_name = sv2::seal_subject_name(code);
            const auto expected_name = sv2::seal_subject_name(expected);
            if (seal_name && expected_name)
                out.unsupported_note =
                    "this seal is on " + std::string(*seal_name) + ", not " + std::string(*expected_name);
            else
                out.unsupported_note =
                    "the seal's subject " + std::to_string(code) + " is not one this verifier knows";
        }
    }
    return out;
}

} // namespace kivora_verify::v2
