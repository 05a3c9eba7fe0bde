// Object model: dictionary ordering rules, equality, accessors and stream helpers.
#include "saprel/object.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "box_slab.hpp"

#include <gtest/gtest.h>

namespace saprel::object_test {
namespace {

// Copies the keys out in iteration order. The tests compare these lists directly, so they check
// the order of entries as well as which keys exist.
std::vector<std::string> keys_of(const Dictionary& d) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : d)
        keys.push_back(k);
    return keys;
}

// Values count up from 0 in list order, so {"X", "Y"} gives X=0 and Y=1. The equality test relies
// on these numbers when it builds the same entries by hand.
Dictionary dict_of(std::initializer_list<std::string> keys) {
    Dictionary d;
    std::int64_t i = 0;
    for (const auto& k : keys)
        dict_set_integer(d, k, i++);
    return d;
}

using Keys = std::vector<std::string>;

TEST(Dictionary, SetReplacesInPlaceAndAppendsNewKeys) {
    Dictionary d = dict_of({"Type", "Filter", "Length", "DecodeParms"});
    // Length sits at index 2 and must stay there with its new value; only a key not yet present
    // goes to the end.
    dict_set_integer(d, "Length", 99);
    EXPECT_EQ(keys_of(d), (Keys{"Type", "Filter", "Length", "DecodeParms"}));
    EXPECT_EQ(d.find("Length")->as_integer(), 99);
    // dict_insert hands back the value it replaced, here the 99 set above, and an empty result
    // when the key is new.
    auto previous = dict_insert(d, "Length", PdfObject::integer(7));
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->as_integer(), 99);
    // A null value still makes an entry: the key is stored and shows up as the last one.
    EXPECT_FALSE(dict_insert(d, "New", PdfObject::null()));
    EXPECT_EQ(keys_of(d).back(), "New");
}

// Removal fills the gap with the last entry instead of shifting the rest down. Taking Filter out
// of Length, Filter, DecodeParms, Type puts Type at index 1 and leaves DecodeParms at index 2.
// Removing the last key just shortens the list, and an absent key changes nothing.
TEST(Dictionary, RemoveMovesTheLastEntryIntoTheGap) {
    struct Case {
        Keys start;
        std::string remove;
        Keys after;
    };
    const Case cases[] = {
        {{"Length", "Filter", "DecodeParms", "Type"}, "Filter", {"Length", "Type", "DecodeParms"}},
        {{"A", "B", "C"}, "A", {"C", "B"}},
        {{"A", "B", "C"}, "C", {"A", "B"}},
        {{"A"}, "A", {}},
        {{"A", "B"}, "X", {"A", "B"}},
    };
    for (const auto& c : cases) {
        Dictionary d;
        // Each value is a name equal to its key, so the lookups at the end of the loop show that a
        // moved entry took its own value along.
        for (const auto& k : c.start)
            dict_set(d, k, PdfObject::name(k));
        auto removed = dict_remove(d, c.remove);
        // X is the one key in the table that its dictionary does not hold, so that removal must
        // return nothing.
        EXPECT_EQ(removed.has_value(), c.remove != "X");
        if (removed) {
            EXPECT_EQ(removed->as_name(), c.remove);
        }
        EXPECT_EQ(keys_of(d), c.after) << "removing " << c.remove;
        for (const auto& k : c.after)
            EXPECT_EQ(d.find(k)->as_name(), k);
    }
}

TEST(Dictionary, PlainContentFixesWriterOrder) {
    Stream s;
    // This insertion order makes the result depend on the removal rule. Once Filter and
    // DecodeParms are gone, Type has moved from index 3 to index 1, right behind Length.
    for (const char* k : {"Length", "Filter", "DecodeParms", "Type"})
        dict_set_name(s.dict, k, "x");
    // Length was the name x and becomes the integer 3, the byte count of the content, without
    // leaving its place.
    stream_set_plain_content(s, Bytes{1, 2, 3});
    EXPECT_EQ(keys_of(s.dict), (Keys{"Length", "Type"}));
    EXPECT_EQ(s.dict.find("Length")->as_integer(), 3);
    EXPECT_EQ(s.content, (Bytes{1, 2, 3}));

    Stream t;
    for (const char* k : {"Type", "Filter", "Length"})
        dict_set_name(t.dict, k, "x");
    // Unlike the plain variant, this call keeps Filter, so no entry moves; only the value of
    // Length changes, to 5.
    stream_set_content(t, Bytes(5, 0));
    EXPECT_EQ(keys_of(t.dict), (Keys{"Type", "Filter", "Length"}));
    EXPECT_EQ(t.dict.find("Length")->as_integer(), 5);
}

