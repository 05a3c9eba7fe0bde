#include "kivora_seal/production/consistency.hpp"

#include "base/utf.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kivora_seal::production {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}
unsigned two_digits(std::string_view t, std::size_t at) {
    return static_cast<unsigned>(t[at] - '0') * 10 + static_cast<unsigned>(t[at + 1] - '0');
}

bool is_invisible_format(char32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

// The fraction digits of an accepted timestamp padded to nine ("" counts as nine zeros).
std::string fraction_nanos(std::string_view t) {
    std::string digits;
    if (t.size() > 20) digits = std::string(t.substr(20, t.size() - 21));
    digits.resize(9, '0');
    return digits;
}

BatchManifestError contradiction(std::string_view sentence) {
    return BatchManifestError{BatchManifestError::Contradiction{std::string(sentence)}};
}

std::uint64_t pow10(std::uint64_t digits) {
    std::uint64_t v = 1;
    for (std::uint64_t k = 0; k < digits; ++k)
        v *= 10;
    return v;
}

std::optional<std::string_view> run_rule(const BatchManifest& m) {
    const Run& run = m.run;
    if (!is_lowercase_uuid_v4(run.id)) return "the run id is not a lowercase UUID v4";
    if (run.resumes && (!is_lowercase_uuid_v4(*run.resumes) || *run.resumes == run.id))
        return "the resumed run id is malformed";
    if (!is_rfc3339_utc_timestamp(run.started_at)) return "the start time is not an RFC 3339 UTC timestamp";
    if (run.decision_channel != "human-desktop")
        return "the decision channel is not one a v1 manifest records";
    if (run.app_version.empty() || run.engine_commit.empty())
        return "the app version or engine commit is missing";
    if (!is_plain_name(m.source_dir) || !is_plain_name(m.output_dir))
        return "a folder is recorded as a path, not a name";
    if (!is_calendar_date(m.naming.pinned_date) || m.naming.template_.empty())
        return "the naming record is malformed";
    if (m.terms.mac && run.one_time_key) return "a one-time-key manifest carries a term-list MAC";
    if (m.terms.mac && !is_lowercase_hex64(*m.terms.mac)) return "the term-list MAC is malformed";
    if (!m.terms.mac && !run.one_time_key) return "a manifest sealed with install keys has no term-list MAC";
    return std::nullopt;
}

// The rules that only version 2 manifests carry the records for.
std::optional<std::string_view> version2_rule(const BatchManifest& m) {
    const Terms& t = m.terms;
    if (t.count < std::max({t.case_sensitive_terms, t.whole_word_terms, t.regex_terms, t.substitutions}))
        return "a term count exceeds the number of searched strings";
    if (const auto& p = m.matter_profile) {
        if (p->scheme != "kivora.matter-profile/v1" || !is_lowercase_hex64(p->fingerprint) ||
            !is_lowercase_hex64(p->effective_fingerprint))
            return "the matter profile record is malformed";
        if (p->edited != (p->fingerprint != p->effective_fingerprint))
            return "the matter profile's edited flag contradicts its fingerprints";
    }
    for (const FileRow& row : m.files) {
        if (!row.output) continue;
        const Output& o = *row.output;
        if (o.audit_overall && o.audit_schema != "kivora.audit/v2")
            return "an output records an overall status its report schema has no place for";
        if (o.audit_overall && o.all_passed != (*o.audit_overall == OverallStatus::pass))
            return "an output's all_passed contradicts its overall status";
        if (!o.audit_overall && o.audit_schema == "kivora.audit/v2")
            return "an audit/v2 output does not record its overall status";
        if (o.exclusions_applied > 0 && t.exclusions == 0)
            return "an output left occurrences inside exclusions the run did not apply";
    }
    if (!m.bates) {
        for (const FileRow& row : m.files)
            if (row.bates) return "a row carries a Bates range but the run records no numbering";
        return std::nullopt;
    }
    const BatesNumbering& b = *m.bates;
    if (b.digits < 1 || b.digits > 12 || !is_bates_affix(b.prefix) || !is_bates_affix(b.suffix))
        return "the Bates numbering is malformed";
    const std::uint64_t limit = pow10(b.digits);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const FileRow& row : m.files) {
        if (row.output && !row.bates) return "an output carries no Bates range";
        if (row.output &&
            (row.bates->first < b.start || row.bates->last < row.bates->first || row.bates->last >= limit))
            return "a Bates range is outside the run's numbering";
        if (!row.output && row.bates) return "a row that produced nothing carries a Bates range";
        if (row.output) ranges.emplace_back(row.bates->first, row.bates->last);
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t k = 1; k < ranges.size(); ++k)
        if (ranges[k].first <= ranges[k - 1].second) return "two outputs share a Bates number";
    return std::nullopt;
}

