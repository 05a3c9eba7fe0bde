#include "kivora_lib/matter_profiles/term_regex_find.hpp"

#include "base/json_record.hpp"
#include "base/thread_pool.hpp"
#include "base/utf.hpp"

#include <algorithm>
#include <tuple>

namespace kivora_lib::matter_profiles {

namespace detect = redaction_core::detect;
namespace term_error = redaction_core::detect::term_error;
using kivora_base::JsonError;
using kivora_base::JsonValue;

namespace {

// Terms and spans are read like serde reads them: an object or the two-element array form, other members
// ignored.
constexpr kivora_base::RecordOptions kLenient{kivora_base::UnknownMembers::ignore, true};

std::expected<detect::RegexTerm, JsonError> regex_term_from_value(const JsonValue& value) {
    kivora_base::RecordReader r(value, "RegexTerm", kLenient);
    detect::RegexTerm t;
    t.pattern = r.required<std::string>("pattern");
    t.case_sensitive = r.required<bool>("case_sensitive");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return t;
}

std::expected<Span16, JsonError> span_from_value(const JsonValue& value) {
    kivora_base::RecordReader r(value, "Span16", kLenient);
    Span16 s;
    s.start_utf16 = r.required<std::uint64_t>("start_utf16");
    s.end_utf16 = r.required<std::uint64_t>("end_utf16");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return s;
}

std::expected<std::vector<Span16>, JsonError> span_list_from_value(const JsonValue& value) {
    return kivora_base::decode_json_array<Span16>(value, span_from_value);
}

std::string error_text(const detect::TermRegexError& error) {
    return detect::term_regex_error_display(error);
}

// The search of one page, appending its hits; counts the excused hits over the whole search.
class PageSearch {
public:
    PageSearch(const std::string& text, std::uint64_t page, const std::vector<Span16>& spans,
               std::vector<RegexHit>& hits, std::uint64_t& excused_total)
        : text_(text), page_(page), spans_(spans), hits_(hits), excused_total_(excused_total) {}

    std::expected<void, std::string> check_spans() {
        if (spans_.empty()) return {};
        const std::uint64_t length = table().back();
        for (const Span16& s : spans_)
            if (s.start_utf16 > s.end_utf16 || s.end_utf16 > length)
                return std::unexpected(
                    error_text(term_error::ExclusionSpanOutOfRange{page_, s.start_utf16, s.end_utf16}));
        return {};
    }

    std::expected<void, std::string> run(const detect::Regex& regex, std::uint64_t term) {
        std::size_t offset = 0;
        while (offset <= text_.size()) {
            auto found = regex.find_at(text_, offset);
            if (!found) return std::unexpected(error_text(term_error::Compile{found.error().message, term}));
            if (!*found) break;
            const detect::RegexMatch m = **found;
            if (m.start == m.end)
                return std::unexpected(error_text(term_error::EmptyMatchAtPage{term, page_}));
            if (hits_.size() >= kMaxRegexHits)
                return std::unexpected(error_text(term_error::TooManyMatches{kMaxRegexHits}));
            const std::vector<std::uint32_t>& units = table();
            RegexHit hit{term, page_, units[m.start], units[m.end], false};
            hit.excused = std::any_of(spans_.begin(), spans_.end(), [&](const Span16& s) {
                return s.start_utf16 <= hit.start_utf16 && hit.end_utf16 <= s.end_utf16;
            });
            hits_.push_back(hit);
            if (!hit.excused) {
                offset = m.end;
                continue;
            }
            if (++excused_total_ > kMaxExcusedRegexHits)
                return std::unexpected(error_text(term_error::TooManyExcusedMatches{kMaxExcusedRegexHits}));
            // One character on, so that a longer or shifted match leaving the span is still found.
            offset = m.start + kivora_base::decode_utf8_char(text_, m.start).length;
        }
        return {};
    }

private:
    // Built once per page, on first need.
    const std::vector<std::uint32_t>& table() {
        if (table_.empty()) table_ = detect::utf16_offset_table(text_);
        return table_;
    }