// The hashed index of large dictionaries must agree with a plain model through any mix of operations.
TEST(Dictionary, LargeDictionaryMatchesModelUnderRandomOperations) {
    // The fixed seed makes each run repeat the same sequence, so a failure can be reproduced.
    std::mt19937 rng(1234);
    Dictionary d;
    // A vector of pairs, not a map, because the model has to reproduce the order of entries too.
    std::vector<std::pair<std::string, std::int64_t>> model;
    for (int step = 0; step < 20000; ++step) {
        // With 200 possible keys over 20000 steps, each key is set and removed many times. About
        // two steps in three are sets, so the dictionary stays large.
        std::string key = "K" + std::to_string(rng() % 200);
        // The model is searched before either side changes, so the iterator tells whether the key
        // was present before this step.
        auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
        if (rng() % 3 == 0) {
            auto removed = d.remove(key);
            ASSERT_EQ(removed.has_value(), it != model.end());
            if (it != model.end()) {
                *it = model.back();
                // The last pair has just been copied over the removed one, so dropping the tail
                // completes the same gap-filling removal the dictionary performs.
                model.pop_back();
            }
        } else {
            std::int64_t v = step;
            d.set(key, PdfObject::integer(v));
            if (it != model.end())
                it->second = v;
            else
                model.emplace_back(key, v);
        }
        // The full comparison walks the whole model, so it runs only on every 97th step; the
        // result of a removal is checked each time.
        if (step % 97 == 0) {
            ASSERT_EQ(d.size(), model.size());
            for (std::size_t i = 0; i < model.size(); ++i) {
                // Position and lookup are checked separately: entry_at covers the order, while
                // find covers the way from a key to its current position after entries have moved.
                ASSERT_EQ(d.entry_at(i).first, model[i].first);
                ASSERT_EQ(d.find(model[i].first)->as_integer(), model[i].second);
            }
        }
    }
    Dictionary copy = d;
    EXPECT_EQ(keys_of(copy), keys_of(d));
    EXPECT_EQ(copy, d);
    EXPECT_EQ(copy.find("nope"), nullptr);
}

TEST(Dictionary, KeysAreExactBytes) {
    Dictionary d;
    // The explicit length 3 keeps the zero byte and the b after it; built from the bare literal,
    // the string would end after a.
    dict_set_key_bytes(d, std::string("a\0b", 3), PdfObject::integer(1));
    dict_set_integer(d, "A", 2);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d.find(std::string_view("a\0b", 3))->as_integer(), 1);
    // The stored key begins with a but is three bytes long, so neither a prefix nor the key A,
    // which differs in case, may match.
    EXPECT_EQ(d.find("a"), nullptr);
}

