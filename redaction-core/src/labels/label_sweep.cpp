/*
 * Collects the label texts of a PDF that are not drawn on its pages, then counts how many of them
 * match a set of needles. The sweep goes through bookmarks, form fields, structure tags and
 * annotations in turn, and each surface has its own walk with its own visited ids and limits, so
 * one that stops early does not end the others. Texts go into the entries and problems into the
 * notes of one shared result. Counting builds a matcher once, runs the text entries through it on
 * one budget, and reports whether the count may be too low.
 */
#include "redaction_core/labels/label_sweep.hpp"

#include "page_maps.hpp"

#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

namespace redaction_core::labels {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Annotations of these subtypes are left out of the annotation sweep. Link and Widget are not in
// the list, so their /Contents is recorded.
constexpr std::array<std::string_view, 18> kMarkupSubtypes = {
    "Text",      "FreeText", "Line",  "Square", "Circle", "Polygon",        "PolyLine", "Highlight", "Underline",
    "Squiggly",  "StrikeOut", "Stamp", "Caret", "Ink",    "Popup", "FileAttachment", "Sound",    "Redact"};

// The id is empty for a dictionary written inline. The dictionary pointer is borrowed from the
// document, which has to outlive it.
struct Resolved {
    const Dictionary* dict = nullptr;
    std::optional<ObjectId> id;
};

// The walk of one surface: its visited ids, counts and limits, and its notes.
class LabelWalk {
public:
    LabelWalk(const PdfDocument& doc, std::string_view surface, std::vector<std::string>& notes)
        : doc_(doc), surface_(surface), notes_(notes) {}

    void note_walk_problem(std::string_view message) { notes_.push_back(fmt::format("{}: {}", surface_, message)); }

    bool visit_within_limit() {
        // The count rises before the test, so the visit that reaches the limit exactly still
        // passes and the next one is refused. The stopped flag then tells callers to leave the
        // surface, not just skip the entry.
        if (++visits_ > kLabelWalkLimit) {
            note_walk_problem(fmt::format("more than {} entries, the rest were not inspected", kLabelWalkLimit));
            stopped_ = true;
            return false;
        }
        return true;
    }

    bool queue_within_limit(std::size_t length, std::size_t n) {
        // Checked before pushing, so the waiting list cannot grow by one huge array. The sum is
        // taken in 64 bits, and reaching the limit exactly is allowed.
        if (static_cast<std::uint64_t>(length) + n > kLabelWalkLimit) {
            note_walk_problem(fmt::format("more than {} entries waiting to be inspected, the rest were not inspected",
                                          kLabelWalkLimit));
            stopped_ = true;
            return false;
        }
        return true;
    }

    // One queue pop of the structure walk; false past four times the limit.
    bool pop_within_limit() {
        // Visits alone would not bound the structure walk, because content kids are dropped before
        // a visit is counted. Counting pops covers those too.
        constexpr std::uint64_t kMaxPops = kLabelWalkLimit * 4;
        if (++pops_ > kMaxPops) {
            note_walk_problem(fmt::format("more than {} queue entries, the rest were not inspected", kMaxPops));
            stopped_ = true;
            return false;
        }
        return true;
    }

    // An empty result has two meanings, which callers tell apart with stopped(): a repeated
    // reference ends the whole surface, while an unreadable object or a non-dictionary costs only
    // that entry. Inline dictionaries have no id and are not tracked as visited.
    std::optional<Resolved> resolve_walk_entry(const PdfObject& value) {
        if (const Dictionary* dict = value.as_dictionary()) return Resolved{dict, std::nullopt};
        if (auto id = value.as_reference()) {
            if (visited_.contains(*id)) {
                note_walk_problem(
                    fmt::format("object {} is reached more than once (a loop or shared entry)", id->number));
                stopped_ = true;
                return std::nullopt;
            }
            // Marked before the lookup, so an object that cannot be read counts as reached as
            // well.
            visited_.insert(*id);
            auto found = saprel::lookup_object(doc_, *id);
            const Dictionary* dict = found ? (*found)->as_dictionary() : nullptr;
            if (dict == nullptr) {
                note_walk_problem(fmt::format("object {} could not be read", id->number));
                return std::nullopt;
            }
            return Resolved{dict, *id};
        }
        note_walk_problem("an entry is not a dictionary");
        return std::nullopt;
    }

