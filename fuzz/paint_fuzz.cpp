// Page content comes straight from PDF files: the paint interpreter and the cover tests must survive any
// operation list. The input is a content stream, drawn as the page's content and again as a Form XObject
// that the page (and the form itself) can draw, with a few graphics-state and colour-space resources.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"

namespace {

saprel::Dictionary dict(std::initializer_list<std::pair<const char*, saprel::PdfObject>> entries) {
    saprel::Dictionary d;
    for (const auto& [key, value] : entries) {
        d.set(key, value);
    }
    return d;
}

saprel::PdfObject nums(std::initializer_list<double> values) {
    saprel::Array a;
    for (double v : values) {
        a.push_back(saprel::PdfObject::real(static_cast<float>(v)));
    }
    return saprel::PdfObject(std::move(a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using saprel::PdfObject;
    saprel::PdfDocument doc = saprel::new_document();
    saprel::Bytes bytes(data, data + size);

    saprel::Dictionary resources = dict({
        {"ExtGState",
         PdfObject(
             dict({{"G", PdfObject(dict({{"ca", PdfObject::real(0.3f)}, {"LW", PdfObject::integer(3)}}))},
                   {"M", PdfObject(dict({{"BM", PdfObject::name("Multiply")}}))}}))},
        {"ColorSpace", PdfObject(dict({{"CS0", PdfObject(saprel::Array{PdfObject::name("DeviceRGB")})}}))},
        {"XObject", PdfObject(dict({{"Fx", PdfObject::reference(2)}}))},
    });
    saprel::Stream content{dict({}), bytes, true, std::nullopt};
    saprel::Stream form{dict({{"Subtype", PdfObject::name("Form")},
                              {"BBox", nums({0, 0, 300, 300})},
                              {"Matrix", nums({1, 0, 0, 1, 5, 5})},
                              {"Resources", PdfObject(resources)}}),
                        bytes, true, std::nullopt};
    doc.objects[saprel::ObjectId{1, 0}] = PdfObject(std::move(content));
    doc.objects[saprel::ObjectId{2, 0}] = PdfObject(std::move(form));
    doc.objects[saprel::ObjectId{3, 0}] = PdfObject(dict({{"Type", PdfObject::name("Page")},
                                                          {"Resources", PdfObject(resources)},
                                                          {"Contents", PdfObject::reference(1)}}));
    doc.max_id = 3;

    auto parsed = saprel::decode_content(saprel::ByteView(data, size));
    if (!parsed) {
        return 0;
    }
    redaction_core::detect::PaintResourceContext context =
        redaction_core::detect::load_page_resources(doc, saprel::ObjectId{3, 0});
    std::vector<redaction_core::content::PaintRecord> records =
        redaction_core::content::collect_paint_operations(parsed->content.operations, context);
    const redaction_core::content::Rect glyph{10, 10, 30, 22};
    const std::vector<std::uint64_t> key{0};
    for (const auto& r : records) {
        (void)redaction_core::content::paint_covers_box(r, glyph, key);
    }
    return 0;
}