// Keys of every storage form (inline up to seven bytes, a shared common key, an owned copy) read back
// as their bytes, compare by bytes across forms, survive copies and moves, and find their values.
TEST(Dictionary, KeysOfEveryFormReadBackAndCompare) {
    // The lengths sit on both sides of the inline limit: Seven77 has exactly seven bytes and
    // Eight888 has eight. The last two keys contain zero bytes, one below the limit and one above
    // it, so length can't be found by looking for a terminator.
    const std::string keys[] = {"", "A", "Seven77", "Eight888", "MediaBox", "BitsPerComponent",
                                "ParentTreeNextKey", "SomeCustomKeyLongerThanSeven", std::string("N\0ul", 4),
                                std::string("\xFF\x00\x01\x02\x03\x04\x05\x06", 8)};
    Dictionary d;
    for (std::size_t i = 0; i < std::size(keys); ++i)
        dict_set_key_bytes(d, keys[i], PdfObject::integer(static_cast<std::int64_t>(i)));
    ASSERT_EQ(d.size(), std::size(keys));
    // Four dictionaries with the same entries go through the same checks: the built one, a plain
    // copy, one held by an object, and the one in a copy of that object.
    const Dictionary plain_copy(d);
    const PdfObject held(d);
    const PdfObject held_copy(held);
    for (const Dictionary* form :
         std::initializer_list<const Dictionary*>{&d, &plain_copy, held.as_dictionary(), held_copy.as_dictionary()}) {
        const Dictionary& copy = *form;
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            SCOPED_TRACE(keys[i]);
            EXPECT_EQ(copy.entry_at(i).first.view(), keys[i]);
            EXPECT_EQ(copy.entry_at(i).first.size(), keys[i].size());
            // The right side is built afresh from the bytes, so equality has to hold between
            // separately made keys.
            EXPECT_TRUE(copy.entry_at(i).first == NameKey(keys[i]));
            EXPECT_EQ(std::string(copy.entry_at(i).first), keys[i]);
            ASSERT_NE(copy.find(keys[i]), nullptr);
            EXPECT_EQ(copy.find(keys[i])->as_integer(), static_cast<std::int64_t>(i));
        }
        // Near misses: the first two are stored keys cut from eight bytes to seven, which also
        // puts them in the inline form, and the third has the right length but differs in the case
        // of its last letter.
        EXPECT_EQ(copy.find("Eight88"), nullptr);
        EXPECT_EQ(copy.find("MediaBo"), nullptr);
        EXPECT_EQ(copy.find("SomeCustomKeyLongerThanSeveN"), nullptr);
    }
    NameKey moved(std::move(NameKey("SomeCustomKeyLongerThanSeven")));
    // The target starts as a one-byte inline key, so the assignment has to switch it to the form
    // that holds 28 bytes.
    NameKey assigned("x");
    assigned = moved;
    EXPECT_EQ(assigned, moved);
    EXPECT_EQ(assigned.view(), "SomeCustomKeyLongerThanSeven");
}

// A dictionary held by an object shares the object's allocation: moving or copying it out, growing it
// in place and assigning it back keep every entry.
TEST(Dictionary, HeldDictionaryMovesOutGrowsAndAssigns) {
    PdfObject object(dict_of({"A", "B", "Contents", "K1", "K2", "K3", "K4", "K5", "K6"}));
    Dictionary* held = object.as_dictionary();
    held->set("Z", PdfObject::integer(99)); // grows past its first storage
    EXPECT_EQ(keys_of(*held), (Keys{"A", "B", "Contents", "K1", "K2", "K3", "K4", "K5", "K6", "Z"}));
    // The entries leave through a pointer into the object, which still holds a dictionary
    // afterwards, now an empty one.
    Dictionary out = std::move(*held);
    EXPECT_TRUE(held->empty());
    EXPECT_EQ(out.find("Z")->as_integer(), 99);
    PdfObject fresh(dict_of({"X", "Y"}));
    // The same move without growth first: X and Y are still in the storage they were given when
    // the object was built.
    Dictionary taken = std::move(*fresh.as_dictionary());
    EXPECT_EQ(keys_of(taken), (Keys{"X", "Y"}));
    EXPECT_TRUE(fresh.as_dictionary()->empty());
    *fresh.as_dictionary() = out;
    // The dictionary emptied by the move above must be fit to receive entries again.
    EXPECT_EQ(*fresh.as_dictionary(), out);
    // Assigning a dictionary its own nested value.
    Dictionary outer;
    outer.set("In", PdfObject(dict_of({"P", "Q"})));
    // The source lives inside a value that the target itself owns. The assignment must take the
    // source's entries before it lets go of the target's old ones, or it would destroy what it is
    // reading.
    outer = std::move(*outer.find("In")->as_dictionary());
    EXPECT_EQ(keys_of(outer), (Keys{"P", "Q"}));
    // Two entries occupy indexes 0 and 1, so index 2 is the first one past the end.
    EXPECT_THROW((void)outer.entry_at(2), std::out_of_range);
}