    bool stopped() const { return stopped_; }
    bool visited(ObjectId id) const { return visited_.contains(id); }
    void mark_visited(ObjectId id) { visited_.insert(id); }

private:
    const PdfDocument& doc_;
    // Only a view, so the caller's string must outlive the walk; the callers here pass literals.
    std::string_view surface_;
    std::vector<std::string>& notes_;
    // Shared by all phases of one surface. The second bookmark loop and the widget pass depend on
    // it to skip what the first phase has already handled.
    std::unordered_set<ObjectId, saprel::ObjectIdHash> visited_;
    std::uint64_t visits_ = 0;
    std::uint64_t pops_ = 0;
    bool stopped_ = false;
};

// Absent is a normal document without that feature and gets no note, while Unreadable does. The
// pointer is set only for Found.
struct CatalogEntry {
    enum class State : std::uint8_t { Absent, Unreadable, Found } state = State::Absent;
    const Dictionary* dict = nullptr;
};

CatalogEntry catalog_entry_dictionary(const PdfDocument& doc, const Dictionary& catalog, std::string_view key) {
    const PdfObject* value = catalog.find(key);
    if (value == nullptr || value->is_null()) return {};
    const PdfObject* resolved = saprel::resolve_reference(doc, *value);
    if (resolved != nullptr && resolved->as_dictionary() != nullptr) {
        return {CatalogEntry::State::Found, resolved->as_dictionary()};
    }
    // A reference to a null object counts as absent, the same as a missing key. A failed lookup or
    // a value of another type falls through to Unreadable.
    if (resolved != nullptr && resolved->is_null()) return {};
    return {CatalogEntry::State::Unreadable, nullptr};
}

class Sweeper {
public:
    Sweeper(const PdfDocument& doc, LabelSweep& out) : doc_(doc), out_(out), maps_(build_page_maps(doc)) {}

    void run() {
        auto catalog = saprel::catalog(doc_);
        if (!catalog) {
            out_.notes.emplace_back("the document catalogue could not be read");
            return;
        }
        // An incomplete page tree does not end the sweep: bookmarks, fields and tags start from
        // the catalogue, and the pages that were found are still searched.
        const bool pages_incomplete = saprel::page_walk_incomplete(doc_);
        if (pages_incomplete) out_.notes.emplace_back("the page tree could not be fully read");
        bookmarks(**catalog);
        form_fields(**catalog);
        tags(**catalog);
        annotations(pages_incomplete);
    }

private:
    void record(const Dictionary& dict, std::string_view key, std::optional<std::uint32_t> page,
                std::optional<ObjectId> object, LabelKind kind) {
        LabelText text = decode_label_text(doc_, dict.find(key));
        // Only a missing text is dropped. A text that is there but could not be decoded stays in
        // the entries, so that count_label_matches can report its result as incomplete.
        if (text.kind == LabelText::Kind::Absent) return;
        out_.entries.push_back(LabelEntry{std::move(text), page, object, kind});
    }

    // Gives a number only for a reference to a page the maps know. Anything else, such as a null
    // pointer, an inline value or an unknown id, gives no page, and the label is then recorded
    // without one.
    std::optional<std::uint32_t> page_number(const PdfObject* value) const {
        if (value == nullptr) return std::nullopt;
        auto id = value->as_reference();
        if (!id) return std::nullopt;
        auto it = maps_.page_numbers_by_id.find(*id);
        if (it == maps_.page_numbers_by_id.end()) return std::nullopt;
        return it->second;
    }

    // --- bookmarks ---

    static void push_outline_links(const Dictionary& item, std::vector<ObjectId>& ids) {
        for (std::string_view key : {"Last", "Prev"}) {
            if (const PdfObject* v = item.find(key)) {
                if (auto id = v->as_reference()) ids.push_back(*id);
            }
        }
    }

