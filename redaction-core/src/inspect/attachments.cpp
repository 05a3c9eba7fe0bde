/*
 * Checks which files a PDF carries, both in the catalog's embedded-files name tree and in the /AF
 * arrays of its dictionaries, against a list of permitted names. check_attachments_clean runs the
 * whole sequence: it collects the name tree entries, refuses foreign or repeated names, walks the
 * document for /AF problems, and ends in check_reserved_name_holders. That last step relies on
 * find_embedded_file, which yields a stream only when a name has one unambiguous holder. The flag
 * functions run the same /AF classification but record what they see and keep going. Whatever
 * cannot be resolved is reported as its own problem and not treated as absent.
 */
#include "redaction_core/inspect/attachments.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "redaction_core/analysis/name_trees.hpp"
#include "redaction_core/inspect/filespec_names.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Every dictionary of the objects (those in `only` when given, object-table order) and then of the
// trailer, until `visit` answers true. References are not followed.
template <class Visit>
bool any_document_dictionary(const PdfDocument& doc, const ObjectIdSet* only, Visit&& visit) {
    // The walkers hand the document to their predicate as well; this adapter drops it, so visitors
    // take just the dictionary.
    const DictPredicate predicate = [&visit](const PdfDocument&, const Dictionary& dict) {
        return visit(dict);
    };
    for (const auto& [id, object] : doc.objects) {
        if (only != nullptr && !only->contains(id)) continue;
        if (object_contains_matching_dict(doc, object, predicate)) return true;
    }
    // The trailer belongs to no object id, so `only` does not filter it: a walk limited to
    // reachable objects still visits it.
    return dict_contains_matching_dict(doc, doc.trailer, predicate);
}

// af_flags counts `stray` as found and the other three as unproven, so a new enumerator would land
// in unproven there, while af_violation needs a case of its own or it stops with no text.
enum class AfIssue { not_array, unnamed, own_rf_unproven, stray };

// Calls report(issue, name) for each problem of the dictionary's /AF, in element order, until it answers
// true.
template <class Report>
void classify_associated_files(const PdfDocument& doc, AttachmentAllowList allowlist, const Dictionary& dict,
                               Report&& report) {
    const PdfObject* af = dict.find("AF");
    if (af == nullptr) return;
    const saprel::Array* files = saprel::dict_get_array(doc, *af);
    if (files == nullptr) {
        // The answer of `report` is ignored here because there are no elements left to stop.
        report(AfIssue::not_array, std::string());
        return;
    }
    for (const PdfObject& element : *files) {
        const std::optional<std::string> name = filespec_primary_name(doc, element);
        bool stop = false;
        // The order of the tests matters: the allowlist can be asked only once a name is known,
        // and /RF is looked at only for permitted names. A foreign file with an unproven /RF is
        // therefore reported as stray, not as own_rf_unproven.
        if (!name) {
            stop = report(AfIssue::unnamed, std::string());
        } else if (!is_allowlisted(allowlist, *name)) {
            stop = report(AfIssue::stray, *name);
        } else if (const Dictionary* spec = saprel::dict_get_dictionary(doc, element);
                   spec != nullptr && rf_unproven(doc, *spec)) {
            stop = report(AfIssue::own_rf_unproven, *name);
        }
        if (stop) return;
    }
}

// The first /AF violation of one dictionary, or none.
std::optional<std::string> af_violation(const PdfDocument& doc, AttachmentAllowList allowlist,
                                        const Dictionary& dict) {
    std::optional<std::string> violation;
    // Answering true stops at the first problem. With the elements [permitted, foreign, unnamed],
    // the text speaks of the foreign file and the unnamed element is never reached.
    classify_associated_files(doc, allowlist, dict, [&violation](AfIssue issue, const std::string& name) {
        switch (issue) {
        case AfIssue::not_array:
            violation = "a /AF array could not be resolved";
            break;
        case AfIssue::unnamed:
            violation = "a document /AF entry could not be resolved";
            break;
        case AfIssue::own_rf_unproven:
            violation = fmt::format("associated file '{}''s /RF structure could not be proven clean", name);
            break;
        case AfIssue::stray:
            violation = fmt::format("associated file '{}' still referenced by a document /AF array", name);
            break;
        }
        return true;
    });
    return violation;
}