TEST(ObjectAccessors, DictGetReportsTheKeyLossily) {
    Dictionary d;
    auto missing = dict_get(d, "Length");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing required dictionary key \"Length\"");
    // The literal is split because B is a hex digit: written in one piece, the escape would take
    // it in as part of the number.
    auto bad = dict_get(d, "A\xFF"
                           "B");
    ASSERT_FALSE(bad);
    // The byte FF can't occur in UTF-8, so the error carries the replacement character U+FFFD,
    // encoded as EF BF BD, in its place.
    EXPECT_EQ(bad.error(), PdfError(PdfError::DictKey{"A\xEF\xBF\xBD"
                                                      "B"}));
    dict_set_reference(d, "P", 12);
    auto got = dict_get_mut(d, "P");
    ASSERT_TRUE(got);
    // The two-argument setter above gives only the object number; the generation comes out as 0.
    EXPECT_EQ((*got)->as_reference(), (ObjectId{12, 0}));
}

TEST(ObjectAccessors, TypeName) {
    Dictionary d;
    // Type holds an integer, not a name, so the lookup falls through to Linearized, and the error
    // names that second key.
    dict_set_integer(d, "Type", 5);
    EXPECT_EQ(dict_type_name(d).error().message(), "missing required dictionary key \"Linearized\"");
    dict_set_integer(d, "Linearized", 1);
    EXPECT_EQ(dict_type_name(d).value(), "Linearized");
    // dict_has_type does not follow the Linearized fallback: the same dictionary that just
    // reported this name is not of that type.
    EXPECT_FALSE(dict_has_type(d, "Linearized"));
    dict_set_name(d, "Type", "Page");
    EXPECT_EQ(dict_type_name(d).value(), "Page");
    EXPECT_TRUE(dict_has_type(d, "Page"));
    EXPECT_FALSE(dict_has_type(d, "page"));

    Stream s;
    dict_set_name(s.dict, "Type", "XRef");
    // For a stream the name comes from the stream's own dictionary.
    EXPECT_EQ(object_type_name(PdfObject(s)).value(), "XRef");
    EXPECT_EQ(object_type_name(PdfObject::integer(1)).error().message(),
              "object has wrong type; expected type Dictionary or Stream but found type Integer");
}

TEST(ObjectAccessors, StreamFilters) {
    Stream s;
    // A missing Filter is an error, whereas the empty array further down is a valid, empty list of
    // filters.
    EXPECT_EQ(stream_filters(s).error(), PdfError(PdfError::DictKey{"Filter"}));
    dict_set_name(s.dict, "Filter", "FlateDecode");
    EXPECT_EQ(stream_filters(s).value(), (Keys{"FlateDecode"}));
    dict_set_array(s.dict, "Filter", {PdfObject::name("ASCII85Decode"), PdfObject::name("FlateDecode")});
    EXPECT_EQ(stream_filters(s).value(), (Keys{"ASCII85Decode", "FlateDecode"}));
    dict_set_array(s.dict, "Filter", {});
    EXPECT_TRUE(stream_filters(s).value().empty());
    // One element of the wrong kind fails the whole call; the valid name before it is not returned
    // as a partial result.
    dict_set_array(s.dict, "Filter", {PdfObject::name("FlateDecode"), PdfObject::integer(3)});
    EXPECT_EQ(stream_filters(s).error().message(),
              "object has wrong type; expected type Name but found type Integer");
    // A reference is reported as a wrong kind and not followed; the call is given only the stream,
    // with nothing to look up object 4 in.
    dict_set(s.dict, "Filter", PdfObject::reference(4));
    EXPECT_EQ(stream_filters(s).error().message(),
              "object has wrong type; expected type Name or Array but found type Reference");
}

