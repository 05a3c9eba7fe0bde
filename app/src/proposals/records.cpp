/*
 * Turns the bytes of proposal and connected-client files into typed records, and records back into
 * JSON. Reading runs from bytes to parsed JSON to a by-name lookup of the listed members, and a
 * record comes out whole or not at all: a missing, mistyped or repeated listed member gives an
 * empty optional with no reason attached. Top-level proposal members that are not listed travel
 * along in the record, so a proposal that is read, changed and written again keeps them. The
 * functions share no mutable state.
 */
#include "kivora_lib/proposals/records.hpp"

#include "base/json_writer.hpp"
#include "platform/regular_file.hpp"

#include <limits>

namespace kivora_lib::proposals {

namespace {

using kivora_base::JsonArray;
using kivora_base::JsonKind;
using kivora_base::JsonNumber;
using kivora_base::JsonObject;
using kivora_base::JsonValue;

// The members of one object that a record lists, found by name; a listed name that occurs twice makes
// the object no record. Other members are left to the caller.
class ListedMembers {
public:
    // Keeps pointers into object and views of the names, so both must outlive this lookup; the
    // callers pass string literals and a parsed value they still hold.
    ListedMembers(const JsonObject& object, std::initializer_list<std::string_view> names) : names_(names) {
        found_.assign(names_.size(), nullptr);
        for (const auto& member : object) {
            for (std::size_t i = 0; i < names_.size(); ++i) {
                if (member.key != names_[i]) continue;
                // A pointer is set even for a JSON null, so {"note": null, "note": "x"} counts as
                // repeated too. Callers check valid() before using get(), since found_ then holds
                // just the last of the repeated values.
                if (found_[i] != nullptr) repeated_ = true;
                found_[i] = &member.value;
            }
        }
    }
    bool valid() const { return !repeated_; }
    // The member's value, nullptr when absent.
    const JsonValue* get(std::string_view name) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return found_[i];
        // A name missing from the constructor's list also ends here and looks absent, so a new
        // member has to be added to that list as well as read.
        return nullptr;
    }
    bool listed(std::string_view name) const {
        for (auto n : names_)
            if (n == name) return true;
        return false;
    }

private:
    std::vector<std::string_view> names_;
    std::vector<const JsonValue*> found_;
    bool repeated_ = false;
};

// A required text member: present and a string.
bool required_text(const JsonValue* value, std::string& out) {
    if (value == nullptr || !value->is_string()) return false;
    out = value->as_string();
    return true;
}

// An optional text member: absent or null is none; anything but a string is a fault.
bool optional_text(const JsonValue* value, std::optional<std::string>& out) {
    // Leaves out untouched, which means none because the callers pass fields of a freshly made
    // record.
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->as_string();
    return true;
}

bool required_number(const JsonValue* value, double& out) {
    if (value == nullptr || !value->is_number()) return false;
    out = value->as_number().as_double();
    return true;
}

// Accepts 0 up to and including max. The number's kind is tested, not just its value, so a number
// the parser holds as any other kind is refused rather than converted.
bool required_unsigned(const JsonValue* value, std::uint64_t max, std::uint64_t& out) {
    if (value == nullptr || !value->is_number()) return false;
    const JsonNumber& n = value->as_number();
    if (n.kind() != JsonNumber::Kind::unsigned_integer || n.unsigned_value() > max) return false;
    out = n.unsigned_value();
    return true;
}

// Unlike a proposal's own unlisted members, those of a region are not kept: they are gone once the
// record is written again.
std::optional<ProposalRegion> read_region(const JsonValue& value) {
    if (!value.is_object()) return std::nullopt;
    ListedMembers m(value.as_object(), {"page", "x", "y", "width", "height", "reason"});
    ProposalRegion region;
    std::uint64_t page = 0;
    if (!m.valid() || !required_unsigned(m.get("page"), std::numeric_limits<std::uint32_t>::max(), page) ||
        !required_number(m.get("x"), region.x) || !required_number(m.get("y"), region.y) ||
        !required_number(m.get("width"), region.width) || !required_number(m.get("height"), region.height) ||
        !optional_text(m.get("reason"), region.reason))
        return std::nullopt;
    // Loses nothing, as the read above refused pages beyond 4294967295, the largest 32-bit value.
    region.page = static_cast<std::uint32_t>(page);
    return region;
}

const kivora_base::JsonReadOptions record_read_options{128, false, max_record_values};

// The bytes of a record file, or nothing (see records.hpp for how it is opened and read).
std::optional<std::vector<std::uint8_t>> read_record_bytes(const std::filesystem::path& path) {
    auto file = kivora_platform::open_regular_file(path.string());
    if (!file) return std::nullopt;
    auto bytes = kivora_platform::read_whole_file(*file, max_record_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The view borrows the vector's memory, so bytes must stay alive while the text is parsed; the
// records copy the strings they keep.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// Exactly 24 characters, digits or lowercase a to f: "0123456789abcdef01234567" passes, and the
// same text with a capital A does not. resolve_command joins the id into a file name, and this
// alphabet leaves no room for a path separator or a dot.
bool is_proposal_id(std::string_view text) {
    if (text.size() != 24) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Checks shape, not meaning: any string passes as status, id or a time. Callers judge those, as
// read_known_file does when it compares the id with the file's name.
std::optional<Proposal> parse_proposal(std::string_view text) {
    auto parsed = kivora_base::parse_json(text, record_read_options);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonObject& object = parsed->as_object();
    ListedMembers m(object, {"id", "created_at", "client", "tool", "pdfPath", "outputPath", "regions",
                             "kinds", "status", "resolved_at", "output", "verdict", "note"});
    if (!m.valid()) return std::nullopt;
    Proposal p;
    if (!required_text(m.get("id"), p.id) || !required_text(m.get("created_at"), p.created_at) ||
        !required_text(m.get("tool"), p.tool) || !required_text(m.get("pdfPath"), p.pdf_path) ||
        !required_text(m.get("outputPath"), p.output_path) || !required_text(m.get("status"), p.status) ||
        !optional_text(m.get("resolved_at"), p.resolved_at) || !optional_text(m.get("output"), p.output) ||
        !optional_text(m.get("verdict"), p.verdict) || !optional_text(m.get("note"), p.note))
        return std::nullopt;

    const JsonValue* client = m.get("client");
    if (client == nullptr || !client->is_object()) return std::nullopt;
    ListedMembers cm(client->as_object(), {"name", "version"});
    if (!cm.valid() || !required_text(cm.get("name"), p.client.name) ||
        !required_text(cm.get("version"), p.client.version))
        return std::nullopt;

    // Absent and null both leave regions empty, and proposal_json then omits the member. An empty
    // array is different: it becomes a present, empty list and is written back as []. The same
    // holds for kinds below.
    if (const JsonValue* regions = m.get("regions"); regions != nullptr && !regions->is_null()) {
        if (!regions->is_array()) return std::nullopt;
        std::vector<ProposalRegion> list;
        for (const JsonValue& item : regions->as_array()) {
            auto region = read_region(item);
            // One malformed region refuses the whole proposal, so a record never shows fewer
            // regions than its file.
            if (!region) return std::nullopt;
            list.push_back(std::move(*region));
        }
        p.regions = std::move(list);
    }
    if (const JsonValue* kinds = m.get("kinds"); kinds != nullptr && !kinds->is_null()) {
        if (!kinds->is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const JsonValue& item : kinds->as_array()) {
            if (!item.is_string()) return std::nullopt;
            list.push_back(item.as_string());
        }
        p.kinds = std::move(list);
    }
    // A member counts as extra only if it is missing from the list above. A name listed there but
    // never copied into the record would therefore be lost when the file is rewritten.
    for (const auto& member : object)
        if (!m.listed(member.key)) p.extra.insert_or_assign(member.key, member.value);
    return p;
}

// An unreadable file and a malformed record look the same to the caller, which is why
// resolve_command answers "no such proposal" for both.
std::optional<Proposal> read_proposal(const std::filesystem::path& path) {
    auto bytes = read_record_bytes(path);
    if (!bytes) return std::nullopt;
    return parse_proposal(text_of(*bytes));
}

JsonValue proposal_client_json(const ProposalClient& client) {
    JsonValue out = JsonValue::object();
    out.as_object().reserve(2);
    out.add_member("name", JsonValue(client.name));
    out.add_member("version", JsonValue(client.version));
    return out;
}

// Serves both the answers sent to the page and the file text, so a change here alters the stored
// format too. Empty optionals are left out instead of written as null, and the extra members
// follow the known ones.
JsonValue proposal_json(const Proposal& p) {
    JsonValue out = JsonValue::object();
    // Reserved: growing member lists one by one dominates the time of a listing.
    out.as_object().reserve(13 + p.extra.size());
    // Adds the member only when there is a value; it captures out by reference, so the order of
    // the calls below is the order of the members.
    auto optional = [&](const char* name, const std::optional<std::string>& value) {
        if (value) out.add_member(name, JsonValue(*value));
    };
    out.add_member("id", JsonValue(p.id));
    out.add_member("created_at", JsonValue(p.created_at));
    out.add_member("client", proposal_client_json(p.client));
    out.add_member("tool", JsonValue(p.tool));
    out.add_member("pdfPath", JsonValue(p.pdf_path));
    out.add_member("outputPath", JsonValue(p.output_path));
    if (p.regions) {
        JsonValue regions = JsonValue::array();
        regions.as_array().reserve(p.regions->size());
        for (const ProposalRegion& r : *p.regions) {
            JsonValue region = JsonValue::object();
            region.as_object().reserve(6);
            region.add_member("page", JsonValue(r.page));
            region.add_member("x", JsonValue(r.x));
            region.add_member("y", JsonValue(r.y));
            region.add_member("width", JsonValue(r.width));
            region.add_member("height", JsonValue(r.height));
            if (r.reason) region.add_member("reason", JsonValue(*r.reason));
            regions.push_back(std::move(region));
        }
        out.add_member("regions", std::move(regions));
    }
    if (p.kinds) {
        JsonValue kinds = JsonValue::array();
        for (const std::string& kind : *p.kinds)
            kinds.push_back(JsonValue(kind));
        out.add_member("kinds", std::move(kinds));
    }
    out.add_member("status", JsonValue(p.status));
    optional("resolved_at", p.resolved_at);
    optional("output", p.output);
    optional("verdict", p.verdict);
    optional("note", p.note);
    for (const auto& [name, value] : p.extra)
        out.add_member(name, value);
    return out;
}

// Indented and ended with a newline, unlike the compact form by which a listing measures its size.
std::string proposal_file_text(const Proposal& proposal) {
    return kivora_base::write_json_pretty(proposal_json(proposal)) + "\n";
}

// Members beyond the four are ignored and not kept. updated_at need only be a string here;
// list_clients skips a client whose age cannot be worked out from it.
std::optional<ConnectedClient> parse_connected_client(std::string_view text) {
    auto parsed = kivora_base::parse_json(text, record_read_options);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ListedMembers m(parsed->as_object(), {"name", "version", "pid", "updated_at"});
    ConnectedClient c;
    if (!m.valid() || !required_text(m.get("name"), c.name) || !required_text(m.get("version"), c.version) ||
        !required_unsigned(m.get("pid"), std::numeric_limits<std::uint64_t>::max(), c.pid) ||
        !required_text(m.get("updated_at"), c.updated_at))
        return std::nullopt;
    return c;
}

std::optional<ConnectedClient> read_connected_client(const std::filesystem::path& path) {
    auto bytes = read_record_bytes(path);
    if (!bytes) return std::nullopt;
    return parse_connected_client(text_of(*bytes));
}

JsonValue connected_client_json(const ConnectedClient& c) {
    JsonValue out = JsonValue::object();
    out.as_object().reserve(4);
    out.add_member("name", JsonValue(c.name));
    out.add_member("version", JsonValue(c.version));
    out.add_member("pid", JsonValue(c.pid));
    out.add_member("updated_at", JsonValue(c.updated_at));
    return out;
}

} // namespace kivora_lib::proposals