    const std::string& text_;
    std::uint64_t page_;
    const std::vector<Span16>& spans_;
    std::vector<RegexHit>& hits_;
    std::uint64_t& excused_total_;
    std::vector<std::uint32_t> table_; // empty until built (a built table has at least one entry)
};

} // namespace

std::expected<std::vector<RegexHit>, std::string> find_term_regex_hits(const TermRegexRequest& request) {
    auto compiled = detect::build_term_regex(request.terms);
    if (!compiled) return std::unexpected(error_text(compiled.error()));
    if (request.excused.size() > request.pages.size())
        return std::unexpected(
            error_text(term_error::ExclusionPagesMismatch{request.excused.size(), request.pages.size()}));
    std::vector<RegexHit> hits;
    std::uint64_t excused_total = 0;
    static const std::vector<Span16> kNoSpans;
    for (std::uint64_t p = 0; p < request.pages.size(); ++p) {
        const std::vector<Span16>& spans = p < request.excused.size() ? request.excused[p] : kNoSpans;
        PageSearch page(request.pages[p], p, spans, hits, excused_total);
        if (auto checked = page.check_spans(); !checked) return std::unexpected(checked.error());
        for (std::uint64_t t = 0; t < compiled->size(); ++t)
            if (auto searched = page.run((*compiled)[t], t); !searched)
                return std::unexpected(searched.error());
    }
    std::sort(hits.begin(), hits.end(), [](const RegexHit& a, const RegexHit& b) {
        return std::tie(a.page, a.start_utf16, a.term, a.end_utf16) <
               std::tie(b.page, b.start_utf16, b.term, b.end_utf16);
    });
    return hits;
}

JsonValue regex_hits_to_json(const std::vector<RegexHit>& hits) {
    JsonValue list = JsonValue::array();
    // Reserved: growing a large array moves (copies) every hit object already built.
    list.as_array().reserve(hits.size());
    for (const RegexHit& h : hits) {
        JsonValue o = JsonValue::object();
        o.as_object().reserve(5);
        o.add_member("term", h.term);
        o.add_member("page", h.page);
        o.add_member("start_utf16", h.start_utf16);
        o.add_member("end_utf16", h.end_utf16);
        o.add_member("excused", h.excused);
        list.push_back(std::move(o));
    }
    return list;
}

namespace {

std::expected<TermRegexRequest, std::string> read_request(CommandCall& call) {
    TermRegexRequest request;
    auto terms = call.args.optional_value("terms");
    if (!terms) return std::unexpected(terms.error());
    if (!*terms)
        return std::unexpected(
            call.args.refusal("terms", "command term_regex_find missing required key terms"));
    auto decoded = kivora_base::decode_json_array<detect::RegexTerm>(**terms, regex_term_from_value);
    if (!decoded) return std::unexpected(call.args.refusal("terms", decoded.error().message));
    request.terms = std::move(*decoded);
    auto pages = call.args.list_of_texts("pages");
    if (!pages) return std::unexpected(pages.error());
    request.pages = std::move(*pages);
    auto excused = call.args.optional_value("excused");
    if (!excused) return std::unexpected(excused.error());
    if (*excused) {
        auto spans = kivora_base::decode_json_array<std::vector<Span16>>(**excused, span_list_from_value);
        if (!spans) return std::unexpected(call.args.refusal("excused", spans.error().message));
        request.excused = std::move(*spans);
    }
    return request;
}

} // namespace

void register_term_regex_command(Dispatcher& commands, TermRegexSearch search) {
    commands.register_command("term_regex_find", CommandRun::async,
                              [search = std::move(search)](CommandCall& call) -> CommandResult {
                                  auto request = read_request(call);
                                  if (!request) return std::unexpected(request.error());
                                  auto work = [&]() { return search(*request); };
                                  auto hits = kivora_base::run_guarded("the regex search", work);
                                  if (!hits) return std::unexpected(hits.error());
                                  return json_answer(regex_hits_to_json(*hits));
                              });
}

} // namespace kivora_lib::matter_profiles
