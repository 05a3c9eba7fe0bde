#include "redaction_core/signing/pades.hpp"

#include "redaction_core/analysis/signature_dictionaries.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/resolve.hpp"
#include "saprel/writer.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>

namespace redaction_core::signing {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::PdfObject;

constexpr std::int64_t kByteRangePlaceholder = 9999999999;
constexpr std::size_t kByteRangeDigits = 10;

std::unexpected<EngineError> pdf_failure(std::string text) {
    return std::unexpected(EngineError::pdf(std::move(text)));
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::expected<std::vector<std::string>, std::string>
check_signer_at_signing_time(const SigningIdentity& identity,
                             std::chrono::system_clock::time_point signing_time) {
    if (identity.chain.empty()) return std::unexpected(std::string("certificate chain is empty"));
    const auto& leaf = identity.chain.front();
    const auto window = certificate_validity(leaf);
    if (!window || signing_time < window->not_before || signing_time > window->not_after) {
        const std::string from = window ? utc_time_text(window->not_before) : "unknown";
        const std::string to = window ? utc_time_text(window->not_after) : "unknown";
        return std::unexpected("the signing certificate's validity window (" + from + " to " + to +
                               ") does not include the signing time (" + utc_time_text(signing_time) +
                               ") — re-import a current certificate");
    }
    std::vector<std::string> warnings;
    if (auto refusal =
            certificate_algorithm_policy(leaf, identity.key.algorithm, CertificatePurpose::signing, warnings))
        return std::unexpected(*refusal);
    return warnings;
}

std::string pdf_date_text(std::chrono::system_clock::time_point when) {
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool document_carries_signature(const saprel::PdfDocument& doc) {
    return inspect::document_has_signature_dictionary(doc, engine::may_be_signature_dictionary);
}

std::expected<std::uint32_t, EngineError> add_signature_placeholder(saprel::PdfDocument& doc,
                                                                    std::size_t page_index,
                                                                    std::string_view date_text,
                                                                    std::size_t reserved_bytes) {
    // 1. The page.
    const auto pages = saprel::page_map(doc);
    if (page_index >= pages.size()) return pdf_failure(fmt::format("page {} out of range", page_index));
    const saprel::ObjectId page_id =
        std::next(pages.begin(), static_cast<std::ptrdiff_t>(page_index))->second;

    // 2. The signature dictionary.
    Dictionary signature;
    signature.set("Type", PdfObject::name("Sig"));
    signature.set("Filter", PdfObject::name("Adobe.PPKLite"));
    signature.set("SubFilter", PdfObject::name("adbe.pkcs7.detached"));
    signature.set("M", PdfObject::string(date_text));
    Array range;
    for (int i = 0; i < 4; ++i)
        range.push_back(PdfObject::integer(kByteRangePlaceholder));
    signature.set("ByteRange", PdfObject(std::move(range)));
    signature.set("Contents",
                  PdfObject::string(std::string(reserved_bytes, '\0'), saprel::StringFormat::Hexadecimal));
    auto signature_id = saprel::insert_new_dictionary(doc, std::move(signature));
    if (!signature_id) return pdf_failure(signature_id.error().message());

    // 3. The catalog.
    const PdfObject* root = doc.trailer.find("Root");
    const auto catalog_id = root ? root->as_reference() : std::nullopt;
    if (!catalog_id) return pdf_failure("no /Root in trailer");

    // 4.-5. The form's fields and the first free "SignatureN".
    Array fields;
    std::optional<Dictionary> acroform;
    if (auto catalog = saprel::lookup_dictionary(doc, *catalog_id); catalog) {
        if (const Dictionary* form = saprel::dict_get_dictionary(doc, **catalog, "AcroForm")) {
            acroform = *form;
            if (const Array* existing = saprel::dict_get_array(doc, *form, "Fields")) fields = *existing;
        }
    }
    std::vector<std::string> taken;
    for (const PdfObject& item : fields) {
        const Dictionary* field = saprel::dict_get_dictionary(doc, item);
        if (!field) continue;
        const PdfObject* name = saprel::dict_get_resolved(doc, *field, "T");
        if (name && name->as_string()) taken.push_back(name->as_string()->bytes);
    }
    std::uint64_t n = 1;
    while (std::find(taken.begin(), taken.end(), fmt::format("Signature{}", n)) != taken.end())
        ++n;

    // 6. The widget, which is also the field.
    Dictionary widget;
    widget.set("Type", PdfObject::name("Annot"));
    widget.set("Subtype", PdfObject::name("Widget"));
    widget.set("FT", PdfObject::name("Sig"));
    widget.set("Rect", PdfObject(Array{PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(0),
                                       PdfObject::integer(0)}));
    widget.set("T", PdfObject::string(fmt::format("Signature{}", n)));
    widget.set("V", PdfObject::reference(signature_id->number, signature_id->generation));
    widget.set("F", PdfObject::integer(132));
    widget.set("P", PdfObject::reference(page_id.number, page_id.generation));
    auto widget_id = saprel::insert_new_dictionary(doc, std::move(widget));
    if (!widget_id) return pdf_failure(widget_id.error().message());
    const PdfObject widget_ref = PdfObject::reference(widget_id->number, widget_id->generation);

    // 7. The page's /Annots, written directly in the page.
    Array annots;
    {
        auto page = saprel::lookup_dictionary(doc, page_id);
        if (!page) return pdf_failure(page.error().message());
        if (const Array* existing = saprel::dict_get_array(doc, **page, "Annots")) annots = *existing;
    }
    annots.push_back(widget_ref);
    {
        auto page = saprel::lookup_dictionary_mut(doc, page_id);
        if (!page) return pdf_failure(page.error().message());
        (*page)->set("Annots", PdfObject(std::move(annots)));
    }

    // 8.-9. The new /AcroForm object (the earlier one stays, no longer referred to).
    fields.push_back(widget_ref);
    Dictionary form = acroform.value_or(Dictionary());
    form.set("Fields", PdfObject(std::move(fields)));
    form.set("SigFlags", PdfObject::integer(3));
    auto form_id = saprel::insert_new_dictionary(doc, std::move(form));
    if (!form_id) return pdf_failure(form_id.error().message());
    auto catalog = saprel::lookup_dictionary_mut(doc, *catalog_id);
    if (!catalog) return pdf_failure(catalog.error().message());
    (*catalog)->set("AcroForm", PdfObject::reference(form_id->number, form_id->generation));
    return signature_id->number;
}

std::expected<SignaturePlaceholders, EngineError>
locate_signature_placeholders(std::span<const std::uint8_t> bytes, std::uint32_t object_number,
                              std::size_t reserved_bytes) {
    const std::string_view file = text_of(bytes);
    const std::string token = fmt::format("{} 0 obj", object_number);
    std::size_t count = 0;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = file.find(token); at != std::string_view::npos; at = file.find(token, at + 1)) {
        if (count++ == 0) start = at;
    }
    if (count == 0) return pdf_failure("signature placeholder object not found after serialization");
    if (count > 1)
        return pdf_failure(fmt::format(
            "signature placeholder object token is ambiguous ({} occurrences) — refusing to sign", count));
    const std::size_t end = std::min(file.size(), file.find("endobj", start));
    const std::string_view object = file.substr(0, end);

    const std::size_t contents = object.find("/Contents", start);
    if (contents == std::string_view::npos)
        return pdf_failure("/Contents not found in signature placeholder object");
    const std::size_t open = object.find('<', contents);
    if (open == std::string_view::npos) return pdf_failure("/Contents hex string opening '<' not found");
    const std::size_t gap_start = open + 1;
    const std::size_t gap_length = 2 * reserved_bytes;
    if (gap_start + gap_length >= file.size() || file[gap_start + gap_length] != '>' ||
        !std::all_of(file.begin() + static_cast<std::ptrdiff_t>(gap_start),
                     file.begin() + static_cast<std::ptrdiff_t>(gap_start + gap_length), is_hex_digit))
        return pdf_failure("/Contents placeholder did not serialize to the expected fixed-width hex run");

    const std::size_t range = object.find("/ByteRange", start);
    if (range == std::string_view::npos)
        return pdf_failure("/ByteRange not found in signature placeholder object");
    const std::size_t bracket = object.find('[', range);
    if (bracket == std::string_view::npos) return pdf_failure("/ByteRange opening '[' not found");
    SignaturePlaceholders found;
    std::size_t at = bracket + 1;
    for (std::size_t i = 0; i < 4; ++i) {
        if (at + kByteRangeDigits >= file.size() ||
            !std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + kByteRangeDigits),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return pdf_failure("/ByteRange placeholder did not serialize to the expected fixed-width digits");
        found.byte_range_fields[i] = at;
        at += kByteRangeDigits;
        if (file[at] != (i < 3 ? ' ' : ']')) return pdf_failure("/ByteRange placeholder separator mismatch");
        ++at;
    }
    found.gap_start = gap_start;
    found.gap_length = gap_length;
    return found;
}

std::expected<void, EngineError> fill_byte_range(std::vector<std::uint8_t>& bytes,
                                                 const SignaturePlaceholders& placeholders,
                                                 ByteRangeFields fields) {
    const std::size_t gap_end = placeholders.gap_start + placeholders.gap_length;
    if (gap_end > bytes.size()) return pdf_failure("the signature gap lies beyond the end of the file");
    const std::array<std::uint64_t, 4> values = {0, placeholders.gap_start, gap_end, bytes.size() - gap_end};
    for (std::uint64_t value : values)
        if (value >= 10'000'000'000ULL)
            return pdf_failure(fmt::format("byte-range value {} exceeds the reserved {}-digit width", value,
                                           kByteRangeDigits));
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string digits = fields == ByteRangeFields::zero_padded ? fmt::format("{:010}", values[i])
                                                                          : fmt::format("{:<10}", values[i]);
        std::copy(digits.begin(), digits.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(placeholders.byte_range_fields[i]));
    }
    return {};
}

std::vector<std::uint8_t> signed_content(std::span<const std::uint8_t> bytes, std::size_t gap_start,
                                         std::size_t gap_length) {
    std::vector<std::uint8_t> content(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(gap_start));
    content.insert(content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(gap_start + gap_length),
                   bytes.end());
    return content;
}

std::expected<void, EngineError> write_signature_hex(std::vector<std::uint8_t>& bytes, std::size_t gap_start,
                                                     std::size_t gap_length,
                                                     std::span<const std::uint8_t> cms) {
    if (2 * cms.size() > gap_length)
        return pdf_failure(fmt::format("CMS signature ({} bytes) exceeds the reserved {} bytes — raise "
                                       "reserved_signature_bytes",
                                       cms.size(), gap_length / 2));
    if (gap_start + gap_length > bytes.size())
        return pdf_failure("the signature gap lies beyond the end of the file");
    static constexpr char digits[] = "0123456789abcdef";
    auto out = bytes.begin() + static_cast<std::ptrdiff_t>(gap_start);
    for (std::uint8_t byte : cms) {
        *out++ = static_cast<std::uint8_t>(digits[byte >> 4]);
        *out++ = static_cast<std::uint8_t>(digits[byte & 0x0F]);
    }
    std::fill(out, bytes.begin() + static_cast<std::ptrdiff_t>(gap_start + gap_length),
              static_cast<std::uint8_t>('0'));
    return {};
}

std::expected<PlaceholderFile, EngineError> save_with_placeholders(saprel::PdfDocument& doc,
                                                                   std::string_view date_text) {
    auto number = add_signature_placeholder(doc, 0, date_text, reserved_signature_bytes);
    if (!number) return std::unexpected(number.error());
    PlaceholderFile file;
    if (auto saved = saprel::save_document(doc, file.bytes); !saved)
        return std::unexpected(EngineError::pdf(saved.error().message));
    auto found = locate_signature_placeholders(file.bytes, *number, reserved_signature_bytes);
    if (!found) return std::unexpected(found.error());
    file.placeholders = *found;
    return file;
}

std::expected<SignedDocument, std::string> sign_pades(std::span<const std::uint8_t> pdf,
                                                      const SigningIdentity& identity,
                                                      std::chrono::system_clock::time_point signing_time,
                                                      std::optional<std::string_view> tsa_url,
                                                      const TimestampAuthority* authority) {
    auto warnings = check_signer_at_signing_time(identity, signing_time);
    if (!warnings) return std::unexpected(warnings.error());
    const std::string date = pdf_date_text(signing_time);
    auto doc = saprel::load_pdf_bounded(saprel::ByteView(pdf.data(), pdf.size()));
    if (!doc)
        return std::unexpected("embed signature placeholder: " +
                               engine_error_display(EngineError::pdf(doc.error().message())));
    if (document_carries_signature(*doc)) return std::unexpected(std::string(kAlreadySigned));
    auto file = save_with_placeholders(*doc, date);
    if (!file) return std::unexpected("embed signature placeholder: " + engine_error_display(file.error()));
    const SignaturePlaceholders& at = file->placeholders;
    if (auto filled = fill_byte_range(file->bytes, at); !filled)
        return std::unexpected("patch byte range: " + engine_error_display(filled.error()));
    auto cms = build_signature_cms(signed_content(file->bytes, at.gap_start, at.gap_length), identity,
                                   signing_time, tsa_url, authority);
    if (!cms) return std::unexpected(cms.error());
    if (auto written = write_signature_hex(file->bytes, at.gap_start, at.gap_length, cms->der); !written)
        return std::unexpected("patch signature: " + engine_error_display(written.error()));
    SignedDocument signed_document;
    signed_document.bytes = std::move(file->bytes);
    signed_document.warnings = std::move(*warnings);
    signed_document.signer_common_name = certificate_common_name(identity.chain.front());
    signed_document.timestamped = cms->timestamped;
    signed_document.key_algorithm = std::string(key_algorithm_text(identity.key.algorithm));
    return signed_document;
}

} // namespace redaction_core::signing