TEST(ObjectAccessors, AsFloatAndKindNames) {
    // 16777217 is 2^24 + 1, the first positive integer a float can't hold. It lies halfway between
    // two floats and rounds to the even one, 16777216, so the conversion loses precision without
    // an error.
    EXPECT_EQ(object_as_float(PdfObject::integer(16777217)).value(), 16777216.0f);
    EXPECT_EQ(object_as_float(PdfObject::real(1.5f)).value(), 1.5f);
    EXPECT_EQ(object_as_float(PdfObject::name("x")).error().message(),
              "object has wrong type; expected type Integer or Real but found type Name");
    const std::pair<PdfObject, std::string_view> kinds[] = {
        {PdfObject::null(), "Null"},        {PdfObject::boolean(true), "Boolean"},
        {PdfObject::integer(1), "Integer"}, {PdfObject::real(1), "Real"},
        {PdfObject::name("a"), "Name"},     {PdfObject::string("a"), "String"},
        {PdfObject(Array{}), "Array"},      {PdfObject(Dictionary{}), "Dictionary"},
        {PdfObject(Stream{}), "Stream"},    {PdfObject::reference(1), "Reference"},
    };
    for (const auto& [object, name] : kinds)
        EXPECT_EQ(object_kind_name(object), name);
}

TEST(ObjectEquality, FollowsKindRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Reals compare as floats do: NaN differs from itself, and the two zeros on the next line are
    // equal although their bits differ.
    EXPECT_NE(PdfObject::real(nan), PdfObject::real(nan));
    EXPECT_EQ(PdfObject::real(0.0f), PdfObject::real(-0.0f));
    // The kind is part of the value, so an integer and a real with the same number differ, as do
    // two strings that differ only in their written format.
    EXPECT_NE(PdfObject::integer(1), PdfObject::real(1.0f));
    EXPECT_NE(PdfObject::string("ab", StringFormat::Literal),
              PdfObject::string("ab", StringFormat::Hexadecimal));
    EXPECT_NE(PdfObject::name("ab"), PdfObject::string("ab"));

    Dictionary a = dict_of({"X", "Y"});
    Dictionary b;
    dict_set_integer(b, "Y", 1);
    dict_set_integer(b, "X", 0);
    // Both hold X=0 and Y=1 but in opposite orders; equality ignores the order of entries.
    EXPECT_EQ(PdfObject(a), PdfObject(b));
    dict_set_integer(b, "X", 5);
    EXPECT_NE(PdfObject(a), PdfObject(b));

    Stream s1;
    s1.content = {1};
    Stream s2 = s1;
    EXPECT_EQ(PdfObject(s1), PdfObject(s2));
    // A start position of 0 is not the same as the one a new stream has, so it makes the streams
    // differ.
    s2.start_position = 0;
    EXPECT_NE(PdfObject(s1), PdfObject(s2));
    // Copying s1 again undoes the changed position, so the flag is the only difference in the next
    // check.
    s2 = s1;
    s2.allows_compression = false;
    EXPECT_NE(PdfObject(s1), PdfObject(s2));

    // The shorter array is a prefix of the longer one; a trailing null still counts as an element.
    EXPECT_NE(PdfObject(Array{PdfObject::integer(1)}),
              PdfObject(Array{PdfObject::integer(1), PdfObject::null()}));
}

TEST(ObjectEquality, DeepTreesCompareWithoutRecursion) {
    // Wraps the leaf in one-element arrays: depth 2 with leaf 1 gives [[1]]. The value is moved at
    // each level, since copying it would repeat the whole tree built so far.
    auto nest = [](int depth, std::int64_t leaf) {
        PdfObject o = PdfObject::integer(leaf);
        for (int i = 0; i < depth; ++i) {
            Array wrap;
            wrap.push_back(std::move(o));
            o = PdfObject(std::move(wrap));
        }
        return o;
    };
    // Deeper than any parsed object may be, and well within the stack of the destructor.
    EXPECT_EQ(nest(20000, 1), nest(20000, 1));
    // The trees differ only in the innermost leaf, so the comparison has to go through all 20000
    // levels to see it.
    EXPECT_NE(nest(20000, 1), nest(20000, 2));
}

TEST(ObjectModel, CopyIsDeep) {
    Dictionary d = dict_of({"A", "B"});
    PdfObject original(Array{PdfObject(d)});
    PdfObject copy = original;
    // The change is made two levels down, in a dictionary inside an array, where a copy that
    // shared its nested values would alter the original as well.
    copy.as_array()->front().as_dictionary()->set("C", PdfObject::null());
    EXPECT_EQ(original.as_array()->front().as_dictionary()->size(), 2u);
    EXPECT_EQ(keys_of(*copy.as_array()->front().as_dictionary()), (Keys{"A", "B", "C"}));
}

