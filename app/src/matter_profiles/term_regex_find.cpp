#include "kivora_lib/matter_profiles/term_regex_find.hpp"

#include "base/json_record.hpp"
#include "base/thread_pool.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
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

// What searching one page gives: its hits in the order they were found, then the failure that ended it, if
// any. A page is searched on its own; the caps over the whole search are applied when the pages are joined
// in page order, so the answer is the one a search of the pages one after another gives.
struct PageOutcome {
    std::vector<RegexHit> hits;
    std::optional<std::string> failure;
    std::exception_ptr thrown; // an exception of the page's search, raised again when it is joined
};

// When a whole search stops early: its time is up, or it was cancelled.
class SearchStop {
public:
    explicit SearchStop(const TermRegexRequest& request)
        : deadline_(std::chrono::steady_clock::now() + request.time_limit), cancelled_(request.cancelled) {}
    std::optional<std::string_view> reason() const {
        if (cancelled_ && cancelled_->load()) return kTermRegexCancelled;
        if (std::chrono::steady_clock::now() >= deadline_) return kTermRegexTooLong;
        return std::nullopt;
    }

private:
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<const std::atomic<bool>> cancelled_;
};

// The search of one page. It stops on its own once it holds more hits than the budget it was given: what
// the whole search may still collect, counted from fewer pages than come before this one, so that the joined
// search fails at that hit or before it.
class PageSearch {
public:
    PageSearch(const std::string& text, std::uint64_t page, const std::vector<Span16>& spans,
               std::uint64_t budget, const SearchStop& stop)
        : text_(text), page_(page), spans_(spans), budget_(budget), stop_(stop) {}

    PageOutcome search(const std::vector<detect::Regex>& terms) {
        PageOutcome out;
        auto ran = [&]() -> std::expected<void, std::string> {
            if (auto checked = check_spans(); !checked) return checked;
            for (std::uint64_t t = 0; t < terms.size(); ++t)
                if (auto searched = run(terms[t], t, out.hits); !searched) return searched;
            return {};
        }();
        if (!ran) out.failure = std::move(ran.error());
        return out;
    }

private:
    std::expected<void, std::string> check_spans() {
        if (spans_.empty()) return {};
        const std::uint64_t length = table().back();
        for (const Span16& s : spans_)
            if (s.start_utf16 > s.end_utf16 || s.end_utf16 > length)
                return std::unexpected(
                    error_text(term_error::ExclusionSpanOutOfRange{page_, s.start_utf16, s.end_utf16}));
        return {};
    }

    std::expected<void, std::string> run(const detect::Regex& regex, std::uint64_t term,
                                         std::vector<RegexHit>& hits) {
        std::size_t offset = 0;
        while (offset <= text_.size()) {
            if (auto stopped = stop_.reason()) return std::unexpected(std::string(*stopped));
            auto found = regex.find_at(text_, offset);
            if (!found) return std::unexpected(error_text(term_error::Compile{found.error().message, term}));
            if (!*found) break;
            const detect::RegexMatch m = **found;
            if (m.start == m.end)
                return std::unexpected(error_text(term_error::EmptyMatchAtPage{term, page_}));
            if (hits.size() >= budget_)
                return std::unexpected(error_text(term_error::TooManyMatches{kMaxRegexHits}));
            const std::vector<std::uint32_t>& units = table();
            RegexHit hit{term, page_, units[m.start], units[m.end], false};
            hit.excused = std::any_of(spans_.begin(), spans_.end(), [&](const Span16& s) {
                return s.start_utf16 <= hit.start_utf16 && hit.end_utf16 <= s.end_utf16;
            });
            hits.push_back(hit);
            if (!hit.excused) {
                offset = m.end;
                continue;
            }
            if (++excused_ > kMaxExcusedRegexHits)
                return std::unexpected(error_text(term_error::TooManyExcusedMatches{kMaxExcusedRegexHits}));
            // One character on, so that a longer or shifted match leaving the span is still found.
            offset = m.start + kivora_base::decode_utf8_char(text_, m.start).length;
        }
        return {};
    }

