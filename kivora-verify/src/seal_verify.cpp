#include "kivora_verify/seal_verify.hpp"

#include "base/hex.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/fingerprint_groups.hpp"
#include "kivora_seal/mldsa_stack.hpp"
#include "kivora_seal/p384.hpp"
#include "kivora_seal/seal_v2/digest.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/tail.hpp"
#include "kivora_verify/v1.hpp"
#include "kivora_verify/v2/cbor.hpp"
#include "kivora_verify/v2/core.hpp"
#include "kivora_verify/v2/signature_range.hpp"
#include "seal_line.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

namespace kivora_verify {
namespace {

namespace sv2 = kivora_seal::seal_v2;
using kivora_seal::CborValue;
using sv2::new_seal_issue;

std::atomic<std::uint64_t> g_signature_checks{0};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool contains(std::span<const std::uint8_t> file, std::string_view needle) {
    return as_text(file).find(needle) != std::string_view::npos;
}

// A map whose keys are exactly the given ones, in order.
bool has_exact_keys(const CborValue::Map& map, std::uint64_t first, std::uint64_t second) {
    return map.size() == 2 && map[0].key == first && map[1].key == second;
}

// The schema of the envelope and its legs (steps 10 and 11); the failure text, or nothing.
std::optional<std::string> read_envelope(const CborValue& envelope, sv2::SealV2Envelope& out) {
    const auto* map = envelope.if_map();
    if (!map || !has_exact_keys(*map, sv2::kEnvelopeCoreKey, sv2::kEnvelopeLegsKey) ||
        !(*map)[0].value.if_bytes() || !(*map)[1].value.if_array())
        return "envelope does not match its schema";
    out.core = *(*map)[0].value.if_bytes();
    for (const auto& leg : *(*map)[1].value.if_array()) {
        const auto* leg_map = leg.if_map();
        if (!leg_map || !has_exact_keys(*leg_map, sv2::kLegAlgorithmKey, sv2::kLegSignatureKey) ||
            !(*leg_map)[0].value.if_unsigned() || !(*leg_map)[1].value.if_bytes())
            return "a leg does not match its schema";
        out.legs.push_back({*(*leg_map)[0].value.if_unsigned(), *(*leg_map)[1].value.if_bytes()});
    }
    return std::nullopt;
}

bool lengths_fit(std::uint64_t algorithm, std::size_t key, std::size_t signature) {
    if (algorithm == sv2::kAlgorithmP384)
        return key == sv2::kP384PublicKeySize && signature == sv2::kP384SignatureSize;
    if (algorithm == sv2::kAlgorithmMlDsa87)
        return key == sv2::kMlDsa87PublicKeySize && signature == sv2::kMlDsa87SignatureSize;
    return key >= 1 && key <= sv2::kMaxUnknownKeySize && signature >= 1 &&
           signature <= sv2::kMaxUnknownSignatureSize;
}

bool suite_matches(const sv2::SealV2Core& core, const sv2::SealV2Envelope& envelope) {
    if (core.suite.size() != core.keys.size() || core.suite.size() != envelope.legs.size()) return false;
    for (std::size_t i = 0; i < core.suite.size(); ++i) {
        if (i > 0 && core.suite[i - 1] >= core.suite[i]) return false;
        if (envelope.legs[i].algorithm != core.suite[i]) return false;
    }
    return true;
}

// The report's identity fields, read from the core (step 14 on).
void fill_identity(SealV2Report& report, const sv2::SealV2Core& core) {
    const auto fingerprint = sv2::suite_key_fingerprint(core.suite, core.keys);
    report.fingerprint = kivora_seal::format_fingerprint_groups(fingerprint);
    report.fingerprint_hex = kivora_base::hex_lower(fingerprint);
    if (core.report_binding) report.report_binding_hex = kivora_base::hex_lower(*core.report_binding);
    report.has_excluded_range = core.excluded.has_value();
}

SealV2Report core_issue(const sv2::SealV2Core& core, SealV2State state, std::string message) {
    auto report = new_seal_issue(state, std::move(message));
    fill_identity(report, core);
    return report;
}

std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Checks every leg, without stopping early, and gives the verdict.
SealV2Report check_legs(const sv2::SealV2Core& core, const sv2::SealV2Envelope& envelope, bool json) {
    SealV2Report report;
    fill_identity(report, core);
    const auto message = sv2::signed_message(json, envelope.core);
    const auto context = sv2::mldsa_context(json);
    bool failed = false;
    bool disagreement = false;
    bool p384_verified = false;
    bool mldsa_verified = false;
    // The P-384 legs are checked beside the ML-DSA legs (both set libgcrypt up through the one shared
    // set-up before using it); each leg's status is then taken in order.
    auto p384_checks = std::async(std::launch::async | std::launch::deferred, [&] {
        std::vector<bool> accepted(envelope.legs.size(), false);
        for (std::size_t i = 0; i < envelope.legs.size(); ++i)
            if (envelope.legs[i].algorithm == sv2::kAlgorithmP384)
                accepted[i] = kivora_seal::p384_verify(core.keys[i], message, envelope.legs[i].signature);
        return accepted;
    });
    std::vector<std::optional<sv2::MlDsaVerdict>> mldsa_verdicts(envelope.legs.size());
    for (std::size_t i = 0; i < envelope.legs.size(); ++i)
        if (envelope.legs[i].algorithm == sv2::kAlgorithmMlDsa87)
            mldsa_verdicts[i] = sv2::verify_mldsa_twice(sv2::MlDsaVerifierPair::StoredSeal, core.keys[i],
                                                        message, context, envelope.legs[i].signature)
                                    .verdict;
    const std::vector<bool> p384_accepted = p384_checks.get();
    for (std::size_t i = 0; i < envelope.legs.size(); ++i) {
        const auto& leg = envelope.legs[i];
        LegStatus status = LegStatus::NotChecked;
        if (leg.algorithm == sv2::kAlgorithmP384) {
            g_signature_checks.fetch_add(1, std::memory_order_relaxed);
            status = p384_accepted[i] ? LegStatus::Verified : LegStatus::Failed;
            p384_verified = p384_verified || status == LegStatus::Verified;
        } else if (leg.algorithm == sv2::kAlgorithmMlDsa87) {
            g_signature_checks.fetch_add(1, std::memory_order_relaxed);
            const sv2::MlDsaVerdict verdict = *mldsa_verdicts[i];
            status = verdict == sv2::MlDsaVerdict::BothAccept ? LegStatus::Verified : LegStatus::Failed;
            disagreement = disagreement || verdict == sv2::MlDsaVerdict::Disagree;
            mldsa_verified = mldsa_verified || status == LegStatus::Verified;
        }
        failed = failed || status == LegStatus::Failed;
        report.legs.push_back({leg.algorithm, status});
    }
    if (failed) {
        report.state = SealV2State::Invalid;
        report.message = disagreement ? "two independent ML-DSA implementations disagree about this signature"
                                      : "a signature does not verify \u2014 the seal was altered";
    } else if (p384_verified && mldsa_verified) {
        report.state = SealV2State::Valid;
    } else {
        report.state = SealV2State::PolicyInsufficient;
        report.message = "signatures check out, but this seal does not meet the current requirement";
    }
    return report;
}

// Reads a word of a seal marker line as a version; its major number, or nothing.
std::optional<std::uint32_t> version_major(std::string_view word) {
    while (!word.empty() && (word.front() == 'v' || word.front() == 'V'))
        word.remove_prefix(1);
    const std::size_t dot = word.find('.');
    std::string_view major = word.substr(0, dot);
    if (dot != std::string_view::npos) {
        const auto rest = word.substr(dot);
        if (rest.find_first_not_of("0.") != std::string_view::npos) return std::nullopt;
    }
    if (!major.empty() && major.front() == '+') major.remove_prefix(1);
    if (major.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : major) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::string version_text(std::string_view word) {
    const bool plain =
        word.size() >= 1 && word.size() <= 16 && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        });
    return plain ? std::string(word) : std::string("unrecognised");
}

} // namespace