std::optional<std::string_view> row_rule(const BatchManifest& m) {
    std::uint64_t number = 0;
    for (const FileRow& row : m.files) {
        if (row.index != number++) return "the file rows are not in enumeration order";
        if (!is_plain_name(row.source.name)) return "a source is recorded as a path, not a name";
        if (row.source.sha256 && !is_lowercase_hex64(*row.source.sha256)) return "a source hash is malformed";
        if (is_settled(row.disposition) == row.reason.has_value())
            return "a row's reason does not match its disposition";
        if (row.disposition == Disposition::cancelled && row.reason->code != ReasonCode::cancelled)
            return "a cancelled row does not say so";
        if (has_output_disposition(row.disposition)) {
            if (!row.output) return "a produced row has no output record";
            if (!row.source.sha256) return "a produced row does not name its source by hash";
            if (!is_lowercase_hex64(row.output->sha256)) return "an output hash is malformed";
            if (!is_plain_name(row.output->name) || !is_plain_name(row.output->audit_log))
                return "an output is recorded as a path, not a name";
            if (row.output->sidecars_missing && row.disposition == Disposition::produced)
                return "only an already-produced output can miss its sidecars";
        } else {
            if (row.output) return "a row that produced nothing carries an output record";
            if (row.disposition == Disposition::cancelled &&
                (m.run.status == RunStatus::complete || m.run.status == RunStatus::incomplete))
                return "a row was cancelled but the run says it was not";
        }
    }
    return std::nullopt;
}

RunStatus derived_status(const BatchManifest& m) {
    if (m.run.status == RunStatus::cancelled) return RunStatus::cancelled;
    const bool all_settled = std::all_of(m.files.begin(), m.files.end(),
                                         [](const FileRow& r) { return is_settled(r.disposition); });
    return !m.files.empty() && all_settled ? RunStatus::complete : RunStatus::incomplete;
}

std::optional<std::string_view> totals_and_status_rule(const BatchManifest& m) {
    if (m.totals != compute_batch_totals(m.files)) return "the totals do not match the file rows";
    if (m.files.size() > m.run.files_planned) return "there are more rows than planned inputs";
    if (m.run.status == RunStatus::in_progress) {
        if (m.run.finished_at) return "a run in progress has a finish time";
        return std::nullopt;
    }
    if (!m.run.finished_at || !is_rfc3339_utc_timestamp(*m.run.finished_at))
        return "a finished run has no RFC 3339 UTC finish time";
    if (timestamp_is_later(m.run.started_at, *m.run.finished_at)) return "a run finished before it started";
    if (m.files.size() != m.run.files_planned)
        return "a finished run does not account for every planned input";
    if (m.run.status == RunStatus::cancelled && m.totals.cancelled == 0)
        return "a cancelled run has no cancelled row";
    if (m.run.status != derived_status(m)) return "the run status does not follow from the file rows";
    return std::nullopt;
}

} // namespace

std::string BatchManifestError::message() const {
    struct Visitor {
        std::string operator()(const NoSeal&) const { return "the manifest carries no seal"; }
        std::string operator()(const SealInvalid& e) const {
            return "the manifest's seal is not valid: " + e.reason;
        }
        std::string operator()(const NotABatchDocument&) const {
            return "the manifest is not an kivora.batch/v1 or kivora.batch/v2 document";
        }
        std::string operator()(const Contradiction& e) const {
            return "the manifest contradicts itself: " + e.sentence;
        }
    };
    return std::visit(Visitor{}, kind);
}

