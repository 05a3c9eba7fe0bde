/*
 * Runs the redaction engine over one PDF with regions and options read from JSON files, stores the
 * resulting file and prints what the engine did as one line of JSON. probe_redact reads the PDF
 * first and then fills a Request through read_regions and, when a sixth argument is given,
 * read_options. The parsing helpers hand the reason for a failure back through one shared error
 * string. The report text is built before the removed glyphs are wiped, and it is printed only
 * after the output file is in place. Refusals go to standard output with status 0, while an
 * unreadable PDF or a failed write goes to standard error with status 2.
 */
#include "probe_redact.hpp"

#include "probe_io.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/digest.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace engine = redaction_core::engine;
using kivora_base::JsonArray;
using kivora_base::JsonObject;
using kivora_base::JsonValue;

int usage() {
    std::cerr << "usage: probe redact FILE OUT REGIONS.json [OPTIONS.json]\n";
    return 2;
}

// Answers on standard output with status 0, unlike usage(), so a script reads the reason from the
// JSON and not from the exit status.
int refuse(const std::string& text) {
    std::cout << "{\"error\":" << kivora_base::json_quote(text) << "}\n";
    return 0;
}

// Everything the engine needs besides the PDF. The initial values are what a run without an
// options file uses; the fixed timestamp means that such a run does not depend on the clock.
struct Request {
    std::vector<engine::RegionInput> regions;
    engine::RedactionOptions options;
    std::vector<engine::ReplacementLabel> labels;
    std::string timestamp = "1970-01-01T00:00:00Z";
};

// For required members: a missing member and one of the wrong type give the same message. Whole
// numbers are accepted too, since the value is converted to a double. error is written only on
// failure.
std::optional<double> number_member(const JsonValue& object, std::string_view key, std::string& error) {
    const JsonValue* value = object.find(key);
    if (value == nullptr || !value->is_number()) {
        error = "member \"" + std::string(key) + "\" must be a number";
        return std::nullopt;
    }
    return value->as_number().as_double();
}

// Like number_member, but the parsed number must be of the unsigned kind, so -1 and 1.5 are both
// refused and no rounding takes place.
std::optional<std::uint64_t> index_member(const JsonValue& object, std::string_view key, std::string& error) {
    const JsonValue* value = object.find(key);
    if (value == nullptr || !value->is_number() ||
        value->as_number().kind() != kivora_base::JsonNumber::Kind::unsigned_integer) {
        error = "member \"" + std::string(key) + "\" must be a whole number from 0";
        return std::nullopt;
    }
    return value->as_number().unsigned_value();
}

// For optional members: absence counts as success and leaves out untouched, so the caller's
// default stands. The return value says whether the member was acceptable, not what it holds.
bool bool_member(const JsonValue& object, std::string_view key, bool& out, std::string& error) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) return true;
    if (!value->is_bool()) {
        error = "member \"" + std::string(key) + "\" must be true or false";
        return false;
    }
    out = value->as_bool();
    return true;
}