    // Built once per page, on first need.
    const std::vector<std::uint32_t>& table() {
        if (table_.empty()) table_ = detect::utf16_offset_table(text_);
        return table_;
    }

    const std::string& text_;
    std::uint64_t page_;
    const std::vector<Span16>& spans_;
    std::uint64_t budget_;
    const SearchStop& stop_;
    std::uint64_t excused_ = 0;
    std::vector<std::uint32_t> table_; // empty until built (a built table has at least one entry)
};

// Joins the pages' outcomes in page order, applying the caps over the whole search.
class HitJoin {
public:
    std::expected<void, std::string> add(PageOutcome& page) {
        if (page.thrown) std::rethrow_exception(page.thrown);
        for (const RegexHit& hit : page.hits) {
            if (hits_.size() >= kMaxRegexHits)
                return std::unexpected(error_text(term_error::TooManyMatches{kMaxRegexHits}));
            hits_.push_back(hit);
            if (hit.excused && ++excused_ > kMaxExcusedRegexHits)
                return std::unexpected(error_text(term_error::TooManyExcusedMatches{kMaxExcusedRegexHits}));
        }
        if (page.failure) return std::unexpected(std::move(*page.failure));
        return {};
    }
    std::uint64_t size() const { return hits_.size(); }
    std::vector<RegexHit> take() { return std::move(hits_); }

private:
    std::vector<RegexHit> hits_;
    std::uint64_t excused_ = 0;
};

// Pages searched in parallel by a few threads while the calling thread joins them in page order (and
// searches too whenever the next page to join is not ready). At most kPagesAhead pages beyond the last
// joined one are searched, which bounds the hits held at once; the first failure stops the search.
class ParallelPages {
public:
    ParallelPages(const TermRegexRequest& request, const std::vector<detect::Regex>& terms)
        : request_(request), terms_(terms), stop_(request), outcomes_(request.pages.size()) {}

    std::expected<std::vector<RegexHit>, std::string> run() {
        const std::size_t pages = request_.pages.size();
        std::vector<std::jthread> helpers;
        const std::size_t wanted =
            pages < kPagesPerHelper ? 0 : std::min<std::size_t>(kMaxHelpers, pages / kPagesPerHelper);
        for (std::size_t i = 0; i < std::min<std::size_t>(wanted, helper_threads()); ++i) {
            try {
                helpers.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                break; // fewer helpers; the calling thread searches what they do not
            }
        }
        auto joined = join_all();
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ready_.notify_all();
        helpers.clear(); // joins them before the outcomes go away
        return joined;
    }

private:
    static constexpr std::size_t kMaxHelpers = 7;
    static constexpr std::size_t kPagesPerHelper = 16;
    static constexpr std::size_t kPagesAhead = 16;

    static std::size_t helper_threads() {
        const unsigned n = std::thread::hardware_concurrency();
        return n > 1 ? n - 1 : 0;
    }

    struct Claim {
        std::size_t page;
        std::uint64_t budget;
    };

    PageOutcome search_page(Claim c) {
        static const std::vector<Span16> kNoSpans;
        const std::vector<Span16>& spans =
            c.page < request_.excused.size() ? request_.excused[c.page] : kNoSpans;
        try {
            return PageSearch(request_.pages[c.page], c.page, spans, c.budget, stop_).search(terms_);
        } catch (...) {
            PageOutcome out;
            out.thrown = std::current_exception();
            return out;
        }
    }

    // Under the lock: the next page anyone may search, if any.
    std::optional<Claim> claim() {
        if (stopped_ || next_ >= outcomes_.size() || next_ >= joined_ + kPagesAhead) return std::nullopt;
        return Claim{next_++, kMaxRegexHits - joined_hits_};
    }

    void finish(std::size_t p, PageOutcome out) {
        {
            std::lock_guard lock(mutex_);
            outcomes_[p] = std::move(out);
        }
        ready_.notify_all();
    }

