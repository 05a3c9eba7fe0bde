// Tint transforms come straight from PDF files: parsing and evaluating a function must stay within its
// limits, never crash, and give outputs inside /Range. The input is used as a calculator program of two
// inputs, as the sample table of a sampled function (its size and bits chosen by the first bytes), and as
// the program of a one-input calculator under a stitching function; each is evaluated at a few points.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "redaction_core/content/pdf_function.hpp"
#include "saprel/document.hpp"

namespace {

using saprel::PdfObject;

saprel::Dictionary dict(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
    saprel::Dictionary d;
    for (const auto& [key, value] : entries)
        d.set(key, value);
    return d;
}

PdfObject nums(std::initializer_list<double> values) {
    saprel::Array a;
    for (double v : values)
        a.push_back(PdfObject::real(static_cast<float>(v)));
    return PdfObject(std::move(a));
}

void check(const saprel::PdfDocument& doc, std::uint32_t number, std::size_t inputs, double low, double high,
           const std::vector<double>& points) {
    const auto object = saprel::lookup_object(doc, saprel::ObjectId{number, 0});
    if (!object) return;
    const auto f = redaction_core::content::parse_pdf_function(doc, **object);
    if (!f) return;
    for (double p : points) {
        std::vector<double> in(inputs, p);
        if (inputs > 1) in[0] = 1.0 - p;
        const auto out = redaction_core::content::evaluate_pdf_function(*f, in);
        if (!out) continue;
        for (double v : *out)
            if (!(v >= low && v <= high)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    saprel::PdfDocument doc = saprel::new_document();
    const saprel::Bytes bytes(data, data + size);
    const int first = size > 0 ? data[0] : 2;
    const int second = size > 1 ? data[1] : 2;
    const int bits[] = {1, 2, 4, 8, 12, 16, 24, 32};
    doc.objects[saprel::ObjectId{1, 0}] =
        PdfObject(saprel::Stream{dict({{"FunctionType", PdfObject::integer(4)},
                                       {"Domain", nums({0, 1, 0, 1})},
                                       {"Range", nums({0, 1, 0, 1, 0, 1})}}),
                                 bytes, true, std::nullopt});
    doc.objects[saprel::ObjectId{2, 0}] = PdfObject(saprel::Stream{
        dict({{"FunctionType", PdfObject::integer(0)},
              {"Domain", nums({0, 1, 0, 1})},
              {"Range", nums({-1, 2})},
              {"Size", nums({static_cast<double>(first % 16 + 1), static_cast<double>(second % 16 + 1)})},
              {"BitsPerSample", PdfObject::integer(bits[(first >> 4) % 8])}}),
        bytes, true, std::nullopt});
    saprel::Array pieces;
    pieces.push_back(PdfObject::reference(4));
    pieces.push_back(PdfObject::reference(4));
    doc.objects[saprel::ObjectId{3, 0}] = PdfObject(dict({{"FunctionType", PdfObject::integer(3)},
                                                          {"Domain", nums({0, 1})},
                                                          {"Functions", PdfObject(std::move(pieces))},
                                                          {"Bounds", nums({0.5})},
                                                          {"Encode", nums({0, 1, 1, 0})},
                                                          {"Range", nums({0, 0.5})}}));
    doc.objects[saprel::ObjectId{4, 0}] = PdfObject(saprel::Stream{
        dict({{"FunctionType", PdfObject::integer(4)}, {"Domain", nums({0, 1})}, {"Range", nums({-5, 5})}}),
        bytes, true, std::nullopt});
    doc.max_id = 4;
    const std::vector<double> points = {0.0, 0.25, 0.5, 1.0, -3.0, 7.0};
    check(doc, 1, 2, 0.0, 1.0, points);
    check(doc, 2, 2, -1.0, 2.0, points);
    check(doc, 3, 1, 0.0, 0.5, points);
    check(doc, 4, 1, -5.0, 5.0, points);
    return 0;
}