    void record_outline_item(const Dictionary& item, std::optional<ObjectId> object) {
        LabelText text = decode_label_text(doc_, item.find("Title"));
        if (text.kind == LabelText::Kind::Absent) return;
        const PdfObject* dest = item.find("Dest");
        // The action's /D is consulted only when the item has no /Dest of its own.
        if (dest == nullptr) {
            if (const PdfObject* action = item.find("A")) {
                if (const Dictionary* a = saprel::dict_get_dictionary(doc_, *action)) dest = a->find("D");
            }
        }
        std::optional<std::uint32_t> page;
        if (dest != nullptr) {
            const Array* array = saprel::dict_get_array(doc_, *dest);
            // An explicit destination is an array whose first element refers to the page. A named
            // destination is not an array, so the title is recorded without a page.
            if (array != nullptr && !array->empty()) page = page_number(&array->front());
        }
        out_.entries.push_back(LabelEntry{std::move(text), page, object, LabelKind::BookmarkTitle});
    }

    // Works in two phases under one visit limit. The first follows /First and /Next and treats a
    // repeated reference as a fault in the outline; the second goes through the saved /Last and
    // /Prev ids, where repeats are expected and skipped without a note.
    void bookmarks(const Dictionary& catalog) {
        LabelWalk walk(doc_, "bookmarks", out_.notes);
        const CatalogEntry root = catalog_entry_dictionary(doc_, catalog, "Outlines");
        if (root.state == CatalogEntry::State::Unreadable) walk.note_walk_problem("the outline root could not be read");
        if (root.state != CatalogEntry::State::Found) return;
        std::vector<ObjectId> ids;
        push_outline_links(*root.dict, ids);
        std::vector<const PdfObject*> stack;
        if (const PdfObject* first = root.dict->find("First")) stack.push_back(first);
        while (!stack.empty()) {
            const PdfObject* value = stack.back();
            stack.pop_back();
            if (value->is_null()) continue;
            if (!walk.visit_within_limit()) return;
            auto item = walk.resolve_walk_entry(*value);
            if (!item) {
                if (walk.stopped()) return;
                continue;
            }
            record_outline_item(*item->dict, item->id);
            push_outline_links(*item->dict, ids);
            if (!walk.queue_within_limit(stack.size(), 2)) return;
            // /Next goes on before /First so that children are popped first. If A has the child A1
            // and the sibling B, the stack holds B, A1 and the titles come out as A, A1, B.
            if (const PdfObject* next = item->dict->find("Next")) stack.push_back(next);
            if (const PdfObject* first = item->dict->find("First")) stack.push_back(first);
        }
        // Items reachable only through /Last or /Prev.
        while (!ids.empty()) {
            const ObjectId id = ids.back();
            ids.pop_back();
            if (walk.visited(id)) continue;
            if (!walk.visit_within_limit()) return;
            walk.mark_visited(id);
            auto found = saprel::lookup_object(doc_, id);
            // A null object is an empty link and is passed over quietly; only a failed lookup or a
            // wrong type is noted below.
            if (found && (*found)->is_null()) continue;
            const Dictionary* item = found ? (*found)->as_dictionary() : nullptr;
            if (item == nullptr) {
                walk.note_walk_problem(fmt::format("object {} could not be read", id.number));
                continue;
            }
            record_outline_item(*item, id);
            if (!walk.queue_within_limit(ids.size(), 4)) return;
            // The first phase never saw this item, so all four links have to be followed from
            // here. Those already visited are dropped when popped.
            for (std::string_view key : {"First", "Next", "Last", "Prev"}) {
                if (const PdfObject* v = item->find(key)) {
                    if (auto link = v->as_reference()) ids.push_back(*link);
                }
            }
        }
    }

    // --- form fields ---

    void record_field_labels(const Dictionary& field, std::optional<std::uint32_t> page,
                             std::optional<ObjectId> object) {
        record(field, "TU", page, object, LabelKind::FormTooltip);
        record(field, "TM", page, object, LabelKind::FormExportName);
    }

    void form_fields(const Dictionary& catalog) {
        LabelWalk walk(doc_, "form fields", out_.notes);
        const CatalogEntry form = catalog_entry_dictionary(doc_, catalog, "AcroForm");
        if (form.state == CatalogEntry::State::Unreadable) walk.note_walk_problem("the form dictionary could not be read");
        // The tree goes first so that its fields are marked visited before the widget pass, which
        // then adds only what the tree did not reach. Without a usable form dictionary the widget
        // pass still runs; after a stop it does not.
        if (form.state == CatalogEntry::State::Found && !field_tree(*form.dict, walk)) return;
        widgets_outside_tree(walk);
    }