    void help() {
        std::unique_lock lock(mutex_);
        while (true) {
            ready_.wait(
                lock, [&] { return stopped_ || next_ >= outcomes_.size() || next_ < joined_ + kPagesAhead; });
            const auto p = claim();
            if (!p) return;
            lock.unlock();
            finish(p->page, search_page(*p));
            lock.lock();
        }
    }

    std::expected<std::vector<RegexHit>, std::string> join_all() {
        HitJoin join;
        std::unique_lock lock(mutex_);
        while (joined_ < outcomes_.size()) {
            if (!outcomes_[joined_]) {
                if (const auto p = claim()) {
                    lock.unlock();
                    finish(p->page, search_page(*p));
                    lock.lock();
                } else {
                    ready_.wait(lock, [&] { return outcomes_[joined_].has_value(); });
                }
                continue;
            }
            PageOutcome page = std::move(*outcomes_[joined_]);
            outcomes_[joined_].reset();
            lock.unlock();
            auto added = join.add(page);
            if (!added) return std::unexpected(std::move(added.error()));
            lock.lock();
            ++joined_;
            joined_hits_ = join.size();
            ready_.notify_all();
        }
        return join.take();
    }

    const TermRegexRequest& request_;
    const std::vector<detect::Regex>& terms_;
    const SearchStop stop_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<PageOutcome>> outcomes_;
    std::size_t next_ = 0;          // the next page to search
    std::size_t joined_ = 0;        // pages joined so far
    std::uint64_t joined_hits_ = 0; // their hits
    bool stopped_ = false;
};

} // namespace

std::expected<std::vector<RegexHit>, std::string> find_term_regex_hits(const TermRegexRequest& request) {
    auto compiled = detect::build_term_regex(request.terms);
    if (!compiled) return std::unexpected(error_text(compiled.error()));
    if (request.excused.size() > request.pages.size())
        return std::unexpected(
            error_text(term_error::ExclusionPagesMismatch{request.excused.size(), request.pages.size()}));
    auto hits = ParallelPages(request, *compiled).run();
    if (!hits) return hits;
    std::sort(hits->begin(), hits->end(), [](const RegexHit& a, const RegexHit& b) {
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

namespace {

// The cancel flags of the searches running now.
struct RunningSearches {
    std::set<std::shared_ptr<std::atomic<bool>>> flags;
};

std::shared_ptr<Guarded<RunningSearches>> running_searches(App& app) {
    app.states().manage<RunningSearches>(); // kept when already registered
    return app.states().get<RunningSearches>();
}

} // namespace

void register_term_regex_command(Dispatcher& commands, TermRegexSearch search) {
    // Cancel reaches the searches running and those still waiting for a worker.
    commands.register_command("cancel_term_regex_find", CommandRun::sync,
                              [&commands](CommandCall& call) -> CommandResult {
                                  running_searches(call.app)->with([](RunningSearches& running) {
                                      for (const auto& flag : running.flags)
                                          flag->store(true);
                                  });
                                  commands.cancel_waiting("term_regex_find", kTermRegexCancelled);
                                  return JsonValue(nullptr);
                              });
    commands.register_command("term_regex_find", CommandRun::async,
                              [search = std::move(search)](CommandCall& call) -> CommandResult {
                                  auto request = read_request(call);
                                  if (!request) return std::unexpected(request.error());
                                  auto flag = std::make_shared<std::atomic<bool>>(false);
                                  request->cancelled = flag;
                                  auto running = running_searches(call.app);
                                  running->with([&](RunningSearches& r) { r.flags.insert(flag); });
                                  struct Done {
                                      std::shared_ptr<Guarded<RunningSearches>> running;
                                      std::shared_ptr<std::atomic<bool>> flag;
                                      ~Done() {
                                          running->with([&](RunningSearches& r) { r.flags.erase(flag); });
                                      }
                                  } done{running, flag};
                                  auto work = [&]() { return search(*request); };
                                  auto hits = kivora_base::run_guarded("the regex search", work);
                                  if (!hits) return std::unexpected(hits.error());
                                  return json_answer(regex_hits_to_json(*hits));
                              });
}

} // namespace kivora_lib::matter_profiles