Totals compute_batch_totals(std::span<const FileRow> rows) {
    Totals t;
    for (const FileRow& row : rows) {
        ++t.files;
        switch (row.disposition) {
        case Disposition::produced:
            ++t.produced;
            break;
        case Disposition::already_produced:
            ++t.already_produced;
            break;
        case Disposition::no_occurrences:
            ++t.no_occurrences;
            break;
        case Disposition::not_searchable:
            ++t.not_searchable;
            break;
        case Disposition::unresolved:
            ++t.unresolved;
            break;
        case Disposition::skipped_encrypted:
            ++t.skipped_encrypted;
            break;
        case Disposition::failed:
            ++t.failed;
            break;
        case Disposition::cancelled:
            ++t.cancelled;
            break;
        }
        if (!is_settled(row.disposition)) ++t.needs_you;
    }
    return t;
}

std::expected<void, BatchManifestError> check_manifest_consistency(const BatchManifest& m) {
    if (m.schema != kBatchSchemaV2 && m.schema != kBatchSchemaV1)
        return std::unexpected(BatchManifestError{BatchManifestError::NotABatchDocument{}});
    std::optional<std::string_view> broken = run_rule(m);
    if (!broken && m.schema == kBatchSchemaV2) broken = version2_rule(m);
    if (!broken) broken = row_rule(m);
    if (!broken) broken = totals_and_status_rule(m);
    if (broken) return std::unexpected(contradiction(*broken));
    return {};
}

bool is_lowercase_hex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

bool is_lowercase_uuid_v4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t k = 0; k < 36; ++k) {
        const char c = text[k];
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != '-') return false;
        } else if (k == 14) {
            if (c != '4') return false;
        } else if (k == 19) {
            if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
        } else if (!is_lower_hex(c)) {
            return false;
        }
    }
    return true;
}

bool is_calendar_date(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(t[k])) return false;
    const unsigned year = two_digits(t, 0) * 100 + two_digits(t, 2);
    const unsigned month = two_digits(t, 5);
    const unsigned day = two_digits(t, 8);
    if (year < 2020 || month < 1 || month > 12 || day < 1) return false;
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned length = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= length;
}

bool is_rfc3339_utc_timestamp(std::string_view t) {
    if (t.size() < 20) return false;
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (!is_calendar_date(t.substr(0, 10)) || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    for (std::size_t k : {11, 12, 14, 15, 17, 18})
        if (!is_digit(t[k])) return false;
    if (two_digits(t, 11) > 23 || two_digits(t, 14) > 59 || two_digits(t, 17) > 59) return false;
    if (t.size() == 20) return t[19] == 'Z';
    if (t[19] != '.' || t.back() != 'Z') return false;
    const std::string_view fraction = t.substr(20, t.size() - 21);
    return !fraction.empty() && fraction.size() <= 9 &&
           std::all_of(fraction.begin(), fraction.end(), is_digit);
}

bool timestamp_is_later(std::string_view a, std::string_view b) {
    const int whole = a.substr(0, 19).compare(b.substr(0, 19));
    if (whole != 0) return whole > 0;
    return fraction_nanos(a) > fraction_nanos(b);
}

bool is_plain_name(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    for (std::size_t at = 0; at < text.size();) {
        const kivora_base::Utf8Char ch = kivora_base::decode_utf8_char(text, at);
        if (!ch.valid) return false;
        const char32_t c = ch.code_point;
        if (c == U'/' || c == U'\\' || c == U':' || c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
            is_invisible_format(c))
            return false;
        at += ch.length;
    }
    return true;
}

bool is_bates_affix(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const kivora_base::Utf8Char ch = kivora_base::decode_utf8_char(text, at);
        if (!ch.valid || ++characters > 64) return false;
        const char32_t c = ch.code_point;
        if (!((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) || c == 0xAD) return false;
        at += ch.length;
    }
    return true;
}

} // namespace kivora_seal::production