SealAttachmentLookup scan_for_seal_attachment(std::span<const std::uint8_t> file) {
    if (contains(file, kSealAttachmentName) || contains(file, sv2::kRegionMagic))
        return {SealAttachmentLookup::Kind::Found, {}};
    return {};
}

SealV2Report verify_seal_v2(std::span<const std::uint8_t> file, const SealV2Tail& tail, bool json,
                            SealSubject expected_subject) {
    using enum SealV2State;
    if (tail.marker_offset >= file.size()) return new_seal_issue(Invalid, "seal tail is out of range");
    if (!tail.ends_file)
        return new_seal_issue(Invalid, "content follows the seal tail \u2014 the seal does not end the file");
    if (!sv2::region_length_accepted(tail.region_length))
        return new_seal_issue(Invalid, "declared region length is out of bounds");
    if (tail.region_offset > UINT64_MAX - tail.region_length)
        return new_seal_issue(Invalid, "region overflow");
    const std::uint64_t region_end = tail.region_offset + tail.region_length;
    if (tail.region_offset == 0 || region_end > tail.marker_offset)
        return new_seal_issue(Invalid, "region lies outside the sealed bytes");
    const auto region = file.subspan(tail.region_offset, tail.region_length);
    if (as_text(region.first(sv2::kRegionMagic.size())) != sv2::kRegionMagic)
        return new_seal_issue(Invalid, "region does not start with the envelope magic");
    const std::uint32_t envelope_length = read_be32(region.subspan(8, 4));
    if (envelope_length == 0 || envelope_length > tail.region_length - sv2::kRegionHeaderSize)
        return new_seal_issue(Invalid, "envelope length is out of bounds");
    const auto padding = region.subspan(sv2::kRegionHeaderSize + envelope_length);
    if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; }))
        return new_seal_issue(Invalid, "non-zero bytes in the region padding");
    const auto envelope_bytes = region.subspan(sv2::kRegionHeaderSize, envelope_length);
    const auto envelope_value = v2::decode_cbor(envelope_bytes);
    if (!envelope_value) return new_seal_issue(Invalid, "envelope: " + envelope_value.error());
    sv2::SealV2Envelope envelope;
    if (auto problem = read_envelope(*envelope_value, envelope)) return new_seal_issue(Invalid, *problem);
    const auto core_value = v2::decode_cbor(envelope.core);
    if (!core_value) return new_seal_issue(Invalid, "core: " + core_value.error());
    const auto core = v2::parse_seal_v2_core(*core_value, json, expected_subject);
    if (!core) return new_seal_issue(Invalid, core.error());

    if (core->region_offset != tail.region_offset || core->region_length != tail.region_length)
        return core_issue(*core, Invalid, "tail and core disagree on the region");
    if (!suite_matches(*core, envelope))
        return core_issue(*core, Invalid, "suite, keys and legs do not match");
    for (std::size_t i = 0; i < core->suite.size(); ++i) {
        if (!lengths_fit(core->suite[i], core->keys[i].size(), envelope.legs[i].signature.size()))
            return core_issue(*core, Invalid, "a key or signature has the wrong length");
    }
    if (core->excluded) {
        if (auto problem = v2::check_signature_value_range(file, tail.marker_offset, tail.region_offset,
                                                           tail.region_length, *core->excluded))
            return core_issue(*core, Invalid, *problem);
    }
    if ((core->digest_algorithm == sv2::kDigestSha384 && core->digest.size() != 48) ||
        (core->digest_algorithm == sv2::kDigestSha512 && core->digest.size() != 64))
        return core_issue(*core, Invalid, "digest has the wrong length");
    if (json && region_end != tail.marker_offset)
        return core_issue(*core, Invalid, "the sidecar region does not end at the seal tail");
    if (core->unsupported_note) return core_issue(*core, Unsupported, *core->unsupported_note);
    if (core->digest_algorithm != sv2::kDigestSha384 && core->digest_algorithm != sv2::kDigestSha512)
        return core_issue(*core, Unsupported, "the seal uses a digest this verifier does not know");

    std::vector<sv2::ByteRange> ranges;
    std::uint64_t end = tail.region_offset;
    if (!json) {
        end = tail.marker_offset;
        ranges.push_back({tail.region_offset, tail.region_length});
        if (core->excluded) ranges.push_back({core->excluded->offset, core->excluded->length});
    }
    const auto digest = sv2::digest_sealed_bytes(file, end, ranges, core->digest_algorithm);
    if (!digest || !std::equal(digest->begin(), digest->end(), core->digest.begin(), core->digest.end()))
        return core_issue(*core, Invalid, "the document bytes do not match the sealed digest");

    return check_legs(*core, envelope, json);
}