void af_flags(const PdfDocument& doc, AttachmentAllowList allowlist, const Dictionary& dict,
              AssociatedFileFlags& flags) {
    // Answering false visits every element, so one array holding a foreign file and an unnamed
    // element sets both flags. Flags are only ever raised here, which lets callers gather results
    // over many dictionaries in one object.
    classify_associated_files(doc, allowlist, dict, [&flags](AfIssue issue, const std::string&) {
        (issue == AfIssue::stray ? flags.found : flags.unproven) = true;
        return false;
    });
}

// The single stream that /EF names through /F and /UF only, or none.
std::optional<ObjectId> single_embedded_stream(const PdfDocument& doc, const Dictionary& filespec) {
    const PdfObject* ef = filespec.find("EF");
    const Dictionary* streams = ef != nullptr ? saprel::dict_get_dictionary(doc, *ef) : nullptr;
    if (streams == nullptr || streams->empty()) return std::nullopt;
    std::optional<ObjectId> target;
    // Both keys have to be references to the same object. /F 12 0 R with /UF 12 0 R gives object
    // 12; /F 12 0 R with /UF 13 0 R gives none, as does a further key or a value that is not a
    // reference.
    for (const auto& [key, value] : *streams) {
        if (key != "F" && key != "UF") return std::nullopt;
        const std::optional<ObjectId> ref = value.as_reference();
        if (!ref || (target && *target != *ref)) return std::nullopt;
        target = ref;
    }
    // `target` is set by now: an empty dictionary returned earlier, and each pass of the loop
    // either sets it or returns.
    auto stream = saprel::lookup_object(doc, *target);
    if (!stream || !(*stream)->is(saprel::ObjectKind::Stream)) return std::nullopt;
    return target;
}

} // namespace

// The comparison is exact, including case, and an empty allowlist permits no name at all.
bool is_allowlisted(AttachmentAllowList allowlist, std::string_view name) {
    return std::find(allowlist.begin(), allowlist.end(), name) != allowlist.end();
}

// Keeps "nothing embedded" apart from "could not be read": a missing /Names or /EmbeddedFiles
// gives an empty list, while an unreadable catalog, a /Names that is no dictionary or a failed
// tree walk gives an error. Callers depend on that difference to avoid taking an unreadable tree
// for an empty one.
std::expected<std::vector<engine::NameTreeEntry>, std::string> embedded_file_entries(const PdfDocument& doc) {
    auto cat = saprel::catalog(doc);
    if (!cat)
        return std::unexpected(fmt::format("document catalog could not be read ({})", cat.error().message()));
    std::vector<engine::NameTreeEntry> entries;
    const PdfObject* names = (*cat)->find("Names");
    if (names == nullptr) return entries;
    const Dictionary* names_dict = saprel::dict_get_dictionary(doc, *names);
    if (names_dict == nullptr)
        return std::unexpected(std::string("catalog /Names could not be resolved to a dictionary"));
    const PdfObject* root = names_dict->find("EmbeddedFiles");
    if (root == nullptr) return entries;
    std::set<ObjectId> visited;
    if (auto walked = engine::walk_name_tree(doc, *root, 0, visited, entries); !walked)
        return std::unexpected(
            fmt::format("embedded-files name tree could not be inspected ({})", walked.error()));
    return entries;
}

// Looks at name tree keys alone and follows the order of the allowlist, so with several repeated
// names the one listed first there is returned. A name with no holder is accepted.
std::optional<std::string> repeated_allowlisted_name(const std::vector<engine::NameTreeEntry>& entries,
                                                     AttachmentAllowList allowlist) {
    for (const std::string& name : allowlist) {
        const auto holders = std::count_if(entries.begin(), entries.end(),
                                           [&name](const engine::NameTreeEntry& e) { return e.key == name; });
        if (holders > 1) return name;
    }
    return std::nullopt;
}