    // False when the surface has stopped.
    bool field_tree(const Dictionary& form, LabelWalk& walk) {
        std::vector<const PdfObject*> stack;
        const PdfObject* fields = form.find("Fields");
        if (fields != nullptr && !fields->is_null()) {
            const Array* list = saprel::dict_get_array(doc_, *fields);
            if (list == nullptr) {
                walk.note_walk_problem("the field list could not be read");
            } else {
                // Pushed in reverse, so that popping from the back yields the fields in document
                // order.
                for (auto it = list->rbegin(); it != list->rend(); ++it)
                    stack.push_back(&*it);
            }
        }
        while (!stack.empty()) {
            const PdfObject* value = stack.back();
            stack.pop_back();
            if (value->is_null()) continue;
            if (!walk.visit_within_limit()) return false;
            auto field = walk.resolve_walk_entry(*value);
            if (!field) {
                if (walk.stopped()) return false;
                continue;
            }
            // The field's own /P wins. Without a usable one, a field that is also listed as an
            // annotation takes the page found for its id in the maps; an inline field has no id to
            // look up.
            std::optional<std::uint32_t> page = page_number(field->dict->find("P"));
            if (!page && field->id) {
                if (auto it = maps_.annotation_pages.find(*field->id); it != maps_.annotation_pages.end()) {
                    page = it->second;
                }
            }
            record_field_labels(*field->dict, page, field->id);
            const PdfObject* kids = field->dict->find("Kids");
            if (kids == nullptr || kids->is_null()) continue;
            const Array* list = saprel::dict_get_array(doc_, *kids);
            if (list == nullptr) {
                walk.note_walk_problem("a field's /Kids could not be read");
                continue;
            }
            // The whole array is weighed before any kid is pushed. With 10 entries waiting and 5
            // kids, the test is on 15.
            if (!walk.queue_within_limit(stack.size(), list->size())) return false;
            for (auto it = list->rbegin(); it != list->rend(); ++it)
                stack.push_back(&*it);
        }
        return true;
    }

    // Pages and widgets that cannot be read are passed over without a note here, because
    // annotations() goes over the same lists and reports them under its own surface.
    void widgets_outside_tree(LabelWalk& walk) {
        for (const auto& [number, page_id] : saprel::numbered_page_ids(doc_)) {
            auto page = saprel::lookup_dictionary(doc_, page_id);
            if (!page) continue;
            const PdfObject* annots = (*page)->find("Annots");
            const Array* list = annots != nullptr ? saprel::dict_get_array(doc_, *annots) : nullptr;
            if (list == nullptr) continue;
            for (const PdfObject& element : *list) {
                auto ref = element.as_reference();
                if (!ref) continue;
                auto found = saprel::lookup_object(doc_, *ref);
                const Dictionary* widget = found ? (*found)->as_dictionary() : nullptr;
                if (widget == nullptr || saprel::dict_get_name(doc_, widget->find("Subtype")) != "Widget") continue;
                if (!widget_chain(*ref, number, walk)) return;
            }
        }
    }

    // The widget and its ancestors along /Parent; false when the surface has stopped.
    bool widget_chain(ObjectId id, std::uint32_t page, LabelWalk& walk) {
        std::unordered_set<ObjectId, saprel::ObjectIdHash> chain;
        while (true) {
            // The chain is tested before the visited set. Every id in the chain is visited as
            // well, so in the other order a loop would end as an ordinary repeat with no note.
            // With 5 → 6 → 5, the third step finds 5 in the chain.
            if (chain.contains(id)) {
                walk.note_walk_problem(fmt::format("object {} is its own ancestor (a /Parent loop)", id.number));
                return true;
            }
            // An id handled earlier ends the climb without a note. When two widgets share a
            // parent, the second stops there, and the parent's labels keep the page of the first
            // widget.
            if (walk.visited(id)) return true;
            if (!walk.visit_within_limit()) return false;
            walk.mark_visited(id);
            chain.insert(id);
            auto found = saprel::lookup_object(doc_, id);
            const Dictionary* field = found ? (*found)->as_dictionary() : nullptr;
            if (field == nullptr) {
                walk.note_walk_problem(fmt::format("object {} could not be read", id.number));
                // Returning true ends only this chain; the caller goes on with the next widget.
                return true;
            }
            record_field_labels(*field, page, id);
            const PdfObject* parent = field->find("Parent");
            if (parent == nullptr || parent->is_null()) return true;
            auto next = parent->as_reference();
            if (!next) {
                walk.note_walk_problem(fmt::format("object {}'s /Parent is not a reference", id.number));
                return true;
            }
            id = *next;
        }
    }

