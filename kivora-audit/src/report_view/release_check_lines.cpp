/*
 * Sorts the recorded release checks into the lists of lines a reader is shown. The JSON overload
 * only reads rows and the page count, then hands both to the row overload. That one walks the
 * checks first, grouping each one's evidence by code, wording the groups and choosing a list by
 * status. The area lines come after that walk, because the page totals in them need the unreadable
 * pages gathered from every check. Passed and not applicable checks that belong to no area are
 * added last.
 */
#include "kivora_audit/report_view/release_check_lines.hpp"

#include "json_lookup.hpp"
#include "kivora_audit/audit_v2/registry.hpp"
#include "kivora_audit/report_view/page_phrases.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kivora_seal::report_view {
namespace {

using audit_v2::EvidenceCategory;
using audit_v2::find_registry_check;
using audit_v2::lookup_evidence_code;
using kivora_base::JsonValue;

// One topic that stands for up to three checks. passed_line is used when all of its recorded
// checks passed and none_line when all were not applicable; any other mix is worded check by
// check.
struct Area {
    std::array<std::string_view, 3> ids; // unused slots empty
    std::string_view passed_line;
    std::string_view none_line;
};

// The order here is the order in which area lines are shown, whatever order the report records its
// checks in. {pages} and {all_pages} are filled in when the line is rendered.
constexpr std::array<Area, 11> areas{{
    {{"kivora.check.cover-without-removal"},
     "No text found under any black or white box ({pages})",
     "Boxes over text: none in this file"},
    {{"kivora.check.optional-content", "kivora.check.embedded-files", "kivora.check.annotations"},
     kHiddenContentPassedLine,
     "Layers, embedded files and comments: none in this file"},
    {{"kivora.check.incremental-revisions"},
     "Single version: no earlier saves recoverable",
     "Earlier versions: none in this file"},
    {{"kivora.check.page-text-coverage"},
     "Page text readable on {all_pages} (no scanned pages)",
     "Page text: none in this file"},
    {{"kivora.check.active-content", "kivora.check.thumbnails"},
     "No scripts, automatic actions or page thumbnails",
     "Scripts, actions and thumbnails: none in this file"},
    {{"kivora.check.semantic-content"},
     "No bookmarks, tooltips, labels or alternate text need review",
     "Bookmarks, tooltips, labels and alternate text: none in this file"},
    {{"kivora.check.metadata"},
     "Document properties and metadata read",
     "Document properties and metadata: none in this file"},
    {{"kivora.check.form-values"},
     "No form field holds a value that is not shown on a page",
     "Form fields: none in this file"},
    {{"kivora.check.region-emptiness", "kivora.check.removed-byte-survivor"},
     "Nothing remains under the areas Kivora redacted, and the removed text was not found",
     "Removed-text search: only applies to files Kivora redacted"},
    {{"kivora.check.detection-profile"},
     "Kivora's detector found no identifiers it recognises in the page text",
     "Detection profile: none was requested for this file"},
    {{"kivora.check.ocr-layer"},
     "Searchable text on scanned pages matches the sealed report",
     "Searchable text on scanned pages: none in this file"},
}};

// `other` covers every status that is neither a pass nor not applicable, and those checks get no
// line in the checked or none lists.
enum class CheckKind : std::uint8_t { passed, not_applicable, other };

using Item = ReleaseCheckItem;

// The evidence items of one check that share a code, so that they give one line with all their
// pages instead of a line each.
struct Group {
    std::string code;
    std::vector<std::uint64_t> pages; // numbered from 1
    // Set as soon as one item names a page; it separates "no page known" from a list of pages.
    bool names_pages = false;
    std::uint64_t items = 0;

