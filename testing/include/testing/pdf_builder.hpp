#pragma once
// Raw PDF bytes for tests, written exactly as asked, including broken on purpose.
//
// The builder appends to one byte string: the header, then indirect objects in the order they are added,
// then a cross-reference section (classic table or cross-reference stream) that closes the current
// revision. Adding more objects after that and closing again writes an incremental update whose trailer
// points back with /Prev. Offsets, /Length, /Size, /Prev and startxref are filled in from what was
// actually written; every one of them can be overridden to make a deliberately broken file.
//
// Dictionaries are given as text ("<< /Type /Catalog /Pages 2 0 R >>"); where the builder adds entries
// (/Length, /Size, /Prev, /Type /XRef, ...) it inserts them before the final ">>". Text without a final
// ">>" is taken as the inside of a dictionary and wrapped in "<< >>".
//
// Example: a one-page document in a classic table, then an update that replaces the content stream
// and points the first section's entry for object 2 at the wrong place.
//
//     kivora_testing::PdfBuilder b;                        // "%PDF-1.7" and a binary comment
//     b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
//     b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
//     b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
//     b.add_stream(4, "<< >>", "BT ET");                  // /Length 5 is added
//     b.end_xref_table("<< /Root 1 0 R >>", {.offset_overrides = {{2, 9999}}});
//     b.add_stream(4, "<< >>", "q Q");                    // revision 2 replaces object 4
//     b.end_xref_stream(5, "<< /Root 1 0 R >>");           // /Prev, /Size, /W, /Index filled in
//     std::string pdf = b.bytes();
//
// For the common case, one_page_pdf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET") gives a complete valid file.
// The builder checks nothing about what it is given: it is for tests, and broken input is the point.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora_testing {

struct HeaderOptions {
    std::string version = "1.7"; // written as "%PDF-<version>"
    bool binary_mark = true;     // a second comment line with four bytes above 127
};

struct StreamOptions {
    bool deflate = false;                     // compress the data with zlib and add /Filter /FlateDecode
    std::optional<std::string> length_text{}; // written as the /Length value instead of the true length
                                              // ("999", "12 0 R", "-1", ...)
    bool omit_length = false;                 // write no /Length at all
};

struct ObjectStreamOptions {
    bool deflate = false;
    std::optional<std::string> n_text{};     // /N value instead of the member count
    std::optional<std::string> first_text{}; // /First value instead of the true header length
    std::string extra_entries{};             // more dictionary entries, e.g. "/Extends 9 0 R"
    std::string separator = "\n";            // after each member's value
};

// How the cross-reference section that closes a revision is written.
struct XrefOptions {
    std::map<int, std::uint64_t> offset_overrides{}; // object number -> offset written in its entry
    std::map<int, std::uint64_t> index_overrides{};  // object number -> index written in its entry (a
                                                     // member of an object stream)
    std::set<int> omit{};                            // object numbers left out of this section's entries
    std::optional<std::string> size_text{};          // /Size value instead of the true one
    std::optional<std::string> prev_text{};          // /Prev value instead of the previous section's offset
    bool omit_prev = false;                          // no /Prev even though a previous section exists
    std::optional<std::uint64_t> startxref{};        // value after "startxref" instead of the true offset
    bool omit_startxref = false;                     // neither "startxref" nor its value
    bool omit_eof = false;                           // no "%%EOF" line
    std::optional<int> first_subsection_count{};     // count in the first subsection header (classic
                                                     // table) or /Index (stream) instead of the true one
    bool deflate = false;                            // cross-reference stream data compressed with zlib
    std::optional<std::string> length_text{};        // cross-reference stream /Length instead of the true one
};

class PdfBuilder {
public:
    explicit PdfBuilder(HeaderOptions header = {});

    // "num gen obj\n<body>\nendobj\n". The body is written as given.
    void add_object(int num, std::string_view body, int gen = 0);

    // A stream object: the dictionary (with /Length added) then "stream\n<data>\nendstream".
    void add_stream(int num, std::string_view dict, std::string_view data, const StreamOptions& options = {},
                    int gen = 0);

    // An object stream (generation 0) holding the given objects (generation 0). The header of
    // "number offset" pairs and /N, /First are computed; members get compressed-object entries in a
    // cross-reference stream (a classic table cannot list them).
    void add_object_stream(int num, const std::vector<std::pair<int, std::string>>& members,
                           const ObjectStreamOptions& options = {});

    // Marks an object as deleted in the current revision (a free entry with the given next generation).
    void delete_object(int num, int next_gen = 1);

    // Any bytes, written as they are (comments, garbage, a hand-made xref, ...).
    void raw(std::string_view bytes);

    // Closes the current revision with "xref", its entries, "trailer", the given dictionary with /Size
    // (and /Prev for an update) added, "startxref", the offset and "%%EOF".
    void end_xref_table(std::string_view trailer_dict, const XrefOptions& options = {});

    // Closes the current revision with a cross-reference stream written as object `num`, whose
    // dictionary is the given one with /Type /XRef, /Size, /W, /Index, /Length (and /Prev) added.
    void end_xref_stream(int num, std::string_view trailer_dict, const XrefOptions& options = {});

    // Offset at which object `num` was last written (its "num gen obj" line); none if never written
    // directly (object stream members included).
    std::optional<std::uint64_t> offset_of(int num) const;
    // Offset of the last cross-reference section written ("xref" keyword or the stream object).
    std::optional<std::uint64_t> last_xref_offset() const { return last_xref_offset_; }

    const std::string& bytes() const { return out_; }

private:
    struct Entry {
        int type = 1;             // 0 free, 1 in use, 2 in an object stream
        std::uint64_t field2 = 0; // offset, object stream number, or next free object
        std::uint64_t field3 = 0; // generation, or index within the object stream
    };

    void begin_object(int num, int gen);
    std::string trailer_entries(const XrefOptions& options, int size) const;
    void finish(std::uint64_t xref_offset, const XrefOptions& options);
    int next_size(int extra_num) const;

    std::string out_{};
    std::map<int, Entry> section_{};         // entries of the revision being written
    std::map<int, std::uint64_t> offsets_{}; // last offset of each object written directly
    int max_num_ = 0;                        // largest object number in any revision
    bool first_section_ = true;
    std::optional<std::uint64_t> last_xref_offset_{};
};

// A complete, valid one-page document (Letter size, Helvetica as /F1) with the given content stream.
struct OnePageOptions {
    bool xref_stream = false;    // cross-reference stream instead of a classic table
    bool object_streams = false; // catalog, pages and page inside an object stream (implies xref_stream)
    bool deflate = false;        // content stream compressed with zlib
    HeaderOptions header = {};
};
std::string one_page_pdf(std::string_view content, const OnePageOptions& options = {});

// Inserts `entries` before the final ">>" of a dictionary text (wrapping text that has none).
std::string with_entries(std::string_view dict, std::string_view entries);

// zlib-compressed bytes of `data` (for hand-made streams).
std::string deflate_bytes(std::string_view data);

} // namespace kivora_testing