    // --- tags ---

    using Kid = std::pair<const PdfObject*, std::optional<std::uint32_t>>;

    // /K may hold one kid or an array of them, and both end up as queue entries carrying the page
    // of the element above. False means that the queue limit was hit and the surface has stopped.
    bool push_structure_kids(const PdfObject& kids, std::optional<std::uint32_t> page, std::vector<Kid>& queue,
                             LabelWalk& walk) {
        if (const Array* list = saprel::dict_get_array(doc_, kids)) {
            if (!walk.queue_within_limit(queue.size(), list->size())) return false;
            // The list is used as a stack, taken from the back, so the reverse order keeps the
            // kids in document order.
            for (auto it = list->rbegin(); it != list->rend(); ++it)
                queue.emplace_back(&*it, page);
            return true;
        }
        if (!walk.queue_within_limit(queue.size(), 1)) return false;
        queue.emplace_back(&kids, page);
        return true;
    }

    // A marked-content id or a null kid: nothing to inspect and no visit counted.
    bool is_content_kid(const PdfObject& value) const {
        const PdfObject* object = &value;
        if (auto id = value.as_reference()) {
            auto found = saprel::lookup_object(doc_, *id);
            // A failed lookup is not treated as content. The value goes on to resolve_walk_entry,
            // which notes the problem.
            if (!found) return false;
            object = *found;
        }
        return object->is_null() || object->is(saprel::ObjectKind::Integer);
    }

    void tags(const Dictionary& catalog) {
        LabelWalk walk(doc_, "tags", out_.notes);
        const CatalogEntry root = catalog_entry_dictionary(doc_, catalog, "StructTreeRoot");
        if (root.state == CatalogEntry::State::Unreadable) {
            walk.note_walk_problem("the structure tree root could not be read");
        }
        if (root.state != CatalogEntry::State::Found) return;
        std::vector<Kid> queue;
        if (const PdfObject* k = root.dict->find("K")) {
            if (!push_structure_kids(*k, std::nullopt, queue, walk)) return;
        }
        while (!queue.empty()) {
            // Copied, not bound by reference, because pop_back destroys the element on the next
            // line.
            const auto [value, inherited] = queue.back();
            queue.pop_back();
            if (!walk.pop_within_limit()) return;
            // This test has to precede resolve_walk_entry, which would note an integer as a
            // non-dictionary and would stop the walk at a second reference to the same null
            // object.
            if (is_content_kid(*value)) continue;
            if (!walk.visit_within_limit()) return;
            auto element = walk.resolve_walk_entry(*value);
            if (!element) {
                if (walk.stopped()) return;
                continue;
            }
            const auto type = saprel::dict_get_name(doc_, element->dict->find("Type"));
            // These dictionaries point at an object or at marked content and are not structure
            // elements, so they have no title to record and no kids to follow.
            if (type == "OBJR" || type == "MCR") continue;
            std::optional<std::uint32_t> page = page_number(element->dict->find("Pg"));
            // An element without a usable /Pg takes the page of its parent and hands it down in
            // turn. If a section on page 3 holds a paragraph without /Pg, the paragraph's title is
            // recorded on page 3.
            if (!page) page = inherited;
            record(*element->dict, "T", page, element->id, LabelKind::TagTitle);
            if (const PdfObject* k = element->dict->find("K")) {
                if (!push_structure_kids(*k, page, queue, walk)) return;
            }
        }
    }

    // --- annotations ---