std::optional<JsonValue> read_json_file(const char* path, std::string& error) {
    const std::optional<std::string> text = read_probe_file(path);
    if (!text) {
        error = std::string("cannot read ") + path;
        return std::nullopt;
    }
    auto parsed = kivora_base::parse_json(*text);
    if (!parsed) {
        // The path goes in front of the parser's message so that an error in the regions file can
        // be told from one in the options file.
        error = std::string(path) + ": " + parsed.error().message;
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Regions are appended as they are read, so after a failure the request can hold the earlier ones;
// the caller then refuses and does not use it. An empty array is accepted and gives no regions.
bool read_regions(const JsonValue& json, Request& request, std::string& error) {
    if (!json.is_array()) {
        error = "the regions must be a JSON array";
        return false;
    }
    for (const JsonValue& item : json.as_array()) {
        if (!item.is_object()) {
            error = "each region must be a JSON object";
            return false;
        }
        engine::RegionInput region;
        // All five members are read before the test below, so with several bad ones error keeps
        // the message of the last: if page and width are both wrong, it names width.
        const auto page = index_member(item, "page", error);
        const auto x = number_member(item, "x", error);
        const auto y = number_member(item, "y", error);
        const auto width = number_member(item, "width", error);
        const auto height = number_member(item, "height", error);
        if (!page || !x || !y || !width || !height) return false;
        region.page = *page;
        region.x = *x;
        region.y = *y;
        region.width = *width;
        region.height = *height;
        // Without a reason_code the region keeps the value RegionInput starts with.
        if (const JsonValue* reason = item.find("reason_code")) {
            if (!reason->is_string()) {
                error = "member \"reason_code\" must be a string";
                return false;
            }
            region.reason_code = reason->as_string();
        }
        request.regions.push_back(std::move(region));
    }
    return true;
}

// Every member is optional, and one that is absent leaves the request's initial value in place.
// Members with other names are not looked at.
bool read_options(const JsonValue& json, Request& request, std::string& error) {
    if (!json.is_object()) {
        error = "the options must be a JSON object";
        return false;
    }
    // The chain stops at the first bad flag, so error names that one and later flags are not read.
    if (!bool_member(json, "draw_box", request.options.draw_box, error) ||
        !bool_member(json, "preserve_metadata", request.options.preserve_metadata, error) ||
        !bool_member(json, "remove_labels", request.options.remove_labels, error))
        return false;
    // Only the type is checked here; the text is handed on exactly as given.
    if (const JsonValue* timestamp = json.find("timestamp")) {
        if (!timestamp->is_string()) {
            error = "member \"timestamp\" must be a string";
            return false;
        }
        request.timestamp = timestamp->as_string();
    }
    if (const JsonValue* labels = json.find("labels")) {
        if (!labels->is_array()) {
            error = "member \"labels\" must be an array";
            return false;
        }
        for (const JsonValue& item : labels->as_array()) {
            // find is called only on an object. An item of another type and an object without
            // "text" both give a null pointer and so share one message.
            const JsonValue* text = item.is_object() ? item.find("text") : nullptr;
            if (text == nullptr || !text->is_string()) {
                error = "each label needs a \"text\" string";
                return false;
            }
            engine::ReplacementLabel label;
            label.text = text->as_string();
            // region_index is required for each label, while "fit" may be left out and then keeps
            // the default of ReplacementLabel.
            const auto index = index_member(item, "region_index", error);
            if (!index) return false;
            label.region_index = *index;
            if (!bool_member(item, "fit", label.fit, error)) return false;
            request.labels.push_back(std::move(label));
        }
    }
    return true;
}

// Writes the bytes to a private temporary file beside `path`, then renames it into place.
bool write_output_atomically(const char* path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path target(path);
    // The temporary file has to be in the target's own folder because rename works only within one
    // file system. A bare file name has no parent path, so the current folder is used. For
    // out/a.pdf the pattern is out/.a.pdf.probe-XXXXXX.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".probe-XXXXXX")).string();
    // mkstemp replaces the six X characters in the buffer itself, so from here on pattern holds
    // the real name that rename and unlink need.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        std::cerr << "probe: cannot create a file beside " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // A partial write moves done forward and the loop continues with the rest. An interrupted call
    // is repeated, and another failure ends the loop through ok.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the rename, so that after a crash the final name does not
    // refer to content that was not stored yet.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when an earlier step failed. With
    // the operands swapped, a failure would leave the descriptor open.
    ok = ::close(fd) == 0 && ok;
    // rename replaces an existing target in one step, so another process sees either the old file
    // or the complete new one.
    ok = ok && ::rename(pattern.c_str(), path) == 0;
    if (!ok) {
        std::cerr << "probe: cannot write " << path << ": " << std::strerror(errno) << "\n";
        ::unlink(pattern.c_str());
    }
    return ok;
}

JsonValue strings(const std::vector<std::string>& texts) {
    JsonArray out;
    for (const std::string& text : texts) out.emplace_back(text);
    return JsonValue(std::move(out));
}

// Builds the whole report as a JSON tree and serializes it at the end. It only reads the engine's
// output, and it must run while the removed glyphs still hold their text.
std::string output_json(const engine::EngineOutput& out) {
    JsonValue root = JsonValue::object();
    root.add_member("output_bytes", static_cast<std::uint64_t>(out.output.size()));
    // The digest is taken over the same bytes that are later written to OUT, so it can be compared
    // with the file.
    root.add_member("output_sha256", saprel::sha256_hex(saprel::ByteView(out.output)));
    root.add_member("all_passed", out.all_passed);
    root.add_member("metadata_scrubbed", out.metadata_scrubbed);
    root.add_member("metadata_preserved_by_request", out.metadata_preserved_by_request);

    JsonArray entries;
    for (const engine::AuditEntry& entry : out.entries) {
        JsonValue bbox = JsonValue::object();
        bbox.add_member("x", entry.bbox.x);
        bbox.add_member("y", entry.bbox.y);
        bbox.add_member("width", entry.bbox.width);
        bbox.add_member("height", entry.bbox.height);
        JsonValue verification = JsonValue::object();
        verification.add_member("result", entry.verification.passed ? "pass" : "fail");
        // "detail" appears only on a failed entry, so a reader must not expect it next to "pass".
        if (!entry.verification.passed) verification.add_member("detail", entry.verification.detail);
        JsonValue item = JsonValue::object();
        item.add_member("page", entry.page);
        item.add_member("bbox", std::move(bbox));
        item.add_member("timestamp", entry.timestamp);
        item.add_member("reason_code", entry.reason_code);
        item.add_member("verification", std::move(verification));
        entries.push_back(std::move(item));
    }
    root.add_member("entries", JsonValue(std::move(entries)));

    JsonArray findings;
    for (const engine::EngineFinding& finding : out.findings) {
        JsonValue item = JsonValue::object();
        // A finding that belongs to no page prints null here.
        item.add_member("page", finding.page ? JsonValue(*finding.page) : JsonValue(nullptr));
        item.add_member("kind", engine::engine_finding_code(finding.kind));
        item.add_member("message", finding.message);
        findings.push_back(std::move(item));
    }
    root.add_member("findings", JsonValue(std::move(findings)));
    root.add_member("warnings", strings(out.warnings));
    root.add_member("disclosures", strings(out.disclosures));

    JsonArray images;
    for (const engine::ImageRemoval& removal : out.image_removals) {
        JsonValue item = JsonValue::object();
        item.add_member("name", removal.name);
        item.add_member("reason", removal.reason);
        item.add_member("page", removal.page);
        item.add_member("region_index", removal.region_index);
        images.push_back(std::move(item));
    }
    root.add_member("image_removals", JsonValue(std::move(images)));
    JsonArray inline_images;
    for (const engine::InlineImagesRemoved& removed : out.inline_images_removed) {
        JsonValue item = JsonValue::object();
        item.add_member("page", removed.page);
        item.add_member("region_index", removed.region_index);
        item.add_member("count", removed.count);
        inline_images.push_back(std::move(item));
    }
    root.add_member("inline_images_removed", JsonValue(std::move(inline_images)));
    JsonArray forms;
    for (const engine::FormRemoval& removal : out.form_removals) {
        JsonValue item = JsonValue::object();
        item.add_member("name", removal.name);
        item.add_member("page", removal.page);
        item.add_member("region_index", removal.region_index);
        forms.push_back(std::move(item));
    }
    root.add_member("form_removals", JsonValue(std::move(forms)));

    // The texts are joined in glyph order with no separator. A glyph without text adds nothing
    // here but still counts below: "A", none, "B" gives the text AB and a count of 3.
    std::string removed_text;
    for (const engine::RemovedGlyph& glyph : out.removed_glyphs)
        if (glyph.text) removed_text += *glyph.text;
    root.add_member("removed_glyphs", static_cast<std::uint64_t>(out.removed_glyphs.size()));
    root.add_member("removed_text", removed_text);

    JsonArray labels;
    for (const engine::PlacedLabel& label : out.placed_labels) {
        JsonValue item = JsonValue::object();
        item.add_member("text", label.text);
        item.add_member("region_index", label.region_index);
        item.add_member("font_size", label.font_size);
        labels.push_back(std::move(item));
    }
    root.add_member("placed_labels", JsonValue(std::move(labels)));
    root.add_member("labels_applied", out.labels_applied);
    root.add_member("labels_unencodable", out.labels_unencodable);
    root.add_member("labels_overflow", out.labels_overflow);
    root.add_member("ocr_words_drawn", out.ocr_words_drawn);
    root.add_member("ocr_words_unencodable", out.ocr_words_unencodable);
    return kivora_base::write_json_compact(root);
}

} // namespace

int probe_redact(int argc, char** argv) {
    // argv holds the program name and the command name first, so the count is 5 without an options
    // file and 6 with one.
    if (argc != 5 && argc != 6) return usage();
    const std::optional<std::string> input = read_probe_file(argv[2]);
    if (!input) {
        std::cerr << "probe: cannot read " << argv[2] << "\n";
        return 2;
    }
    Request request;
    std::string error;
    const auto regions = read_json_file(argv[4], error);
    // Either step has set error by the time it fails, so refuse always has a message. The second
    // step is skipped when the file gave no JSON.
    if (!regions || !read_regions(*regions, request, error)) return refuse(error);
    if (argc == 6) {
        const auto options = read_json_file(argv[5], error);
        if (!options || !read_options(*options, request, error)) return refuse(error);
    }

    // The settings come from the environment, so the same arguments can act differently under
    // another environment.
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    // A view of the input under another element type, without a copy; input must stay alive and
    // unchanged while the engine runs.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input->data()), input->size());
    auto result = engine::run_redaction(bytes, request.regions, settings, request.timestamp, request.options,
                                        request.labels, nullptr);
    if (!result) return refuse(redaction_core::engine_error_display(result.error()));
    // This must come before the wipe on the next line, because output_json reads the glyph texts
    // to build "removed_text".
    const std::string line = output_json(*result);
    engine::wipe_removed_text(result->removed_glyphs);
    // When the write fails nothing goes to standard output, so a printed report means that OUT has
    // been replaced.
    if (!write_output_atomically(argv[3], result->output)) return 2;
    std::cout << line << "\n";
    return 0;
}
