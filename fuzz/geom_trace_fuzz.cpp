// Page content comes straight from PDF files: the geometric verification must survive any operation list
// and never throw. The input is a content stream drawn as the page's content and again as a Form XObject
// (which can draw itself), as a soft-mask group and as an annotation appearance, with a standard font, a
// Type 3 font and an image among the resources.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "redaction_core/inspect/page_geometry.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "saprel/document.hpp"

namespace {

using saprel::PdfObject;

saprel::Dictionary dict(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
    saprel::Dictionary d;
    for (const auto& [key, value] : entries) {
        d.set(key, value);
    }
    return d;
}

PdfObject nums(std::initializer_list<double> values) {
    saprel::Array a;
    for (double v : values) {
        a.push_back(PdfObject::real(static_cast<float>(v)));
    }
    return PdfObject(std::move(a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    saprel::PdfDocument doc = saprel::new_document();
    const saprel::Bytes bytes(data, data + size);
    const PdfObject helvetica(dict({{"Type", PdfObject::name("Font")},
                                    {"Subtype", PdfObject::name("Type1")},
                                    {"BaseFont", PdfObject::name("Helvetica")}}));
    const PdfObject type3(dict({{"Type", PdfObject::name("Font")},
                                {"Subtype", PdfObject::name("Type3")},
                                {"FontMatrix", nums({0.001, 0, 0, 0.001, 0, 0})},
                                {"CharProcs", PdfObject(dict({}))}}));
    const saprel::Dictionary resources = dict({
        {"Font", PdfObject(dict({{"F1", helvetica}, {"T3", type3}}))},
        {"XObject", PdfObject(dict({{"Fx", PdfObject::reference(2)}, {"Im0", PdfObject::reference(5)}}))},
        {"ExtGState",
         PdfObject(
             dict({{"G", PdfObject(dict({{"LW", PdfObject::integer(3)}}))},
                   {"M", PdfObject(dict({{"SMask", PdfObject(dict({{"G", PdfObject::reference(2)}}))}}))}}))},
    });
    saprel::Stream form{dict({{"Subtype", PdfObject::name("Form")},
                              {"BBox", nums({0, 0, 300, 300})},
                              {"Matrix", nums({1, 0, 0, 1, 5, 5})},
                              {"Resources", PdfObject(resources)}}),
                        bytes, true, std::nullopt};
    saprel::Stream image{dict({{"Subtype", PdfObject::name("Image")},
                               {"Width", PdfObject::integer(1)},
                               {"Height", PdfObject::integer(1)},
                               {"BitsPerComponent", PdfObject::integer(8)},
                               {"ColorSpace", PdfObject::name("DeviceGray")}}),
                         saprel::Bytes{0}, true, std::nullopt};
    doc.objects[saprel::ObjectId{1, 0}] = PdfObject(saprel::Stream{dict({}), bytes, true, std::nullopt});
    doc.objects[saprel::ObjectId{2, 0}] = PdfObject(std::move(form));
    doc.objects[saprel::ObjectId{4, 0}] =
        PdfObject(dict({{"Subtype", PdfObject::name("Square")},
                        {"Rect", nums({0, 0, 50, 50})},
                        {"AP", PdfObject(dict({{"N", PdfObject::reference(2)}}))}}));
    doc.objects[saprel::ObjectId{5, 0}] = PdfObject(std::move(image));
    doc.objects[saprel::ObjectId{3, 0}] =
        PdfObject(dict({{"Type", PdfObject::name("Page")},
                        {"Resources", PdfObject(resources)},
                        {"Contents", PdfObject::reference(1)},
                        {"Annots", PdfObject(saprel::Array{PdfObject::reference(4)})}}));
    doc.max_id = 5;

    const auto marks =
        redaction_core::inspect::verify_page_content(doc, saprel::ObjectId{3, 0}, {saprel::ObjectId{1, 0}});
    if (!marks) {
        (void)marks.error().text();
    }
    return 0;
}