    // Returns nothing, not an empty list, when no item named a page. Several items on one page
    // show that page once.
    std::optional<std::vector<std::uint64_t>> shown_pages() const {
        if (!names_pages) {
            return std::nullopt;
        }
        return sorted_distinct(pages);
    }
};

// Pages are stored from 0 and shown from 1; the one index that cannot be shown in 64 bits stays at the
// largest number rather than wrapping round to 0.
std::uint64_t shown_page(std::uint64_t index) {
    return index == UINT64_MAX ? index : index + 1;
}

std::string_view title_of(std::string_view id) {
    const auto* entry = find_registry_check(id);
    // An id the registry does not know gets a neutral title, so the raw id is not put into the
    // text.
    return entry != nullptr ? entry->title : std::string_view{"A check"};
}

std::string none_text_of(std::string_view id) {
    const auto* entry = find_registry_check(id);
    // The registry's own wording comes first; otherwise the title is completed, so an unknown id
    // gives "A check: none in this file".
    if (entry != nullptr && entry->none_text.has_value()) {
        return std::string(*entry->none_text);
    }
    return std::string(title_of(id)) + ": none in this file";
}

bool is_truncation_marker(std::string_view code) {
    // With either marker the recorded items are only a lower bound, so counts are worded "at
    // least" and the places of removed text count as incomplete.
    return code == "evidence_truncated" || code == "engine_evidence_truncated";
}

// The line for the text a check found still present after it was removed.
ResultLine removed_text_line(std::string_view sentence, const std::vector<Item>& items, bool truncated) {
    // What the evidence says about one region. A region can be both located and undetermined, when
    // one find has a clear place and another does not.
    struct Marks {
        bool located = false;
        bool undetermined = false;
        bool on_page = false;
    };
    std::vector<std::uint64_t> from;
    std::map<std::uint64_t, Marks> regions;
    // Once true it stays true, and the wording then no longer claims that the places named are all
    // there are.
    bool incomplete = truncated;
    // This pass collects the regions whose text was recoverable. It must finish before the finds
    // are read, because a find may be recorded ahead of the item that names its region.
    for (const auto& item : items) {
        if (item.code != "removed_text_recoverable") {
            continue;
        }
        if (item.page) {
            from.push_back(shown_page(*item.page));
        }
        // An item without a region cannot be matched to any find, so its text may be somewhere the
        // line cannot name.
        if (item.region) {
            regions.try_emplace(*item.region);
        } else {
            incomplete = true;
        }
    }
    std::vector<std::uint64_t> found;
    bool off_pages = false;
    for (const auto& item : items) {
        if (!item.region) {
            continue;
        }
        const auto region = regions.find(*item.region);
        // A find for a region that no recoverable item named has no part in this line.
        if (region == regions.end()) {
            continue;
        }
        auto& marks = region->second;
        // The code and the presence of a page must agree. An on-page find without a page, or an
        // off-page find with one, falls through to the last branch and makes its region
        // undetermined.
        if (item.code == "removed_text_found_on_page" && item.page) {
            found.push_back(shown_page(*item.page));
            marks.located = true;
            marks.on_page = true;
        } else if (item.code == "removed_text_found_off_page" && !item.page) {
            marks.located = true;
            off_pages = true;
        } else if (item.code.starts_with("removed_text_found_") ||
                   item.code == "removed_text_location_unknown") {
            marks.undetermined = true;
        }
    }
    std::vector<std::uint64_t> on_page_regions;
    for (const auto& [index, marks] : regions) {
        // One region with no find, or with an unclear one, is enough to make the whole line
        // incomplete, even if the other regions were located.
        if (marks.undetermined || !marks.located) {
            incomplete = true;
        }
        // The map is walked in ascending key order, so the region list comes out sorted and
        // without duplicates.
        if (marks.on_page) {
            on_page_regions.push_back(index);
        }
    }
    from = sorted_distinct(std::move(from));
    found = sorted_distinct(std::move(found));

    std::string from_pages;
    if (auto phrase = page_list_phrase(from)) {
        from_pages = " from " + *phrase;
    }
    std::vector<std::string> places;
    if (auto phrase = page_list_phrase(found)) {
        places.push_back("on " + *phrase);
    }
    if (off_pages) {
        // While something is still unlocated, the text must not say that it is not on a page, so
        // the weaker wording is used.
        places.emplace_back(incomplete ? "outside the pages" : "elsewhere in the file (not on a page)");
    }
    std::string joined;
    for (const auto& place : places) {
        joined += joined.empty() ? place : " and " + place;
    }
    std::string found_at;
    // Say region 0 was found on page index 4. If region 1 has no find, the text reads "in the
    // file, including on page 5"; if region 0 is the only one, it reads "on page 5".
    if (incomplete) {
        found_at = places.empty() ? " in the file" : " in the file, including " + joined;
    } else {
        // There is at least one place here: the caller comes with a recoverable item, an item
        // without a region would have set incomplete, and every region left was located.
        found_at = " " + joined;
    }
    auto text = replace_all(replace_all(sentence, "{from_pages}", from_pages), "{found_at}", found_at);
    ResultLine line{std::move(text), std::nullopt, std::nullopt};
    // The page and region lists are set only when they hold something, so an unset list means that
    // no place on a page is known.
    if (!found.empty()) {
        line.pages = std::move(found);
    }
    if (!on_page_regions.empty()) {
        line.regions = std::move(on_page_regions);
    }
    return line;
}

void add_distinct(ResultLines& list, ResultLine line) {
    // Different checks can lead to an equal line, which is shown once, at the position where it
    // first came up.
    if (std::ranges::find(list, line) == list.end()) {
        list.push_back(std::move(line));
    }
}

} // namespace