// Dictionaries held by objects, large enough to keep a hashed index, through growth, removal, copies and
// moves: a plain dictionary given the same operations is the model.
TEST(Dictionary, HeldDictionariesWithAnIndexMatchAPlainOne) {
    struct Case {
        const char* name;
        int first_keys;
        bool in_slab;
    };
    const Case cases[] = {
        {"small, heap", 3, false}, {"indexed, heap", 11, false}, {"small, slab", 3, true}, {"indexed, slab", 11, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so that a case can go without a scope and the others can close theirs early,
        // before the operations start.
        std::optional<detail::BoxSlabScope> scope;
        if (c.in_slab) scope.emplace();
        Dictionary model;
        for (int i = 0; i < c.first_keys; ++i)
            dict_set_integer(model, "Key" + std::to_string(i), i);
        // Storage for the held dictionary is chosen here, so the scope must still be open at this
        // point.
        PdfObject held{Dictionary(model)};
        // From here on, growth and copies happen with no slab scope open, even for a dictionary
        // that began in a slab. For the heap cases this does nothing.
        scope.reset();
        std::mt19937 rng(77);
        for (int step = 0; step < 400; ++step) {
            // The 24 possible keys outnumber both starting sizes, so the dictionary has to grow
            // past its first storage while removals keep reordering it.
            const std::string key = "Key" + std::to_string(rng() % 24);
            if (rng() % 3 == 0) {
                EXPECT_EQ(held.as_dictionary()->remove(key).has_value(), model.remove(key).has_value());
            } else {
                dict_set_integer(*held.as_dictionary(), key, step);
                dict_set_integer(model, key, step);
            }
            if (step % 50 == 0) {
                // A copy, a move out and back, and an assignment keep the entries and their order.
                PdfObject copy = held;
                Dictionary out = std::move(*copy.as_dictionary());
                *copy.as_dictionary() = std::move(out);
                ASSERT_EQ(keys_of(*copy.as_dictionary()), keys_of(model));
                // The object as a whole makes the round trip too, and is put back before the
                // checks below read it.
                PdfObject moved = std::move(held);
                held = std::move(moved);
            }
            ASSERT_EQ(keys_of(*held.as_dictionary()), keys_of(model));
            // The key lists were just found equal, so looking up each key of the model covers all
            // held entries.
            for (const auto& [key_bytes, value] : model)
                ASSERT_EQ(*held.as_dictionary()->find(key_bytes), value);
        }
        held.as_dictionary()->clear();
        EXPECT_TRUE(held.as_dictionary()->empty());
        // A cleared dictionary must accept keys again, with nothing left behind from the earlier
        // ones.
        dict_set_integer(*held.as_dictionary(), "Again", 1);
        EXPECT_EQ(keys_of(*held.as_dictionary()), Keys{"Again"});
    }
}

// Releases the values in a shuffled order, the second half on another thread.
void release_shuffled(std::vector<PdfObject> values, unsigned seed) {
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    // With an odd count the second half gets the extra value: of 5, two stay and three go to the
    // other thread.
    std::vector<PdfObject> second_half(std::make_move_iterator(values.begin() + values.size() / 2),
                                       std::make_move_iterator(values.end()));
    // Drops the moved-from objects that the move iterators left at the tail.
    values.resize(values.size() / 2);
    // The lambda owns its half and is mutable so that it can clear it; both halves are then
    // released at the same time.
    std::thread other([taken = std::move(second_half)]() mutable { taken.clear(); });
    values.clear();
    other.join();
}

// Values built while a slab scope is open live on after it and after their neighbours, grow past their
// boxes and are released from any thread (the sanitizer build reports a box used after its release, and a
// slab never given back as a leak).
TEST(ObjectModel, SlabValuesOutliveTheirScopeAndAreReleasedFromAnyThread) {
    // With no scope open, a slab gives nothing, whatever the size; inside the scope below, a
    // request for 1 MiB is refused as too large.
    EXPECT_EQ(detail::slab_allocate(24), nullptr);
    std::vector<PdfObject> values;
    {
        detail::BoxSlabScope scope;
        EXPECT_EQ(detail::slab_allocate(1 << 20), nullptr);
        // Several slabs' worth of values of every boxed kind.
        for (int i = 0; i < 6000; ++i) {
            Dictionary dict;
            dict_set_integer(dict, "N", i);
            dict_set(dict, "S", PdfObject::string("value " + std::to_string(i)));
            dict_set_array(dict, "A", Array{PdfObject::integer(i), PdfObject::real(0.5f)});
            values.emplace_back(std::move(dict));
            Stream stream;
            // Content sizes run from 0 to 6 bytes, so empty streams are included.
            stream_set_content(stream, Bytes(static_cast<std::size_t>(i % 7), 0x41));
            values.emplace_back(std::move(stream));
        }
    }
    // The scope has closed by now, which is what puts these copies on the heap.
    std::vector<PdfObject> expected;
    for (const PdfObject& value : values)
        expected.push_back(value); // copies, held on the heap
    // Dictionaries sit at even indexes and streams at odd ones, so a step of 3 changes every sixth
    // value: index 0 is a dictionary, 3 a stream that is passed over, 6 a dictionary again.
    for (std::size_t i = 0; i < values.size(); i += 3) {
        if (Dictionary* dict = values[i].as_dictionary()) {
            for (int k = 0; k < 12; ++k) {
                dict_set_integer(*dict, "Grown" + std::to_string(k), k);
                dict_set_integer(*expected[i].as_dictionary(), "Grown" + std::to_string(k), k);
            }
            dict->find("A")->as_array()->push_back(PdfObject::null());
            expected[i].as_dictionary()->find("A")->as_array()->push_back(PdfObject::null());
            dict->find("S")->as_string()->bytes += " and more text than a short string holds";
            expected[i].as_dictionary()->find("S")->as_string()->bytes += " and more text than a short string holds";
        }
    }
    ASSERT_EQ(values, expected);
    // The heap copies are released on a thread of their own while the slab values are being
    // released on two others.
    std::thread another([taken = std::move(expected)]() mutable { taken.clear(); });
    release_shuffled(std::move(values), 5);
    another.join();
}

#if defined(__SANITIZE_ADDRESS__)
// A dictionary released from its slab box gives back the whole box, its entries included: a read of any
// byte of it afterwards is reported, also after the entries moved out of the box (grown or assigned).
TEST(ObjectModelDeathTest, ReleasedSlabDictionaryIsPoisonedWhole) {
    enum class Change { None, Grown, Assigned };
    struct Case {
        const char* name;
        int keys;
        Change change;
    };
    const Case cases[] = {
        {"small, as built", 3, Change::None},
        {"indexed, as built", 11, Change::None},
        {"small, grown out of its box", 3, Change::Grown},
        {"indexed, assigned another dictionary", 11, Change::Assigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read_after_release = [&c] {
            // The scope stays open, so the slab stays live: only the box itself is given back.
            detail::BoxSlabScope scope;
            Dictionary dict;
            for (int i = 0; i < c.keys; ++i)
                dict_set_integer(dict, "Key" + std::to_string(i), i);
            // Held through a pointer so that the object can be destroyed while the scope and the
            // address of its box remain.
            auto held = std::make_unique<PdfObject>(std::move(dict));
            // The address is taken before the change, because the read must go to the original box
            // even when the entries have moved elsewhere. Volatile keeps the compiler from
            // dropping that read.
            auto* box = reinterpret_cast<const volatile unsigned char*>(held->as_dictionary());
            // If the dictionary were not in a slab, the read would test something else, so the
            // case stops here.
            if (!detail::slab_holds(const_cast<const unsigned char*>(box))) std::abort();
            if (c.change == Change::Grown) {
                for (int i = 0; i < 40; ++i)
                    dict_set_integer(*held->as_dictionary(), "More" + std::to_string(i), i);
            } else if (c.change == Change::Assigned) {
                *held->as_dictionary() = dict_of({"A", "B"});
            }
            held.reset();
            // The last byte of the box's last entry.
            const std::size_t last = sizeof(Dictionary) + static_cast<std::size_t>(c.keys) * sizeof(Dictionary::Entry) - 1;
            std::fprintf(stderr, "read %u\n", static_cast<unsigned>(box[last]));
        };
        // The lambda runs in a child process, which must die with this text on stderr; a read that
        // succeeds returns normally and fails the check.
        EXPECT_DEATH(read_after_release(), "AddressSanitizer");
    }
}
#endif

// Element buffers asked for inside a slab scope come from the slab when they fit a box; every other
// buffer comes from the heap. Either kind grows, shrinks, is copied, swapped and released from any thread
// like any other (the sanitizer build reports a buffer used after its release or released the wrong way).
TEST(ObjectModel, ArrayBuffersFromSlabsBehaveAsHeapOnes) {
    const auto from_slab = [](const Array& a) { return detail::slab_holds(a.data()); };
    // Every third element is a string, so that buffers hold values owning storage as well as plain
    // integers: four elements from 0 are s0, 1, 2, s3.
    const auto numbers = [](std::size_t count, std::int64_t from) {
        std::vector<PdfObject> values;
        for (std::size_t i = 0; i < count; ++i)
            values.push_back(i % 3 == 0 ? PdfObject::string("s" + std::to_string(from + static_cast<std::int64_t>(i)))
                                        : PdfObject::integer(from + static_cast<std::int64_t>(i)));
        return values;
    };
    std::vector<PdfObject> values;
    std::vector<PdfObject> expected;
    {
        detail::BoxSlabScope scope;
        // The last sizes surround the limit: 256 elements still fit a box, 257 don't.
        for (std::size_t count : {1u, 2u, 3u, 4u, 7u, 255u, 256u, 257u, 600u}) {
            for (int round = 0; round < 400; ++round) {
                const auto source = numbers(count, round);
                // An open box slab scope is not enough for an element buffer; without the elements
                // scope it comes from the heap.
                EXPECT_FALSE(from_slab(Array(source.begin(), source.end()))) << count;
                // The lambda confines the elements scope to this one construction, so the expected
                // array below gets a heap buffer.
                Array exact = [&] {
                    const detail::SlabElementsScope exact_scope;
                    return Array(source.begin(), source.end());
                }();
                EXPECT_EQ(from_slab(exact), count <= 256) << count;
                values.emplace_back(std::move(exact));
                expected.emplace_back(Array(source.begin(), source.end()));
            }
        }
    }
    {
        // Outside a box slab scope the flag alone takes nothing from a slab.
        const detail::SlabElementsScope exact_scope;
        const auto source = numbers(3, 0);
        EXPECT_FALSE(from_slab(Array(source.begin(), source.end())));
    }
    ASSERT_EQ(values, expected);
    // Each change is made to both lists, so they must still be equal afterwards, whichever place
    // the buffers came from.
    for (std::size_t i = 0; i < values.size(); ++i) {
        Array& a = *values[i].as_array();
        Array& e = *expected[i].as_array();
        switch (i % 6) {
        case 0:
            a.push_back(PdfObject::name("Grown"));
            e.push_back(PdfObject::name("Grown"));
            break;
        case 1:
            a.erase(a.begin());
            e.erase(e.begin());
            a.shrink_to_fit();
            e.shrink_to_fit();
            break;
        case 2:
            a.insert(a.begin(), 40, PdfObject::null());
            e.insert(e.begin(), 40, PdfObject::null());
            break;
        case 3: {
            // The copy is made with no slab scope open and then moved back. The contents stay the
            // same, so the expected array needs no change.
            Array copy = a;
            a = std::move(copy);
            break;
        }
        case 4:
            // The swap reaches into the next element, which the following pass clears, so the
            // array first at index 4 is emptied at index 5. The check keeps the last element from
            // swapping past the end.
            if (i + 1 < values.size()) {
                a.swap(*values[i + 1].as_array());
                e.swap(*expected[i + 1].as_array());
            }
            break;
        default:
            a.clear();
            e.clear();
            // Only this side gives its buffer back, since equality doesn't look at capacity.
            a.shrink_to_fit();
            break;
        }
    }
    ASSERT_EQ(values, expected);
    release_shuffled(std::move(values), 7);
}

} // namespace
} // namespace saprel::object_test
