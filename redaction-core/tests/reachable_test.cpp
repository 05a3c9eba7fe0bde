/*
 * Builds small documents and values in memory and checks three calls on them: the walk that
 * gathers object ids from the trailer, the listing of the references one object names, and the
 * search of an object for a string. Stream dictionaries count in all three, stream bytes in none.
 */
#include "redaction_core/inspect/reachable.hpp"

#include <gtest/gtest.h>

namespace redaction_core::inspect::reachable_test {
namespace {

using saprel::ObjectId;
using saprel::PdfObject;

saprel::Dictionary dict_of(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
    saprel::Dictionary d;
    for (const auto& [key, value] : entries)
        d.set(key, value);
    return d;
}

TEST(Reachable, WalksFromTheTrailer) {
    saprel::PdfDocument doc = saprel::new_document();
    doc.trailer = dict_of({{"Root", PdfObject::reference(1)}, {"Info", PdfObject::reference(9)}});
    // 1 -> 2 -> back to 1; 2's stream dictionary names 3; 3 holds a nested array naming 4.
    doc.objects[{1, 0}] = PdfObject(dict_of({{"Pages", PdfObject::reference(2)}}));
    saprel::Stream stream;
    stream.dict = dict_of({{"Parent", PdfObject::reference(1)}, {"X", PdfObject::reference(3)}});
    // The bytes spell "5 0 R", so a walk that scanned stream data would wrongly reach object 5.
    stream.content = {'5', ' ', '0', ' ', 'R'};
    doc.objects[{2, 0}] = PdfObject(stream);
    doc.objects[{3, 0}] = PdfObject(saprel::Array{PdfObject(saprel::Array{PdfObject::reference(4)})});
    doc.objects[{4, 0}] = PdfObject::integer(1);
    doc.objects[{5, 0}] = PdfObject::integer(2);                                       // only in stream data
    doc.objects[{6, 0}] = PdfObject(dict_of({{"Orphaned", PdfObject::reference(7)}})); // an orphan
    doc.objects[{7, 0}] = PdfObject::integer(3);

    const ObjectIdSet reached = reachable_object_ids(doc);
    EXPECT_EQ(reached, (ObjectIdSet{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {9, 0}})); // 9 is missing but named

    std::vector<ObjectId> stack;
    // References are listed, not followed: 4, named only inside object 3, must be absent. The
    // vector comparison also fixes the order, 1 before 3.
    collect_references(doc.objects[{2, 0}], stack);
    EXPECT_EQ(stack, (std::vector<ObjectId>{{1, 0}, {3, 0}}));
}

TEST(Reachable, DeepNestingNeedsNoRecursion) {
    PdfObject deep = PdfObject::reference(8);
    for (int i = 0; i < 100000; ++i) {
        saprel::Array wrapper;
        // Moving avoids copying the whole nest built so far at each of the 100000 levels.
        wrapper.push_back(std::move(deep));
        deep = PdfObject(std::move(wrapper));
    }
    std::vector<ObjectId> stack;
    collect_references(deep, stack);
    EXPECT_EQ(stack, (std::vector<ObjectId>{{8, 0}}));
    EXPECT_FALSE(object_contains_string(deep));
    // Destroying the nested value is the object model's business; unwind it here without recursion.
    while (auto* array = deep.as_array()) {
        // The element leaves its array before deep is overwritten, because that assignment
        // discards the array holding it. Each pass peels one level until the bare reference ends
        // the loop.
        PdfObject inner = std::move(array->front());
        deep = std::move(inner);
    }
}

TEST(Reachable, ObjectContainsString) {
    EXPECT_TRUE(object_contains_string(PdfObject(
        dict_of({{"A", PdfObject(saprel::Array{PdfObject::integer(1), PdfObject::string("x")})}}))));
    EXPECT_FALSE(object_contains_string(PdfObject(dict_of({{"A", PdfObject::reference(3)}}))));
    saprel::Stream stream;
    // These bytes spell the literal string "(x)", yet only a string in the stream's dictionary,
    // added below, turns the answer true.
    stream.content = {'(', 'x', ')'};
    EXPECT_FALSE(object_contains_string(PdfObject(stream)));
    stream.dict = dict_of({{"T", PdfObject::string("y", saprel::StringFormat::Hexadecimal)}});
    EXPECT_TRUE(object_contains_string(PdfObject(stream)));
}

} // namespace
} // namespace redaction_core::inspect::reachable_test
