// PDF functions (sampled, exponential, stitching, calculator) against values computed by hand, and the
// limits and malformed functions that must give no answer rather than a guess.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "redaction_core/content/pdf_function.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pdf_function_test {

namespace {

using hidden_test::Obj;
using namespace redaction_core::content;

// The function held by object 20 of a document with `objects`, evaluated at `inputs`; none when it does
// not parse or gives no answer. `parsed` tells which.
struct Outcome {
    // True with empty `outputs` means that the function was read but gave no answer for these
    // inputs, for example a division by zero.
    bool parsed = false;
    std::optional<std::vector<double>> outputs;
};

// Object 20 is the entry point, so each case must define its function under that number; further
// objects are reached only through references. A missing object and a function that does not parse
// both give the default outcome, with `parsed` false.
Outcome run(const std::vector<Obj>& objects, const std::vector<double>& inputs) {
    hidden_test::BaseDoc d;
    d.objects = objects;
    const saprel::PdfDocument doc = hidden_test::load(d);
    const auto object = saprel::lookup_object(doc, saprel::ObjectId{20, 0});
    if (!object) return {};
    const std::shared_ptr<const PdfFunction> f = parse_pdf_function(doc, **object);
    if (!f) return {};
    return {true, evaluate_pdf_function(*f, inputs)};
}

// A calculator of `inputs` inputs and `outputs` outputs, all over [0 1].
Obj calculator(const std::string& program, int inputs = 1, int outputs = 1) {
    // One `0 1` pair is written per input and per output. Because results are clipped to 0..1,
    // programs scale theirs down: `7 2 idiv 7 2 mod add` is 3 + 1 = 4, and `10 div` makes it 0.4.
    // Without the scaling many wrong results would also be clipped to 1 and pass.
    std::string domain;
    std::string range;
    for (int i = 0; i < inputs; ++i) domain += "0 1 ";
    for (int i = 0; i < outputs; ++i) range += "0 1 ";
    return Obj(20, "<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] >>", program);
}

// No stream data is given here, so this suits the exponential and stitching types, which are plain
// dictionaries.
Obj dict(const std::string& body) { return Obj(20, body); }

// A sampled function over [0 1] of one output with `size` samples of `bits` bits each.
Obj sampled(const std::string& size, int bits, const std::string& samples, const std::string& extra = "") {
    // The number of inputs is the number of spaces in `size` plus one, so "2 2" gives two inputs
    // and a two-pair domain. Sizes must be separated by exactly one space, with none at the ends.
    // With size 3 the samples sit at 0, 0.5 and 1, so input 0.25 falls halfway between the first
    // two.
    const int inputs = static_cast<int>(std::count(size.begin(), size.end(), ' ')) + 1;
    std::string domain;
    for (int i = 0; i < inputs; ++i) domain += "0 1 ";
    return Obj(20,
               "<< /FunctionType 0 /Domain [" + domain + "] /Range [0 1] /Size [" + size +
                   "] /BitsPerSample " + std::to_string(bits) + extra + " >>",
               samples);
}

// A Type 3 chain `depth` functions deep (objects 20 onward), ending in a linear function.
std::vector<Obj> stitched_chain(int depth) {
    // Object 20 + i refers to object 21 + i, and the linear function closes the chain at 20 +
    // `depth`; a depth of 7 uses objects 20 to 27. Stitching a single function needs no bounds,
    // and encoding to 0..1 passes the input on unchanged, so a chain that is accepted returns its
    // input.
    std::vector<Obj> objects;
    for (int i = 0; i < depth; ++i) {
        objects.emplace_back(20 + i, "<< /FunctionType 3 /Domain [0 1] /Functions [" + std::to_string(21 + i) +
                                         " 0 R] /Bounds [] /Encode [0 1] >>");
    }
    objects.emplace_back(20 + depth, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    return objects;
}

// Used to build programs exactly at a limit and one step past it. The input already takes one
// stack place, so 99 pushed zeros make a hundred and 100 go over. The outer braces count as a
// nesting level too, so 31 inner procedures make 32. `0 pop` is two instructions, so 8192 repeats
// make 16384.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct Case {
    const char* name;
    std::vector<Obj> objects;
    std::vector<double> inputs;
    // An empty value here is distinct from an empty vector: it means that evaluation must refuse.
    std::optional<std::vector<double>> expected; // none: no answer
    // Has to be set to false by hand when the function itself must be refused. Left true with no
    // expected value, the case demands that parsing succeeds and only the evaluation fails.
    bool parses = true;
};

// The two encodings differ on purpose of the boundary case. The first half is stretched to 0..1,
// so 0.2 becomes 0.4, while the second is passed on as it is. At 0.5 the first piece would give 1
// and the second gives 0.5, so the result shows which piece was chosen.
const std::string kHalves = "<< /FunctionType 3 /Domain [0 1] /Functions [21 0 R 22 0 R] /Bounds [0.5] "
                            "/Encode [0 1 0.5 1] >>";
// The object numbers 21 and 22 must match the references in `kHalves` and in the other stitching
// cases.
const Obj kRising(21, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
const Obj kFalling(22, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");

// The table is built when the test calls this function, by which time the constants above, which
// it copies, have been initialised.
std::vector<Case> cases() {
    using V = std::vector<double>;
    // Expected values follow by hand. Rounding: 2.5 goes to 3, -1.5 to -1 and 1.7 is cut to 1, so
    // 3 - 1 + 1 = 3 and the result is 0.3; halves go upwards. Angles: sin 30 is 0.5 and 45 / 90 is
    // 0.5, and half their sum is 0.5. The two stitched programs have 9000 instructions each, under
    // the limit alone but 18000 together, so the limit covers the whole function tree. An unknown
    // operator fails at parsing, a stack underflow only at evaluation.
    return {
        // Exponential.
        {"linear", {dict("<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>")}, {0.25}, V{0.75}},
        {"square of two outputs", {dict("<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 2] /N 2 >>")}, {0.5},
         V{0.25, 0.5}},
        {"defaults C0 0 and C1 1", {dict("<< /FunctionType 2 /Domain [0 1] /N 1 >>")}, {0.4}, V{0.4}},
        {"input clipped to the domain", {dict("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>")}, {3.0},
         V{1.0}},
        {"output clipped to the range", {dict("<< /FunctionType 2 /Domain [0 1] /Range [0 0.5] /N 1 >>")}, {1.0},
         V{0.5}},
        {"negative exponent at zero", {dict("<< /FunctionType 2 /Domain [0 1] /N -1 >>")}, {0.0}, std::nullopt},
        {"negative exponent away from zero", {dict("<< /FunctionType 2 /Domain [0 1] /N -1 /C0 [0] /C1 [0.5] >>")},
         {0.5}, V{1.0}},
        {"exponent missing", {dict("<< /FunctionType 2 /Domain [0 1] >>")}, {0.5}, std::nullopt, false},
        {"C0 and C1 of different lengths", {dict("<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>")},
         {0.5}, std::nullopt, false},
        {"domain missing", {dict("<< /FunctionType 2 /N 1 >>")}, {0.5}, std::nullopt, false},
        {"domain reversed", {dict("<< /FunctionType 2 /Domain [1 0] /N 1 >>")}, {0.5}, std::nullopt, false},
        {"unknown type", {dict("<< /FunctionType 5 /Domain [0 1] /N 1 >>")}, {0.5}, std::nullopt, false},
        {"two inputs given to one", {dict("<< /FunctionType 2 /Domain [0 1] /N 1 >>")}, {0.5, 0.5}, std::nullopt},
        // Stitching.
        {"first piece", {dict(kHalves), kRising, kFalling}, {0.2}, V{0.4}},
        {"second piece", {dict(kHalves), kRising, kFalling}, {0.6}, V{0.4}},
        {"a bound belongs to the piece after it", {dict(kHalves), kRising, kFalling}, {0.5}, V{0.5}},
        {"bounds of the wrong count",
         {dict("<< /FunctionType 3 /Domain [0 1] /Functions [21 0 R 22 0 R] /Bounds [] /Encode [0 1 0 1] >>"),
          kRising, kFalling},
         {0.5}, std::nullopt, false},
        {"stitching seven deep", stitched_chain(7), {0.3}, V{0.3}},
        {"stitching nine deep", stitched_chain(9), {0.3}, std::nullopt, false},
        {"stitching itself",
         {dict("<< /FunctionType 3 /Domain [0 1] /Functions [20 0 R] /Bounds [] /Encode [0 1] >>")}, {0.3},
         std::nullopt, false},
        // Sampled: the first input varies fastest; samples are read most significant bit first.
        {"between two samples", {sampled("3", 8, std::string("\x00\x80\xff", 3))}, {0.25}, V{64.0 / 255.0}},
        {"last sample", {sampled("3", 8, std::string("\x00\x80\xff", 3))}, {1.0}, V{1.0}},
        {"middle of a square", {sampled("2 2", 8, std::string("\x00\xff\xff\x00", 4))}, {0.5, 0.5}, V{0.5}},
        {"corner of a square", {sampled("2 2", 8, std::string("\x00\xff\xff\x00", 4))}, {1.0, 0.0}, V{1.0}},
        {"four-bit samples", {sampled("2", 4, std::string("\x0f", 1))}, {0.5}, V{0.5}},
        {"samples decoded and encoded",
         {sampled("2", 8, std::string("\x00\xff", 2), " /Encode [1 0] /Decode [0.5 1]")}, {0.0}, V{1.0}},
        {"samples missing", {sampled("3", 8, std::string("\x00\x80", 2))}, {0.5}, std::nullopt, false},
        {"three-bit samples", {sampled("2", 3, std::string("\xff", 1))}, {0.5}, std::nullopt, false},
        {"table at the sample limit", {sampled("65536", 8, std::string(65535, '\0') + "\xff")}, {1.0}, V{1.0}},
        {"table over the sample limit", {sampled("65537", 8, std::string(65537, '\0'))}, {1.0}, std::nullopt,
         false},
        {"sampled without a range",
         {Obj(20, "<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>", std::string("\x00\xff", 2))},
         {0.5}, std::nullopt, false},
        // Calculator.
        {"complement", {calculator("{ 1 exch sub }")}, {0.25}, V{0.75}},
        {"ifelse, true branch", {calculator("{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }")}, {0.7}, V{1.0}},
        {"ifelse, false branch", {calculator("{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }")}, {0.2}, V{0.4}},
        {"if not taken", {calculator("{ dup 0.5 lt { pop 0 } if }")}, {0.7}, V{0.7}},
        {"roll", {calculator("{ 3 1 roll }", 3, 3)}, {0.25, 0.5, 0.75}, V{0.75, 0.25, 0.5}},
        {"index and copy", {calculator("{ exch 1 index 2 copy pop pop pop }", 2, 2)}, {0.25, 0.5}, V{0.5, 0.25}},
        {"integer arithmetic", {calculator("{ pop 7 2 idiv 7 2 mod add cvr 10 div }")}, {0.0}, V{0.4}},
        {"bits", {calculator("{ pop 1 3 bitshift 12 and 8 eq { 0.5 } { 0 } ifelse }")}, {0.0}, V{0.5}},
        {"angles in degrees", {calculator("{ pop 30 sin 1 1 atan 90 div add 2 div }")}, {0.0}, V{0.5}},
        {"powers and logarithms", {calculator("{ pop 2 3 exp 100 log add 20 div }")}, {0.0}, V{0.5}},
        {"rounding", {calculator("{ pop 2.5 round 1.5 neg round add 1.7 truncate add 10 div }")}, {0.0}, V{0.3}},
        {"input clipped before the program", {calculator("{ 2 div }")}, {5.0}, V{0.5}},
        {"output clipped to the range", {calculator("{ 10 mul }")}, {0.5}, V{1.0}},
        {"comment in the program", {calculator("{ % take the complement\n 1 exch sub }")}, {0.25}, V{0.75}},
        {"division by zero", {calculator("{ 0 div }")}, {0.5}, std::nullopt},
        {"stack underflow", {calculator("{ pop pop }")}, {0.5}, std::nullopt},
        {"boolean left as the output", {calculator("{ pop true }")}, {0.5}, std::nullopt},
        {"condition that is no boolean", {calculator("{ { 1 } if }")}, {0.5}, std::nullopt},
        {"square root of a negative", {calculator("{ neg sqrt }")}, {0.5}, std::nullopt},
        {"integer overflow", {calculator("{ pop 2147483647 1 add pop 0 }")}, {0.5}, std::nullopt},
        {"stack of a hundred", {calculator("{ " + repeated("0 ", 99) + repeated("pop ", 99) + "}")}, {0.5},
         V{0.5}},
        {"stack over a hundred", {calculator("{ " + repeated("0 ", 100) + repeated("pop ", 100) + "}")}, {0.5},
         std::nullopt},
        {"unknown operator", {calculator("{ 1 exch sub frob }")}, {0.5}, std::nullopt, false},
        {"program not closed", {calculator("{ 1 exch sub")}, {0.5}, std::nullopt, false},
        {"text after the program", {calculator("{ 1 exch sub } 2")}, {0.5}, std::nullopt, false},
        {"procedure without if", {calculator("{ true { 1 } }")}, {0.5}, std::nullopt, false},
        {"calculator without a range", {Obj(20, "<< /FunctionType 4 /Domain [0 1] >>", "{ }")}, {0.5},
         std::nullopt, false},
        {"procedures nested to the limit",
         {calculator("{ " + repeated("true { ", 31) + repeated("} if ", 31) + "}")}, {0.5}, V{0.5}},
        {"procedures nested past the limit",
         {calculator("{ " + repeated("true { ", 32) + repeated("} if ", 32) + "}")}, {0.5}, std::nullopt, false},
        {"program at the instruction limit", {calculator("{ " + repeated("0 pop ", 8192) + "}")}, {0.5}, V{0.5}},
        {"two programs together over the instruction limit",
         {dict("<< /FunctionType 3 /Domain [0 1] /Functions [21 0 R 22 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>"),
          Obj(21, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ " + repeated("0 pop ", 4500) + "}"),
          Obj(22, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ " + repeated("0 pop ", 4500) + "}")},
         {0.5}, std::nullopt, false},
        {"program over the instruction limit", {calculator("{ " + repeated("0 pop ", 8193) + "}")}, {0.5},
         std::nullopt, false},
    };
}

TEST(PdfFunction, EvaluatesAsComputedByHandAndRefusesWhatItCannotRead) {
    // Each case loads a document of its own, so object numbers can be reused between cases.
    for (const Case& c : cases()) {
        const Outcome got = run(c.objects, c.inputs);
        // Checked apart from the outputs, because a refusal at parsing and one at evaluation both
        // leave them empty.
        EXPECT_EQ(got.parsed, c.parses) << c.name;
        // This has to stop the test, since the lines below dereference both values. The cases
        // after a failing one are then not run.
        ASSERT_EQ(got.outputs.has_value(), c.expected.has_value()) << c.name;
        if (!c.expected) continue;
        // Equal lengths are required before the loop indexes both vectors; a missing or extra
        // output ends the test here.
        ASSERT_EQ(got.outputs->size(), c.expected->size()) << c.name;
        // The tolerance absorbs floating-point rounding in interpolation, sines and logarithms,
        // and is far smaller than the differences between right and wrong results in the table.
        for (std::size_t i = 0; i < c.expected->size(); ++i)
            EXPECT_NEAR((*got.outputs)[i], (*c.expected)[i], 1e-6) << c.name << " output " << i;
    }
}

} // namespace

} // namespace pdf_function_test
