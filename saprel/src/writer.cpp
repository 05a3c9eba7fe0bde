// The whole-file writer: header, binary mark, indirect objects, cross-reference section, end of file.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <variant>

#include "saprel/writer.hpp"
#include "writer_internal.hpp"

namespace saprel {
namespace {

// Bytes collected before they are handed to the output in one piece.
constexpr std::size_t kChunkSize = 64 * 1024;

OutputError invalid_data(std::string_view message) {
    return OutputError{OutputError::Kind::InvalidData, 0, std::string(message)};
}

// Counts every byte handed to the output and gathers small writes into chunks. The first failure is
// kept and every later write is ignored.
class Emitter {
public:
    explicit Emitter(OutputSink& sink) : sink_(sink) { buffer_.reserve(kChunkSize); }

    void put(ByteView bytes) {
        if (error_) return;
        count_ += bytes.size();
        if (buffer_.size() + bytes.size() > kChunkSize) {
            flush();
            if (error_) return;
            if (bytes.size() >= kChunkSize) {
                pass(bytes);
                return;
            }
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    void put(std::string_view text) { put(as_bytes(text)); }
    void put(const Bytes& bytes) { put(ByteView(bytes)); }
    void put_decimal(std::uint64_t value) {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }

    void flush() {
        if (error_ || buffer_.empty()) return;
        pass(buffer_);
        buffer_.clear();
    }
    void fail(OutputError error) {
        if (!error_) error_ = std::move(error);
    }

    std::uint64_t count() const { return count_; }
    bool failed() const { return error_.has_value(); }
    // Flushes, then the outcome.
    WriteResult finish() {
        flush();
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    void pass(ByteView bytes) {
        if (auto written = sink_.write(bytes); !written) error_ = std::move(written.error());
    }

    OutputSink& sink_;
    Bytes buffer_;
    std::uint64_t count_ = 0;
    std::optional<OutputError> error_;
};

// The current byte count as a cross-reference offset.
std::optional<std::uint32_t> offset_of(const Emitter& out) {
    if (out.count() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(out.count());
}

// "N G obj\n", the object with its separators, "\nendobj\n". Stream data goes to the output as held,
// without an intermediate copy.
void write_indirect_object(Emitter& out, NewXrefTable& table, ObjectId id, const PdfObject& object,
                           Bytes& scratch) {
    const auto offset = offset_of(out);
    if (!offset) {
        out.fail(invalid_data(kOffsetsPast32Bits));
        return;
    }
    table.record(id.number, *offset, id.generation);
    out.put_decimal(id.number);
    out.put(" ");
    out.put_decimal(id.generation);
    out.put(" obj\n");
    const bool scalar = needs_leading_space(object);
    if (scalar) out.put(" ");
    scratch.clear();
    if (const Stream* stream = object.as_stream()) {
        // The data is written as held, so /Length must say how much of it there is: a loaded stream whose
        // /Length was wrong, a Real or a reference (its data found by searching for "endstream") gets a
        // direct Integer in the same place. Otherwise readers would take other bytes as its data.
        const PdfObject* length = stream->dict.find("Length");
        const auto held = static_cast<std::int64_t>(stream->content.size());
        if (length == nullptr || length->as_integer() != held) {
            Dictionary fixed = stream->dict;
            fixed.set("Length", PdfObject::integer(held));
            write_dictionary_bytes(scratch, fixed);
        } else {
            write_dictionary_bytes(scratch, stream->dict);
        }
        out.put(scratch);
        out.put("stream\n");
        out.put(stream->content);
        out.put("\nendstream");
    } else {
        write_object(scratch, object);
        out.put(scratch);
    }
    if (scalar || object.is(ObjectKind::Name) || object.is(ObjectKind::Stream)) out.put(" ");
    out.put("\nendobj\n");
}

// Object streams and cross-reference streams of the loaded file (their members and entries are written
// anew) and the linearization dictionary. A plain dictionary that merely says /Type /ObjStm or /XRef is
// an ordinary object: renderers may still use it, so it is written like any other.
bool skipped_on_write(const PdfObject& object) {
    auto type = object_type_name(object);
    if (!type) return false;
    if (*type == "Linearized") return true;
    return object.is(ObjectKind::Stream) && (*type == "ObjStm" || *type == "XRef");
}

// The generation written for an object number that the document holds under several generations (a
// loaded file's objects are kept under the id of their own header, so a damaged file can give two):
// the one the loaded cross-reference table names, else the highest. A file has one entry per number, so
// any other body would be bytes that nothing reaches but that a repairing reader could still find.
bool written_generation(const PdfDocument& doc, ObjectId id) {
    const auto first = doc.objects.lower_bound(ObjectId{id.number, 0});
    const auto after = doc.objects.upper_bound(ObjectId{id.number, 0xFFFF});
    if (std::next(first) == after) return true;
    if (const auto entry = doc.reference_table.entries.find(id.number);
        entry != doc.reference_table.entries.end()) {
        std::optional<std::uint16_t> named;
        if (const auto* normal = std::get_if<XrefNormal>(&entry->second)) named = normal->generation;
        if (std::holds_alternative<XrefCompressed>(entry->second)) named = 0;
        if (named && doc.objects.contains(ObjectId{id.number, *named})) return id.generation == *named;
    }
    return std::next(doc.objects.find(id)) == after;
}

// Contiguous runs of object numbers: (first number, numbers in order).
template <class Fn> void for_each_subsection(const std::vector<std::uint32_t>& numbers, Fn&& fn) {
    std::size_t i = 0;
    while (i < numbers.size()) {
        std::size_t j = i + 1;
        while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1)
            ++j;
        fn(i, j);
        i = j;
    }
}

void put_padded(Bytes& out, std::uint64_t value, int width) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    const int length = static_cast<int>(result.ptr - digits);
    for (int k = length; k < width; ++k)
        out.push_back('0');
    out.insert(out.end(), digits, result.ptr);
}

void put_decimal(Bytes& out, std::uint64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.insert(out.end(), digits, result.ptr);
}

// The highest object number present, so that the document's max_id covers every object before new
// numbers are taken from it.
std::uint32_t highest_number(const PdfDocument& doc) {
    return doc.objects.empty() ? 0 : doc.objects.rbegin()->first.number;
}

} // namespace

PdfError output_error_to_pdf_error(const OutputError& error) {
    const int code = error.kind == OutputError::Kind::InvalidData ? EINVAL : error.code;
    return PdfError::IO{code, error.message};
}

WriteResult BufferOutput::write(ByteView bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
}

WriteResult FileDescriptorOutput::write(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            return std::unexpected(OutputError{OutputError::Kind::Os, code, std::strerror(code)});
        }
        if (n == 0) {
            return std::unexpected(OutputError{OutputError::Kind::Os, EIO, "the output accepted no bytes"});
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void NewXrefTable::record(std::uint32_t number, std::uint32_t offset, std::uint16_t generation) {
    entries.insert_or_assign(number, XrefNormal{offset, generation});
    const std::uint32_t cover = number == std::numeric_limits<std::uint32_t>::max() ? number : number + 1;
    if (cover > size) size = cover;
}

void write_xref_table(Bytes& out, const NewXrefTable& table) {
    const std::string_view head = "xref\n";
    out.insert(out.end(), head.begin(), head.end());
    std::vector<std::uint32_t> numbers{0};
    for (const auto& [number, entry] : table.entries) {
        if (number != 0 && number < table.size) numbers.push_back(number);
    }
    for_each_subsection(numbers, [&](std::size_t from, std::size_t to) {
        put_decimal(out, numbers[from]);
        out.push_back(' ');
        put_decimal(out, to - from);
        out.push_back('\n');
        for (std::size_t k = from; k < to; ++k) {
            if (numbers[k] == 0) {
                const std::string_view free_head = "0000000000 65535 f \n";
                out.insert(out.end(), free_head.begin(), free_head.end());
                continue;
            }
            const XrefNormal& entry = table.entries.at(numbers[k]);
            put_padded(out, entry.offset, 10);
            out.push_back(' ');
            put_padded(out, entry.generation, 5);
            const std::string_view tail = " n \n";
            out.insert(out.end(), tail.begin(), tail.end());
        }
    });
}

XrefStreamData build_xref_stream(const NewXrefTable& table) {
    XrefStreamData result;
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, entry] : table.entries) {
        if (number != 0) numbers.push_back(number);
    }
    result.data.reserve(numbers.size() * 7);
    for_each_subsection(numbers, [&](std::size_t from, std::size_t to) {
        result.index.push_back(PdfObject::integer(numbers[from]));
        result.index.push_back(PdfObject::integer(static_cast<std::int64_t>(to - from)));
        for (std::size_t k = from; k < to; ++k) {
            const XrefNormal& entry = table.entries.at(numbers[k]);
            result.data.push_back(1);
            result.data.push_back(static_cast<std::uint8_t>(entry.offset >> 24));
            result.data.push_back(static_cast<std::uint8_t>(entry.offset >> 16));
            result.data.push_back(static_cast<std::uint8_t>(entry.offset >> 8));
            result.data.push_back(static_cast<std::uint8_t>(entry.offset));
            result.data.push_back(static_cast<std::uint8_t>(entry.generation >> 8));
            result.data.push_back(static_cast<std::uint8_t>(entry.generation));
        }
    });
    return result;
}

void write_trailer(PdfDocument& doc, Bytes& out) {
    dict_set_integer(doc.trailer, "Size", static_cast<std::int64_t>(doc.max_id) + 1);
    const std::string_view head = "trailer\n";
    out.insert(out.end(), head.begin(), head.end());
    write_dictionary_bytes(out, doc.trailer);
}

WriteResult save_document_to(PdfDocument& doc, OutputSink& sink) {
    Emitter out(sink);

    // Header line.
    out.put("%PDF-");
    out.put(doc.version);
    out.put("\n");
    for (const char c : doc.binary_mark) {
        if (static_cast<std::uint8_t>(c) < 0x80) {
            out.flush();
            out.fail(invalid_data(kInvalidBinaryMark));
            return out.finish();
        }
    }
    out.put("%");
    out.put(doc.binary_mark);
    out.put("\n");

    // max_id is meant to cover every object; an object numbered above it (a table filled by hand) would
    // otherwise be missed by /Size or share its number with the new cross-reference stream.
    doc.max_id = std::max(doc.max_id, highest_number(doc));
    // A loaded file's /XRefStm gives an offset in that file, which the new one does not share.
    dict_remove(doc.trailer, "XRefStm");
    if (holds_non_finite_real(PdfObject(doc.trailer))) {
        out.flush();
        out.fail(invalid_data(kNonFiniteReal));
        return out.finish();
    }

    NewXrefTable table;
    table.size = doc.max_id == std::numeric_limits<std::uint32_t>::max() ? doc.max_id : doc.max_id + 1;

    Bytes scratch;
    for (const auto& [id, object] : doc.objects) {
        if (skipped_on_write(object) || !written_generation(doc, id)) continue;
        if (holds_non_finite_real(object)) {
            out.fail(invalid_data(kNonFiniteReal));
            return out.finish();
        }
        write_indirect_object(out, table, id, object, scratch);
        if (out.failed()) return out.finish();
    }

    const auto xref_offset = offset_of(out);
    if (!xref_offset) {
        out.fail(invalid_data(kOffsetsPast32Bits));
        return out.finish();
    }
    const std::uint64_t x = out.count();

    if (doc.reference_table.kind == XrefKind::CrossReferenceTable) {
        scratch.clear();
        write_xref_table(scratch, table);
        write_trailer(doc, scratch);
        out.put(scratch);
    } else {
        if (doc.max_id == std::numeric_limits<std::uint32_t>::max()) {
            out.fail(invalid_data(kObjectNumbersExhausted));
            return out.finish();
        }
        doc.max_id += 1;
        const std::uint32_t s = doc.max_id;
        table.record(s, *xref_offset, 0);

        Dictionary& trailer = doc.trailer;
        dict_set_name(trailer, "Type", "XRef");
        dict_set_integer(trailer, "Size", static_cast<std::int64_t>(doc.max_id) + 1);
        dict_set_array(trailer, "W",
                       Array{PdfObject::integer(1), PdfObject::integer(4), PdfObject::integer(2)});
        XrefStreamData entries = build_xref_stream(table);
        dict_set_array(trailer, "Index", std::move(entries.index));
        dict_remove(trailer, "Filter");
        dict_set_integer(trailer, "Length", static_cast<std::int64_t>(entries.data.size()));

        Stream stream;
        stream.dict = trailer;
        stream.content = std::move(entries.data);
        stream.allows_compression = true;
        NewXrefTable ignored; // s is already recorded at this offset
        write_indirect_object(out, ignored, ObjectId{s, 0}, PdfObject(std::move(stream)), scratch);
    }

    out.put("\nstartxref\n");
    out.put_decimal(x);
    out.put("\n%%EOF");
    return out.finish();
}

WriteResult save_document(PdfDocument& doc, Bytes& out) {
    BufferOutput sink(out);
    return save_document_to(doc, sink);
}

WriteResult save_document_to_file(PdfDocument& doc, int fd) {
    FileDescriptorOutput sink(fd);
    return save_document_to(doc, sink);
}

} // namespace saprel
