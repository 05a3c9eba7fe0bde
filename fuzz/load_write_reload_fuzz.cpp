// A loaded document written back and loaded again holds the same objects: the writer loses, adds or
// changes nothing the loader read (stream /Length aside, which the writer sets to the data it writes; whole
// Reals, which read back as Integers of the same value; and
// the object streams, cross-reference streams and linearization dictionary it leaves out on purpose; a
// number held under several generations comes back under one).
// Documents the writer refuses (a non-finite number) and decrypted ones (written without their
// encryption) are left out.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "saprel/writer.hpp"

namespace {

// What the writer leaves out on purpose: object number 0, which heads the free list of every
// cross-reference table (a repaired load may still have read one), the loaded file's object and
// cross-reference streams, whose members and entries it writes anew, and the linearization dictionary.
bool left_out_by_writer(saprel::ObjectId id, const saprel::PdfObject& object) {
    if (id.number == 0) return true;
    const auto type = saprel::object_type_name(object);
    if (!type) return false;
    if (*type == "Linearized") return true;
    return object.is(saprel::ObjectKind::Stream) && (*type == "ObjStm" || *type == "XRef");
}

// A number as written: a whole Real is written in its shortest form ("3"), which reads back as an Integer.
std::optional<double> number_of(const saprel::PdfObject& object) {
    if (const auto i = object.as_integer()) return static_cast<double>(*i);
    if (const auto r = object.as_real()) return static_cast<double>(*r);
    return std::nullopt;
}

// Kind-wise equality, except that numbers compare by value and a stream's /Length is left out. Walks with an
// explicit stack.
bool same_value(const saprel::PdfObject& first, const saprel::PdfObject& second) {
    std::vector<std::pair<const saprel::PdfObject*, const saprel::PdfObject*>> pending{{&first, &second}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        const auto na = number_of(*a);
        const auto nb = number_of(*b);
        if (na || nb) {
            if (!na || !nb || !(*na == *nb || (std::isnan(*na) && std::isnan(*nb)))) return false;
            continue;
        }
        if (a->kind() != b->kind()) return false;
        const saprel::Dictionary* da = a->as_dictionary();
        const saprel::Dictionary* db = b->as_dictionary();
        if (const saprel::Stream* sa = a->as_stream()) {
            const saprel::Stream* sb = b->as_stream();
            if (sa->content != sb->content) return false;
            da = &sa->dict;
            db = &sb->dict;
        }
        if (const saprel::Array* aa = a->as_array()) {
            const saprel::Array* ab = b->as_array();
            if (aa->size() != ab->size()) return false;
            for (std::size_t i = 0; i < aa->size(); ++i)
                pending.emplace_back(&(*aa)[i], &(*ab)[i]);
        } else if (da != nullptr) {
            const bool stream = a->is(saprel::ObjectKind::Stream);
            std::size_t counted = 0;
            for (const auto& [key, value] : da->entries()) {
                if (stream && key == "Length") continue;
                const saprel::PdfObject* other = db->find(key);
                if (other == nullptr) return false;
                pending.emplace_back(&value, other);
                ++counted;
            }
            const std::size_t other_count = db->size() - ((stream && db->contains("Length")) ? 1 : 0);
            if (counted != other_count) return false;
        } else if (!(*a == *b)) {
            return false;
        }
    }
    return true;
}

// Names the object that did not survive, with both forms, then stops.
[[noreturn]] void differ(const char* what, saprel::ObjectId id, const saprel::PdfObject* a,
                         const saprel::PdfObject* b) {
    saprel::Bytes fa, fb;
    if (a != nullptr) saprel::write_object(fa, *a);
    if (b != nullptr) saprel::write_object(fb, *b);
    std::fprintf(stderr, "%s: object %u %u\nloaded:  %.*s\nwritten: %.*s\n", what, id.number,
                 unsigned{id.generation}, static_cast<int>(std::min<std::size_t>(fa.size(), 400)),
                 reinterpret_cast<const char*>(fa.data()), static_cast<int>(std::min<std::size_t>(fb.size(), 400)),
                 reinterpret_cast<const char*>(fb.data()));
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto first = saprel::load_pdf_bounded(saprel::ByteView(data, size));
    if (!first || first->encryption_state) return 0;
    saprel::Bytes written;
    if (!saprel::save_document(*first, written)) return 0;
    auto second = saprel::load_pdf_bounded(saprel::ByteView(written));
    if (!second) {
        std::fprintf(stderr, "the written file does not load: %s\n", second.error().message().c_str());
        __builtin_trap();
    }
    for (const auto& [id, object] : first->objects) {
        if (object.is_null() || left_out_by_writer(id, object)) continue;
        const auto found = second->objects.find(id);
        // A number held under several generations is written once, under one of them.
        const auto generations = [&](const saprel::PdfDocument& doc) {
            return std::distance(doc.objects.lower_bound(saprel::ObjectId{id.number, 0}),
                                 doc.objects.upper_bound(saprel::ObjectId{id.number, 0xFFFF}));
        };
        if (generations(*first) > 1) {
            if (generations(*second) > 1) differ("several generations written", id, &object, nullptr);
            if (found == second->objects.end()) continue;
        }
        if (found == second->objects.end()) differ("lost", id, &object, nullptr);
        if (!same_value(object, found->second)) differ("changed", id, &object, &found->second);
    }
    for (const auto& [id, object] : second->objects) {
        if (object.is_null() || left_out_by_writer(id, object)) continue;
        const auto found = first->objects.find(id);
        if (found == first->objects.end() || found->second.is_null()) differ("added", id, nullptr, &object);
    }
    return 0;
}
