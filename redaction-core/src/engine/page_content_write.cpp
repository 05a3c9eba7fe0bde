/*
 * Replaces what one page draws with the given bytes. The page's own stream is overwritten where
 * /Contents leads to a single stream that no other page draws; otherwise the bytes go into a new
 * stream and /Contents is pointed at it, which leaves the old streams as they were.
 * PageContentUsers maps each content stream to the pages listing it, so that many writes can share
 * one walk of the document; a write takes it as a list of candidates and checks them against the
 * document as it now stands.
 */
#include "redaction_core/engine/page_content_write.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace redaction_core::engine {

namespace {

using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfError;
using saprel::PdfObject;

bool lists_stream(const PdfDocument& doc, ObjectId page, ObjectId stream) {
    for (ObjectId id : saprel::page_content_ids(doc, page))
        if (id == stream) return true;
    return false;
}

// A new stream object with the bytes; /Contents of the page points at it.
saprel::PdfResult<void> store_as_new_stream(PdfDocument& doc, ObjectId page, saprel::Bytes bytes) {
    saprel::Stream stream;
    saprel::stream_set_content(stream, std::move(bytes));
    auto id = saprel::insert_new_object(doc, PdfObject(std::move(stream)));
    // Nothing of the page has changed yet, so on an error /Contents still names the old content.
    if (!id) return std::unexpected(id.error());
    auto dict = saprel::lookup_dictionary_mut(doc, page);
    if (!dict) return std::unexpected(dict.error());
    (*dict)->set("Contents", PdfObject(*id));
    return {};
}

bool is_stream_object(const PdfDocument& doc, ObjectId id) {
    auto it = doc.objects.find(id);
    return it != doc.objects.end() && it->second.as_stream() != nullptr;
}

} // namespace

PageContentUsers::PageContentUsers(const PdfDocument& doc) {
    for (const auto& [number, page] : saprel::page_map(doc))
        for (ObjectId id : saprel::page_content_ids(doc, page)) {
            std::vector<ObjectId>& pages = users_[id];
            // A page's ids come one after another, so a look at the last entry is enough to list
            // the page once when its /Contents names a stream twice.
            if (pages.empty() || pages.back() != page) pages.push_back(page);
        }
}

bool PageContentUsers::drawn_by_another_page(const PdfDocument& doc, ObjectId page, ObjectId stream) const {
    const auto found = users_.find(stream);
    if (found == users_.end()) return false;
    // The map may be older than the document, so the other page's present /Contents decides. Pages
    // A and B share stream 7: writing A gives it a new stream, and writing B then finds that A no
    // longer lists 7 and overwrites 7 in place.
    for (ObjectId other : found->second)
        if (other != page && lists_stream(doc, other, stream)) return true;
    return false;
}

saprel::PdfResult<void> write_page_content(PdfDocument& doc, ObjectId page, saprel::Bytes bytes) {
    return write_page_content(doc, page, std::move(bytes), PageContentUsers(doc));
}

saprel::PdfResult<void> write_page_content(PdfDocument& doc, ObjectId page, saprel::Bytes bytes,
                                           const PageContentUsers& users) {
    auto dict = saprel::lookup_dictionary(doc, page);
    if (!dict) return std::unexpected(dict.error());
    const PdfObject* contents = (*dict)->find("Contents");
    // A page without /Contents draws nothing (a blank page): it gets a stream only when there is
    // something to draw.
    if (contents == nullptr) {
        if (bytes.empty()) return {};
        return store_as_new_stream(doc, page, std::move(bytes));
    }

    const std::vector<ObjectId> ids = saprel::page_content_ids(doc, page);
    // Overwriting a shared stream would change the other page too. Several streams need no such
    // check: they always end in a new stream below.
    if (ids.size() == 1 && users.drawn_by_another_page(doc, page, ids.front()))
        return store_as_new_stream(doc, page, std::move(bytes));

    const saprel::Array* array = contents->as_array();
    if (std::optional<ObjectId> ref = contents->as_reference()) {
        if (is_stream_object(doc, *ref)) {
            saprel::replace_stream_content(doc, *ref, std::move(bytes));
            return {};
        }
        // The reference leads to no stream, so it must lead to an array of streams, which is then
        // judged like a direct one.
        auto target = doc.objects.find(*ref);
        if (target == doc.objects.end()) return std::unexpected(PdfError(PdfError::ObjectNotFound{*ref}));
        array = target->second.as_array();
        if (array == nullptr)
            return std::unexpected(
                PdfError(PdfError::ObjectType{"Stream or Array", saprel::object_kind_name(target->second)}));
    }
    if (array == nullptr)
        return std::unexpected(
            PdfError(PdfError::ObjectType{"Reference or Array", saprel::object_kind_name(*contents)}));
    if (array->size() == 1) {
        std::optional<ObjectId> only = array->front().as_reference();
        if (only && is_stream_object(doc, *only)) {
            saprel::replace_stream_content(doc, *only, std::move(bytes));
            return {};
        }
    }
    return store_as_new_stream(doc, page, std::move(bytes));
}

} // namespace redaction_core::engine
