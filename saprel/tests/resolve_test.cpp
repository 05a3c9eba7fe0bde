// Reading values through indirect references: every reader follows a chain of up to 128 references and
// reads absent keys, unresolvable chains and values of another kind as absent; the typed readers read
// Null as absent, the untyped ones give it as it is.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "saprel/resolve.hpp"

namespace saprel::resolve_test {
namespace {

// Hand-built object tables are read back through the resolving readers and compared with expected
// answers. The helpers fill a document by object number, and a chain of references is only a run
// of such objects. One snapshot type gathers the answers of the readers for one value, taken
// either by dictionary key or from a pointer already looked up, so both forms are held to the same
// expectations. The later tests check the addresses that resolution returns and the stricter rules
// for arrays of finite numbers.
PdfObject ref(std::uint32_t n) {
    return PdfObject::reference(n);
}

// Stores under generation 0, the generation under which the references made by ref(n) find their
// target in these tests. A second put with the same number replaces the object, and max_id only
// grows, so objects can be added in any order.
void put(PdfDocument& doc, std::uint32_t n, PdfObject object) {
    doc.objects.insert_or_assign(ObjectId{n, 0}, std::move(object));
    doc.max_id = std::max(doc.max_id, n);
}

// Objects first .. first + hops - 1 each hold a reference to the next, the last holds `end`: a reference
// to `first` takes `hops` hops to reach `end`.
void chain(PdfDocument& doc, std::uint32_t first, std::uint32_t hops, PdfObject end) {
    // Needs hops of at least 1. With first 10 and hops 128, objects 10 to 136 become references
    // and object 137 holds the end value; with hops 1 the loop does nothing and `first` itself
    // holds the end.
    for (std::uint32_t k = 0; k + 1 < hops; ++k) {
        put(doc, first + k, ref(first + k + 1));
    }
    put(doc, first + hops - 1, std::move(end));
}

// One answer from each reader for the same value. Dictionary, array and stream readers are reduced
// to found or not found, while the scalar readers keep their value for an exact comparison.
struct Reads {
    const PdfObject* object = nullptr;
    bool dictionary = false;
    bool array = false;
    bool stream = false;
    std::optional<std::string_view> name;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
};

// The initialisers are positional, so their order has to follow the fields of Reads; dictionary,
// array and stream are all bool, and a swap there would still compile.
Reads read_entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return Reads{dict_get_resolved(doc, dict, key),
                 dict_get_dictionary(doc, dict, key) != nullptr,
                 dict_get_array(doc, dict, key) != nullptr,
                 dict_get_stream(doc, dict, key) != nullptr,
                 dict_get_name(doc, dict, key),
                 dict_get_integer(doc, dict, key),
                 dict_get_number(doc, dict, key)};
}

// Same readers in their pointer form. The value may be null, which is how a key missing from the
// dictionary arrives here.
Reads read_value(const PdfDocument& doc, const PdfObject* value) {
    return Reads{resolve_value(doc, value),
                 dict_get_dictionary(doc, value) != nullptr,
                 dict_get_array(doc, value) != nullptr,
                 dict_get_stream(doc, value) != nullptr,
                 dict_get_name(doc, value),
                 dict_get_integer(doc, value),
                 dict_get_number(doc, value)};
}

TEST(ResolvedReads, EveryKindThroughReferencesAndWhatReadsAsAbsent) {
    PdfDocument doc = new_document();
    put(doc, 1, Dictionary{});
    put(doc, 2, Array{});
    put(doc, 3, Stream{});
    put(doc, 4, PdfObject::name("Form"));
    put(doc, 5, PdfObject::integer(16777217)); // 2^24 + 1: an exact integer, a rounded number
    // 2.5 has an exact binary form in both float and double, so the number reader can be compared
    // with == and no tolerance.
    put(doc, 6, PdfObject::real(2.5f));
    put(doc, 7, PdfObject::null());
    // Occupies objects 10 to 137, and the next chain 200 to 328, so neither chain overwrites the
    // other or the single objects around them.
    chain(doc, 10, 128, PdfObject::integer(9));  // 128 hops: still followed
    chain(doc, 200, 129, PdfObject::integer(9)); // 129 hops: over the limit
    put(doc, 400, ref(401));                     // 401 is not in the table
    put(doc, 402, ref(402));                     // a reference to itself

    Dictionary dict;
    dict.set("Dict", ref(1));
    dict.set("DirectDict", PdfObject(Dictionary{}));
    dict.set("Arr", ref(2));
    dict.set("Str", ref(3));
    dict.set("Name", ref(4));
    dict.set("DirectName", PdfObject::name("Image"));
    dict.set("Int", ref(5));
    dict.set("Real", ref(6));
    dict.set("Null", PdfObject::null());
    dict.set("RefToNull", ref(7));
    dict.set("Hops128", ref(10));
    dict.set("Hops129", ref(200));
    // Fails at the first lookup, whereas "ToMissing" first finds object 400 and fails on the
    // reference stored there.
    dict.set("Missing", ref(999));
    dict.set("ToMissing", ref(400));
    dict.set("Cycle", ref(402));
    dict.set("Bool", PdfObject::boolean(true));

    struct Row {
        std::string_view key;
        bool present; // what the untyped readers answer
        bool dictionary, array, stream;
        std::optional<std::string_view> name;
        std::optional<std::int64_t> integer;
        std::optional<double> number;
    };
    // The "Int" row shows the two numeric readers parting: 16777217 lies halfway between the
    // floats 16777216 and 16777218 and rounds to the even one, so the number is 16777216.0 while
    // the integer stays exact. "Real" gives no integer, as 2.5 is not converted. Both Null rows
    // are present yet empty for every typed reader, which separates them from the last four rows.
    const std::vector<Row> rows = {
        {"Dict", true, true, false, false, {}, {}, {}},
        {"DirectDict", true, true, false, false, {}, {}, {}},
        {"Arr", true, false, true, false, {}, {}, {}},
        {"Str", true, false, false, true, {}, {}, {}},
        {"Name", true, false, false, false, "Form", {}, {}},
        {"DirectName", true, false, false, false, "Image", {}, {}},
        {"Int", true, false, false, false, {}, 16777217, 16777216.0},
        {"Real", true, false, false, false, {}, {}, 2.5},
        {"Hops128", true, false, false, false, {}, 9, 9.0},
        {"Bool", true, false, false, false, {}, {}, {}},
        {"Absent", false, false, false, false, {}, {}, {}},
        {"Null", true, false, false, false, {}, {}, {}},
        {"RefToNull", true, false, false, false, {}, {}, {}},
        {"Hops129", false, false, false, false, {}, {}, {}},
        {"Missing", false, false, false, false, {}, {}, {}},
        {"ToMissing", false, false, false, false, {}, {}, {}},
        {"Cycle", false, false, false, false, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // For the "Absent" key, find yields no object, so the second read also covers a null
        // pointer. Direct values such as "Bool" pass through both forms without any hop.
        for (const Reads& got : {read_entry(doc, dict, row.key), read_value(doc, dict.find(row.key))}) {
            // Checks presence alone; which object the pointer designates is checked in the next
            // test.
            EXPECT_EQ(got.object != nullptr, row.present);
            EXPECT_EQ(got.dictionary, row.dictionary);
            EXPECT_EQ(got.array, row.array);
            EXPECT_EQ(got.stream, row.stream);
            EXPECT_EQ(got.name, row.name);
            EXPECT_EQ(got.integer, row.integer);
            EXPECT_EQ(got.number, row.number);
        }
    }
}

// Compares addresses, not values, so a reader that returned a copy would fail even with equal
// content.
TEST(ResolvedReads, ResolveReferenceKeepsNullAndAnswersThePlaceInTheDocument) {
    PdfDocument doc = new_document();
    put(doc, 1, PdfObject::null());
    put(doc, 2, PdfObject::integer(3));
    const PdfObject null_value;
    const PdfObject to_null = ref(1);
    const PdfObject to_integer = ref(2);
    const PdfObject missing = ref(9);
    // A value that is not a reference comes back as itself, at the address of the caller's own
    // object and not one in the document.
    EXPECT_EQ(resolve_reference(doc, null_value), &null_value);
    EXPECT_EQ(resolve_reference(doc, to_null), &doc.objects.at(ObjectId{1, 0}));
    EXPECT_EQ(resolve_reference(doc, to_integer), &doc.objects.at(ObjectId{2, 0}));
    EXPECT_EQ(resolve_reference(doc, missing), nullptr);
    // The pointer form reaches the same stored object and, unlike the form taking a C++ reference,
    // can also be given null.
    EXPECT_EQ(resolve_value(doc, &to_integer), &doc.objects.at(ObjectId{2, 0}));
    EXPECT_EQ(resolve_value(doc, nullptr), nullptr);
}

TEST(ResolvedReads, FiniteNumbersTakeExactlyTheCountThroughOneReference) {
    PdfDocument doc = new_document();
    put(doc, 4, PdfObject::real(2.5));
    // Makes a two-step path, 5 to 6 to the integer 7. An element ref(5) is refused although the
    // general readers would follow it to a number.
    put(doc, 5, ref(6));
    put(doc, 6, PdfObject::integer(7));
    put(doc, 7, PdfObject::integer(16777217));
    put(doc, 8, PdfObject(Array{PdfObject::integer(1), PdfObject::integer(2)}));
    // The same two-step path for a whole array: ref(8) finds the array in one step, ref(9) finds
    // only another reference.
    put(doc, 9, ref(8));
    put(doc, 10, PdfObject::real(std::numeric_limits<float>::infinity()));
    put(doc, 11, PdfObject::real(std::numeric_limits<float>::quiet_NaN()));
    struct Row {
        const char* what;
        PdfObject entry;
        std::size_t count;
        // Holds all the numbers or nothing: a single bad element makes the whole result nullopt,
        // with no partial list.
        std::optional<std::vector<double>> want;
    };
    const auto array = [](std::initializer_list<PdfObject> elements) { return PdfObject(Array(elements)); };
    // In the first row ref(4) gives 2.5 and ref(7) gives 16777216.0, the same single-precision
    // rounding as for the direct 16777217. The count must match exactly, so the two-element array
    // in object 8 is accepted for 2 and refused for 3. The last row asks for 1 so that a lone
    // number cannot pass as an array of one.
    const Row rows[] = {
        {"integers at single precision, one reference followed",
         array({PdfObject::integer(16777217), ref(4), PdfObject::integer(-3), ref(7)}), 4,
         std::vector<double>{16777216.0, 2.5, -3.0, 16777216.0}},
        {"the array itself through one reference", ref(8), 2, std::vector<double>{1.0, 2.0}},
        {"another length", ref(8), 3, std::nullopt},
        {"an element naming a reference", array({PdfObject::integer(1), ref(5)}), 2, std::nullopt},
        {"the array behind a chain", ref(9), 2, std::nullopt},
        {"a missing element", array({PdfObject::integer(1), ref(99)}), 2, std::nullopt},
        {"a name", array({PdfObject::integer(1), PdfObject::name("X")}), 2, std::nullopt},
        {"an infinity", array({PdfObject::integer(1), ref(10)}), 2, std::nullopt},
        {"a NaN", array({ref(11), PdfObject::integer(1)}), 2, std::nullopt},
        {"no array", PdfObject::integer(1), 1, std::nullopt},
    };
    for (const Row& row : rows) {
        Dictionary dict;
        dict.set("Box", row.entry);
        EXPECT_EQ(dict_get_finite_numbers(doc, dict, "Box", row.count), row.want) << row.what;
    }
    // A missing key gives the same nullopt as a malformed array, so callers cannot tell the two
    // apart by the result.
    EXPECT_EQ(dict_get_finite_numbers(doc, Dictionary{}, "Box", 4), std::nullopt);
}

} // namespace
} // namespace saprel::resolve_test