ReleaseCheckLines render_release_checks(const JsonValue& report) {
    std::vector<ReleaseCheckRow> rows;
    const auto* checks = array_member(member(&report, "release_check"), "checks");
    // The conditional yields a temporary array, a copy when the report has checks, that lives
    // until the loop ends. A report without checks gives no rows, not an error.
    for (const auto& check : checks != nullptr ? *checks : kivora_base::JsonArray{}) {
        rows.push_back({text_or_empty(&check, "id"), text_or_empty(&check, "status"), {}});
        // This reference holds only until the next push_back into rows, so it must not be kept
        // beyond this pass of the loop.
        auto& row = rows.back();
        if (const auto* evidence = array_member(&check, "evidence")) {
            row.evidence.reserve(evidence->size());
            for (const auto& element : *evidence) {
                // A page or region that is absent or not a non-negative integer stays unset, and a
                // missing code becomes empty text; the item is kept either way.
                row.evidence.push_back({text_or_empty(&element, "code"), index_member(&element, "page"),
                                        index_member(&element, "region_index")});
            }
        }
    }
    // Only the total is wanted here, hence 0 unreadable pages. The row overload subtracts them
    // once it has found them in the evidence.
    return render_release_checks(rows, report_pages(report, 0).count);
}

ReleaseCheckLines render_release_checks(std::span<const ReleaseCheckRow> checks, std::uint64_t page_count) {
    ReleaseCheckLines out;
    // A set, because several checks may report the same page as unreadable and it must be
    // subtracted only once.
    std::set<std::uint64_t> unreadable;
    std::vector<std::pair<std::string, CheckKind>> classes; // in the order recorded

    for (const auto& check : checks) {
        ++out.checks_total;
        const auto& id = check.id;
        const auto& status = check.status;
        const auto title = title_of(id);
        const auto& items = check.evidence;

        // Kept in the order in which each code first appears, which becomes the order of the
        // lines.
        std::vector<Group> groups;
        bool truncated = false;
        for (const auto& item : items) {
            if ((item.code == "page_content_unreadable" || item.code == "survivor_scan_failed") &&
                item.page) {
                // Done whatever the status of the check, so a page that one check could not read
                // also lowers the totals in the other checks' lines.
                unreadable.insert(*item.page);
            }
            // Worked out over all items before any wording starts, since the marker may be
            // recorded after the items it limits.
            truncated = truncated || is_truncation_marker(item.code);
            auto group = std::ranges::find(groups, item.code, &Group::code);
            if (group == groups.end()) {
                groups.push_back({item.code, {}, false, 0});
                // push_back may move the vector's storage, so the iterator is taken afresh.
                group = std::prev(groups.end());
            }
            ++group->items;
            if (item.page) {
                group->pages.push_back(shown_page(*item.page));
                group->names_pages = true;
            }
        }

        // Tells whether some code of this check has a registry sentence that counts as a finding.
        // Only when there is none do unknown codes fall back to the check's title below.
        const bool has_sentence_code = std::ranges::any_of(groups, [](const Group& group) {
            const auto* entry = lookup_evidence_code(group.code);
            return entry != nullptr && entry->category != EvidenceCategory::information &&
                   entry->category != EvidenceCategory::no_sentence;
        });

        // Lines wait here until the status picks their list; for a passed, acknowledged or not
        // applicable check they are dropped. Information lines skip this and are shown for every
        // status.
        ResultLines pending;
        for (const auto& group : groups) {
            const auto* entry = lookup_evidence_code(group.code);
            const auto pages = group.shown_pages();
            // This code gets no line of its own. If a check has no other line, the title fallback
            // further down names it.
            if (group.code == "sensitive_text_visible") {
                continue;
            }
            if (entry != nullptr && group.code == "inline_image_removed_whole") {
                const auto n = group.items;
                // One item gives "1 inline image" with "was". When the evidence was cut short, one
                // item gives "at least 1 inline images" with "were", as the true number is open.
                const auto count = truncated
                                       ? fmt::format("at least {} inline images", n)
                                       : fmt::format("{} {}", n, n == 1 ? "inline image" : "inline images");
                const auto* verb = truncated || n != 1 ? "were" : "was";
                auto line = fill_on_pages(entry->sentence, pages);
                line.text = replace_all(replace_all(line.text, "{count}", count), "{was}", verb);
                out.information.push_back(std::move(line));
            } else if (entry != nullptr && entry->category == EvidenceCategory::information) {
                out.information.push_back(fill_on_pages(entry->sentence, pages));
            } else if (entry != nullptr && entry->category == EvidenceCategory::no_sentence) {
                continue;
            } else if (entry != nullptr && group.code == "detector_residual_identifier") {
                const auto n = group.items;
                // Unlike the image count, the noun follows n alone: one item in truncated evidence
                // reads "at least 1 value".
                const auto count =
                    fmt::format("{}{} {}", truncated ? "at least " : "", n, n == 1 ? "value" : "values");
                auto line = fill_on_pages(entry->sentence, pages);
                line.text = replace_all(line.text, "{count}", count);
                pending.push_back(std::move(line));
            } else if (entry != nullptr && group.code == "removed_text_recoverable") {
                // Gets all items of the check and not just this group, because the places where
                // the text was found are recorded under other codes.
                pending.push_back(removed_text_line(entry->sentence, items, truncated));
            } else if (group.code == "evidence_truncated") {
                pending.push_back(
                    new_result_line("More items of this kind were found than are listed here.", pages));
            } else if (entry != nullptr) {
                pending.push_back(fill_on_pages(entry->sentence, pages));
            } else if (!has_sentence_code) {
                // Codes the registry does not know are shown under the check's title, and equal
                // title lines are merged later by add_distinct.
                pending.push_back(new_result_line(std::string(title), pages));
            }
        }

        // Stays null for the statuses that do not report findings, which is what discards the
        // pending lines.
        ResultLines* target = nullptr;
        if (status == "pass") {
            classes.emplace_back(id, CheckKind::passed);
            // A pass may still include areas that were not searched. They are counted and shown as
            // not checked, beside the line for the pass.
            const auto unsearched =
                std::ranges::count(items, std::string_view{"region_not_byte_searched"}, &Item::code);
            if (unsearched != 0) {
                out.not_checked.push_back(
                    new_result_line(fmt::format("{} redacted area(s) held too little removed text to search "
                                                "the file for it (fewer than 3 "
                                                "characters).",
                                                unsearched)));
            }
        } else if (status == "acknowledged") {
            // An acknowledged check is left out of classes, so it counts as `other` and its area
            // cannot show the combined passed line.
            out.decisions.push_back(
                new_result_line(fmt::format("{}: a decision was recorded by the operator", title)));
        } else if (status == "not_applicable") {
            ++out.not_applicable_count;
            classes.emplace_back(id, CheckKind::not_applicable);
        } else if (status == "unsafe") {
            ++out.unsafe_count;
            target = &out.problems;
        } else if (status == "review_required") {
            target = &out.review;
        } else {
            // A missing, empty or unknown status ends up here too, so it is shown as incomplete
            // and not taken for a pass.
            ++out.incomplete_count;
            target = &out.reasons;
        }
        if (target != nullptr) {
            // Keeps a check with a finding status from vanishing when none of its evidence gave a
            // line.
            if (pending.empty()) {
                pending.push_back(new_result_line(std::string(title)));
            }
            for (auto& line : pending) {
                add_distinct(*target, std::move(line));
            }
        }
    }
    out.unreadable_pages = unreadable.size();

    // Needs the complete set from the loop above: 10 pages with 2 unreadable ones count as 8 read.
    const auto pages_read = pages_of(page_count, out.unreadable_pages).read;
    const auto class_of = [&classes](std::string_view id) {
        const auto found = std::ranges::find(classes, id, &std::pair<std::string, CheckKind>::first);
        // Ids without an entry were recorded with some other status.
        return found == classes.end() ? CheckKind::other : found->second;
    };

    for (const auto& area : areas) {
        std::vector<std::string_view> area_ids;
        for (const auto id : area.ids) {
            if (!id.empty()) {
                area_ids.push_back(id);
            }
        }
        std::vector<std::string_view> listed;
        for (const auto id : area_ids) {
            // Only checks the report holds take part. An area with none of them gets no line, and
            // an absent check does not stop the others from giving the combined line.
            if (std::ranges::find(checks, id, &ReleaseCheckRow::id) != checks.end()) {
                listed.push_back(id);
            }
        }
        if (listed.empty()) {
            continue;
        }
        const auto all_are = [&](CheckKind kind) {
            return std::ranges::all_of(listed, [&](std::string_view id) { return class_of(id) == kind; });
        };
        if (all_are(CheckKind::passed)) {
            // With 8 pages read, {pages} becomes "8 pages" and {all_pages} becomes "all 8 pages";
            // with one it is "the only page".
            const auto all_pages =
                pages_read == 1 ? std::string("the only page") : fmt::format("all {} pages", pages_read);
            out.checked.push_back(new_result_line(
                replace_all(replace_all(area.passed_line, "{pages}", page_count_phrase(pages_read)),
                            "{all_pages}", all_pages)));
        } else if (all_are(CheckKind::not_applicable)) {
            out.none_lines.push_back(new_result_line(std::string(area.none_line)));
        } else {
            // If embedded files are unsafe while layers and comments passed, the two passes are
            // listed by title and the third already stands among the problems.
            for (const auto id : listed) {
                switch (class_of(id)) {
                case CheckKind::passed:
                    out.checked.push_back(new_result_line(std::string(title_of(id))));
                    break;
                case CheckKind::not_applicable:
                    out.none_lines.push_back(new_result_line(none_text_of(id)));
                    break;
                case CheckKind::other:
                    break;
                }
            }
        }
    }

    // Picks up the checks that no area covers, in recorded order, so that a check missing from the
    // table still gets its line.
    for (const auto& [id, kind] : classes) {
        // Unused id slots are empty, so without the first test a check recorded without an id
        // would match one and lose its line.
        const bool in_area = !id.empty() && std::ranges::any_of(areas, [&id](const Area& area) {
            return std::ranges::find(area.ids, std::string_view{id}) != area.ids.end();
        });
        if (in_area) {
            continue;
        }
        if (kind == CheckKind::passed) {
            out.checked.push_back(new_result_line(std::string(title_of(id))));
        } else if (kind == CheckKind::not_applicable) {
            out.none_lines.push_back(new_result_line(none_text_of(id)));
        }
    }
    return out;
}

} // namespace kivora_seal::report_view