// Returns the first problem found, so the order of the steps decides which message the caller sees
// when a document has several.
std::expected<void, std::string> check_attachments_clean(const PdfDocument& doc,
                                                         AttachmentAllowList allowlist) {
    auto entries = embedded_file_entries(doc);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const engine::NameTreeEntry& entry : *entries) {
        if (!is_allowlisted(allowlist, entry.key))
            return std::unexpected(fmt::format("embedded file '{}' still present in the output", entry.key));
        // An entry whose value is no dictionary passes this loop. Its key is permitted by now, so
        // check_reserved_name_holders later sees the name in use and refuses it, because
        // find_embedded_file needs a filespec dictionary.
        const Dictionary* spec = saprel::dict_get_dictionary(doc, entry.value);
        if (spec != nullptr && rf_unproven(doc, *spec))
            return std::unexpected(
                fmt::format("embedded file '{}''s /RF structure could not be proven clean", entry.key));
    }
    if (const std::optional<std::string> repeated = repeated_allowlisted_name(*entries, allowlist))
        return std::unexpected(fmt::format(
            "reserved attachment name '{}' appears more than once (single-holder violation)", *repeated));
    std::optional<std::string> violation;
    // Passing nullptr visits the whole object table, including objects that nothing refers to. The
    // result travels in `violation`; the walk's own answer is not needed.
    any_document_dictionary(doc, nullptr, [&](const Dictionary& dict) {
        violation = af_violation(doc, allowlist, dict);
        return violation.has_value();
    });
    if (violation) return std::unexpected(std::move(*violation));
    return check_reserved_name_holders(doc, allowlist);
}

// Each permitted name must be either unused or held in the one form that find_embedded_file
// accepts. Use is searched more widely than the name tree, so a filespec outside the tree cannot
// carry a reserved name unnoticed.
std::expected<void, std::string> check_reserved_name_holders(const PdfDocument& doc,
                                                             AttachmentAllowList allowlist) {
    if (allowlist.empty()) return {};
    // A name that occurs only in objects outside this set does not count as use, and the same set
    // goes to find_embedded_file so that both judge the same objects.
    const ObjectIdSet reachable = reachable_object_ids(doc);
    std::vector<engine::NameTreeEntry> entries;
    if (std::optional<PdfObject> root = embedded_files_root(doc)) {
        std::set<ObjectId> visited;
        // A failing walk keeps the names found before the failure.
        (void)engine::walk_name_tree(doc, *root, 0, visited, entries);
    }
    for (const std::string& name : allowlist) {
        // The tree keys are tried first, which spares the walk over the document when the name is
        // already found there.
        bool in_use = std::any_of(entries.begin(), entries.end(),
                                  [&name](const engine::NameTreeEntry& e) { return e.key == name; });
        if (!in_use) {
            // A name is also in use when a dictionary with /EF matches it or an /AF element
            // carries it. If the tree has no key "a.json" but some /AF element is named so,
            // `in_use` becomes true, find_embedded_file finds no entry, and the check fails.
            in_use = any_document_dictionary(doc, &reachable, [&](const Dictionary& dict) {
                if (dict.contains("EF") && filespec_names_match(doc, dict, name)) return true;
                const PdfObject* af = dict.find("AF");
                const saprel::Array* files = af != nullptr ? saprel::dict_get_array(doc, *af) : nullptr;
                return files != nullptr && std::any_of(files->begin(), files->end(), [&](const PdfObject& e) {
                           return filespec_has_name(doc, e, name);
                       });
            });
        }
        if (in_use && !find_embedded_file(doc, name, &reachable))
            return std::unexpected(fmt::format(
                "reserved attachment name '{}' is not held by a single Kivora attachment (a second "
                "holder, or a filespec Kivora does not write, carries the name)",
                name));
    }
    return {};
}