std::optional<SealV2Report> verify_json_seal(std::span<const std::uint8_t> file,
                                             SealSubject expected_subject) {
    if (!contains(file, sv2::kTailMarker)) return std::nullopt;
    const auto tail = sv2::parse_seal_v2_tail(file);
    if (!tail) return new_seal_issue(SealV2State::Invalid, "malformed v2 seal tail");
    return verify_seal_v2(file, *tail, true, expected_subject);
}

SealAttachmentLookup find_seal_attachment_entry(std::span<const std::uint8_t> file) {
    return seal_attachment_lookup(kivora_seal::find_attachment(file, kSealAttachmentName));
}

SealAttachmentLookup seal_attachment_lookup(std::expected<std::optional<saprel::Bytes>, std::string> found) {
    if (!found) return {SealAttachmentLookup::Kind::Failed, std::move(found.error())};
    if (!*found) return {};
    return {SealAttachmentLookup::Kind::Found, {}};
}

SealOutcome verify_sealed_file(std::span<const std::uint8_t> file) {
    return verify_sealed_file(file, &find_seal_attachment_entry);
}

SealOutcome verify_sealed_file(std::span<const std::uint8_t> file, SealAttachmentFinder find_attachment) {
    using Kind = SealAttachmentLookup::Kind;
    if (v1::has_seal_v1_line(file)) return sv2::V1Seal{v1::verify_seal_v1(file)};

    if (const auto tail = sv2::parse_seal_v2_tail(file)) {
        auto report = verify_seal_v2(file, *tail, false);
        const auto lookup = find_attachment(file);
        if (lookup.kind == Kind::Failed)
            report.notes.push_back("Seal (v2): the seal's own attachment entry is ambiguous (" +
                                   lookup.failure + "); the seal was checked from its declared position");
        return sv2::V2Seal{std::move(report)};
    }

    if (const auto spot = find_seal_line(file, "\n%%KIVORA-SEAL "); spot && spot->ends_file) {
        const auto words = split_seal_words(spot->line);
        if (!words.empty()) {
            const std::string_view word = words.front();
            const bool v1 = equals_ignoring_ascii_case(word, "v1") || version_major(word) == 1u;
            if (!v1) {
                auto text = version_text(word);
                if (equals_ignoring_ascii_case(text, "v2"))
                    return sv2::V2Seal{new_seal_issue(SealV2State::Invalid, "the seal tail is malformed")};
                return sv2::UnknownVersion{std::move(text)};
            }
        }
    }

    if (auto report = v1::verify_seal_v1(file)) return sv2::V1Seal{std::move(report)};

    const auto lookup = find_attachment(file);
    if (lookup.kind == Kind::Absent) return sv2::NoSeal{};
    if (lookup.kind == Kind::Failed && lookup.failure.find(kSealAttachmentName) == std::string::npos &&
        !contains(file, sv2::kRegionMagic))
        return sv2::NoSeal{};
    if (contains(file, sv2::kTailMarker))
        return sv2::V2Seal{new_seal_issue(SealV2State::Invalid, "the seal tail is malformed")};
    return sv2::V2Seal{new_seal_issue(SealV2State::Invalid, std::string(kSealTailMissing))};
}

bool seal_stripped(const SealOutcome& outcome) {
    if (std::holds_alternative<sv2::NoSeal>(outcome)) return true;
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    return v2 != nullptr && v2->report.legs.empty() && v2->report.message == kSealTailMissing;
}

namespace detail {
std::uint64_t signature_checks_started() noexcept {
    return g_signature_checks.load(std::memory_order_relaxed);
}
} // namespace detail

} // namespace kivora_verify