    void annotations(bool pages_incomplete) {
        // A new walk, not the one of the form fields: a widget recorded there for its tooltip must
        // be looked at again here for its /Contents.
        LabelWalk walk(doc_, "annotations", out_.notes);
        if (pages_incomplete) walk.note_walk_problem("the page tree could not be fully read");
        for (const auto& [number, page_id] : saprel::numbered_page_ids(doc_)) {
            auto page = saprel::lookup_dictionary(doc_, page_id);
            if (!page) {
                walk.note_walk_problem(fmt::format("page {} could not be read", number));
                continue;
            }
            const PdfObject* annots = (*page)->find("Annots");
            if (annots == nullptr || annots->is_null()) continue;
            const Array* list = saprel::dict_get_array(doc_, *annots);
            if (list == nullptr) {
                walk.note_walk_problem(fmt::format("page {}'s annotation list could not be read", number));
                continue;
            }
            for (const PdfObject& element : *list) {
                const Dictionary* annotation = nullptr;
                std::optional<ObjectId> object;
                if (auto ref = element.as_reference()) {
                    // An annotation listed twice, on one page or on several, is recorded once,
                    // with the page that lists it first. Unlike in the outline and field trees, a
                    // repeat is not noted and does not stop the walk.
                    if (walk.visited(*ref)) continue;
                    walk.mark_visited(*ref);
                    if (!walk.visit_within_limit()) return;
                    auto found = saprel::lookup_object(doc_, *ref);
                    if (found && (*found)->is_null()) continue;
                    annotation = found ? (*found)->as_dictionary() : nullptr;
                    if (annotation == nullptr) {
                        walk.note_walk_problem(fmt::format("object {} could not be read", ref->number));
                        continue;
                    }
                    object = *ref;
                } else {
                    // Inline entries count as visits even when null, so a long array of nulls
                    // still runs into the limit.
                    if (!walk.visit_within_limit()) return;
                    if (element.is_null()) continue;
                    annotation = element.as_dictionary();
                    if (annotation == nullptr) {
                        walk.note_walk_problem(fmt::format("page {} lists a non-annotation", number));
                        continue;
                    }
                }
                const auto subtype = saprel::dict_get_name(doc_, annotation->find("Subtype"));
                // An annotation with a missing or unreadable subtype is not excluded, and its
                // /Contents is recorded.
                if (subtype && is_markup_annotation_subtype(*subtype)) continue;
                record(*annotation, "Contents", number, object, LabelKind::AnnotationDescription);
            }
        }
    }

    const PdfDocument& doc_;
    LabelSweep& out_;
    // Built once in the constructor and only read afterwards. It serves page_number() and the page
    // lookup for fields without /P.
    PageMaps maps_;
};

} // namespace

// The comparison is exact and case-sensitive, on the name without its leading slash.
bool is_markup_annotation_subtype(std::string_view subtype) noexcept {
    return std::find(kMarkupSubtypes.begin(), kMarkupSubtypes.end(), subtype) != kMarkupSubtypes.end();
}

// A document that can be read only in part still gives a result: the entries found so far, with
// notes on what was not inspected.
LabelSweep sweep_labels(const saprel::PdfDocument& doc) {
    LabelSweep sweep;
    Sweeper(doc, sweep).run();
    return sweep;
}

// The flag in the result means that the count may be too low. The order of the first two tests
// matters: with no entries the answer is a complete zero even without needles, while entries
// without needles give an incomplete zero.
LabelMatchCount count_label_matches(std::span<const LabelEntry> entries, const NeedleSet* needles,
                                    MatchBudget& budget) {
    if (entries.empty()) return {false, 0};
    if (needles == nullptr) return {true, 0};
    const LabelMatcher matcher = build_label_matcher(*needles);
    bool incomplete = false;
    std::uint64_t matches = 0;
    for (const LabelEntry& entry : entries) {
        if (entry.text.kind != LabelText::Kind::Text) {
            // An undecoded text cannot be compared and costs no budget. It still counts in
            // entries.size(), so the all-matched case below cannot apply.
            incomplete = true;
            continue;
        }
        switch (match_label_text(entry.text.text, matcher, budget)) {
        case MatchOutcome::Match: ++matches; break;
        // The loop goes on after the budget runs out; the remaining texts come back as NotChecked
        // and the matches already found are kept.
        case MatchOutcome::NotChecked: incomplete = true; break;
        case MatchOutcome::NoMatch: break;
        }
    }
    // When every entry matched, nothing is left that could raise the count, so it is complete
    // whatever the needles lack. This must stay ahead of the next test.
    if (matches == entries.size()) return {false, matches};
    // Either count being non-zero marks the result incomplete even if each label was checked. With
    // 3 entries, 2 matches and one such glyph, the result is {true, 2}.
    if (needles->textless_glyphs != 0 || needles->whole_drawings != 0) return {true, matches};
    return {incomplete, matches};
}

} // namespace redaction_core::labels