// Gives the stream id only if every condition holds, and nullopt for any failure without saying
// which. A null `reachable` widens the holder search to the whole object table.
std::optional<ObjectId> find_embedded_file(const PdfDocument& doc, std::string_view name,
                                           const ObjectIdSet* reachable) {
    auto entries = embedded_file_entries(doc);
    if (!entries) return std::nullopt;
    const engine::NameTreeEntry* found = nullptr;
    for (const engine::NameTreeEntry& entry : *entries) {
        if (entry.key != name) continue;
        // A second entry under the same key is refused even if both point to the same filespec.
        if (found != nullptr) return std::nullopt;
        found = &entry;
    }
    if (found == nullptr) return std::nullopt;
    // The filespec must be an indirect object, because its id is what /AF elements are compared
    // with below.
    const std::optional<ObjectId> spec_id = found->value.as_reference();
    if (!spec_id) return std::nullopt;
    auto spec_object = saprel::lookup_object(doc, *spec_id);
    const Dictionary* spec = spec_object ? (*spec_object)->as_dictionary() : nullptr;
    if (spec == nullptr || spec->contains("RF") || !filespec_names_consistent(doc, *spec, name))
        return std::nullopt;
    const std::optional<ObjectId> stream = single_embedded_stream(doc, *spec);
    if (!stream) return std::nullopt;

    bool consistent = true;
    // The filespec itself is meant to be the one holder counted. If it is object 20 and object 31
    // is another dictionary with /EF and the same name, the count is 2 and the lookup fails; a
    // count of 0 fails as well.
    std::size_t holders = 0;
    any_document_dictionary(doc, reachable, [&](const Dictionary& dict) {
        if (const PdfObject* af = dict.find("AF")) {
            const saprel::Array* files = saprel::dict_get_array(doc, *af);
            if (files == nullptr) {
                // An /AF that does not resolve to an array might name the file unseen, so it
                // spoils the result for whatever name is asked.
                consistent = false;
            } else {
                // An inline filespec has no reference, so its empty optional differs from
                // `spec_id` and is refused like a reference to another object.
                for (const PdfObject& element : *files)
                    if (filespec_has_name(doc, element, name) && element.as_reference() != spec_id)
                        consistent = false;
            }
        }
        if (dict.contains("EF") && filespec_names_match(doc, dict, name)) ++holders;
        // The walk has to run to its end, since a second holder may sit in the last dictionary.
        return false;
    });
    if (!consistent || holders != 1) return std::nullopt;
    return stream;
}

// Returns nullopt alike for a missing tree and for one that cannot be reached. Code that must tell
// these apart uses embedded_file_entries. The root is returned as a copy.
std::optional<PdfObject> embedded_files_root(const PdfDocument& doc) {
    auto cat = saprel::catalog(doc);
    if (!cat) return std::nullopt;
    const PdfObject* names = (*cat)->find("Names");
    if (names == nullptr) return std::nullopt;
    const Dictionary* names_dict = saprel::dict_get_dictionary(doc, *names);
    if (names_dict == nullptr) return std::nullopt;
    const PdfObject* root = names_dict->find("EmbeddedFiles");
    if (root == nullptr) return std::nullopt;
    return *root;
}

void associated_files_flags(const PdfDocument& doc, AttachmentAllowList allowlist, const PdfObject& object,
                            AssociatedFileFlags& flags) {
    // The visitor answers false so that nested dictionaries are all classified. `flags` is not
    // reset, so results add up over several calls.
    object_contains_matching_dict(doc, object, [&](const PdfDocument&, const Dictionary& dict) {
        af_flags(doc, allowlist, dict, flags);
        return false;
    });
}

void associated_files_flags(const PdfDocument& doc, AttachmentAllowList allowlist, const Dictionary& dict,
                            AssociatedFileFlags& flags) {
    dict_contains_matching_dict(doc, dict, [&](const PdfDocument&, const Dictionary& d) {
        af_flags(doc, allowlist, d, flags);
        return false;
    });
}

} // namespace redaction_core::inspect
