// Dictionary storage and lookup, object equality and the small accessors of the object model.
#include "saprel/object.hpp"

#include "base/utf.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

namespace saprel {
namespace {

// Dictionaries up to this size are searched linearly; larger ones keep a hashed index.
constexpr std::size_t kLinearLimit = 8;

// SipHash-1-3 of the key under a 128-bit per-dictionary seed (keeps lookups on crafted keys
// from degrading into long probe chains).
std::uint64_t rotl(std::uint64_t x, int b) {
    return std::rotl(x, b);
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    std::size_t full = n & ~static_cast<std::size_t>(7);
    for (std::size_t i = 0; i < full; i += 8) {
        std::uint64_t m = 0;
        for (int j = 7; j >= 0; --j)
            m = (m << 8) | p[i + static_cast<std::size_t>(j)];
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t j = 0; j < (n & 7); ++j)
        b |= static_cast<std::uint64_t>(p[full + j]) << (8 * j);
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Per-thread generator of dictionary seeds, seeded once from the operating system.
std::uint64_t next_seed() {
    thread_local std::uint64_t state = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

// Open addressing with linear probing over entry positions (slot value = position + 1, 0 = empty).
// Deletion shifts later members of the probe run back so that no tombstones are needed.
struct Dictionary::Index {
    std::uint64_t k0 = 0, k1 = 0;
    std::vector<std::uint32_t> slots;

    std::size_t mask() const { return slots.size() - 1; }
    std::size_t home(std::string_view key) const {
        return static_cast<std::size_t>(siphash13(k0, k1, key)) & mask();
    }

    void rebuild(const std::vector<Entry>& entries) {
        std::size_t want = 16;
        while (want < entries.size() * 2)
            want *= 2;
        slots.assign(want, 0);
        for (std::size_t i = 0; i < entries.size(); ++i)
            add(entries, i);
    }
    void add(const std::vector<Entry>& entries, std::size_t pos) {
        std::size_t s = home(entries[pos].first);
        while (slots[s] != 0)
            s = (s + 1) & mask();
        slots[s] = static_cast<std::uint32_t>(pos + 1);
    }
    std::optional<std::size_t> slot_of(const std::vector<Entry>& entries, std::string_view key) const {
        std::size_t s = home(key);
        while (slots[s] != 0) {
            if (entries[slots[s] - 1].first == key) return s;
            s = (s + 1) & mask();
        }
        return std::nullopt;
    }
    std::optional<std::size_t> slot_of_position(const std::vector<Entry>& entries, std::size_t pos) const {
        std::size_t s = home(entries[pos].first);
        while (slots[s] != 0) {
            if (slots[s] == pos + 1) return s;
            s = (s + 1) & mask();
        }
        return std::nullopt;
    }
    void erase_slot(const std::vector<Entry>& entries, std::size_t hole) {
        slots[hole] = 0;
        std::size_t s = (hole + 1) & mask();
        while (slots[s] != 0) {
            std::size_t h = home(entries[slots[s] - 1].first);
            // Move the member back when its home does not lie cyclically in (hole, s].
            bool keep = hole <= s ? (hole < h && h <= s) : (hole < h || h <= s);
            if (!keep) {
                slots[hole] = slots[s];
                slots[s] = 0;
                hole = s;
            }
            s = (s + 1) & mask();
        }
    }
};

Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;

Dictionary::Dictionary(const Dictionary& other) : entries_(other.entries_) {
    if (other.index_) {
        index_ = std::make_unique<Index>();
        index_->k0 = next_seed();
        index_->k1 = next_seed();
        index_->rebuild(entries_);
    }
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        Dictionary copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Dictionary::shrink_to_fit() {
    entries_.shrink_to_fit();
}

void Dictionary::clear() noexcept {
    entries_.clear();
    index_.reset();
}

std::optional<std::size_t> Dictionary::lookup(std::string_view key) const {
    if (index_) {
        auto slot = index_->slot_of(entries_, key);
        if (!slot) return std::nullopt;
        return static_cast<std::size_t>(index_->slots[*slot] - 1);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
    return std::nullopt;
}

std::optional<std::size_t> Dictionary::position(std::string_view key) const {
    return lookup(key);
}

const PdfObject* Dictionary::find(std::string_view key) const {
    auto pos = lookup(key);
    return pos ? &entries_[*pos].second : nullptr;
}

PdfObject* Dictionary::find(std::string_view key) {
    auto pos = lookup(key);
    return pos ? &entries_[*pos].second : nullptr;
}

void Dictionary::index_after_append() {
    if (!index_) {
        if (entries_.size() <= kLinearLimit) return;
        index_ = std::make_unique<Index>();
        index_->k0 = next_seed();
        index_->k1 = next_seed();
        index_->rebuild(entries_);
        return;
    }
    if (entries_.size() * 2 > index_->slots.size()) {
        index_->rebuild(entries_);
    } else {
        index_->add(entries_, entries_.size() - 1);
    }
}

std::optional<PdfObject> Dictionary::insert(std::string key, PdfObject value) {
    if (auto pos = lookup(key)) {
        PdfObject previous = std::move(entries_[*pos].second);
        entries_[*pos].second = std::move(value);
        return previous;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    index_after_append();
    return std::nullopt;
}

void Dictionary::set(std::string key, PdfObject value) {
    (void)insert(std::move(key), std::move(value));
}

std::optional<PdfObject> Dictionary::remove(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::nullopt;
    std::size_t pos = *found;
    std::size_t last = entries_.size() - 1;
    if (index_) {
        auto slot = index_->slot_of_position(entries_, pos);
        if (slot) index_->erase_slot(entries_, *slot);
        if (pos != last) {
            // The last entry moves into the gap: repoint its slot.
            auto last_slot = index_->slot_of_position(entries_, last);
            if (last_slot) index_->slots[*last_slot] = static_cast<std::uint32_t>(pos + 1);
        }
    }
    PdfObject removed = std::move(entries_[pos].second);
    if (pos != last) entries_[pos] = std::move(entries_[last]);
    entries_.pop_back();
    return removed;
}

bool operator==(const Dictionary& a, const Dictionary& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.entries_) {
        const PdfObject* other = b.find(key);
        if (!other || !(value == *other)) return false;
    }
    return true;
}

bool operator==(const Stream& a, const Stream& b) {
    return a.allows_compression == b.allows_compression && a.dict == b.dict && a.content == b.content &&
           a.start_position == b.start_position;
}

bool operator==(const PdfObject& a, const PdfObject& b) {
    // Deep trees compare with an explicit stack so that depth never exhausts the call stack.
    std::vector<std::pair<const PdfObject*, const PdfObject*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
        case ObjectKind::Null:
            break;
        case ObjectKind::Boolean:
            if (*x->as_bool() != *y->as_bool()) return false;
            break;
        case ObjectKind::Integer:
            if (*x->as_integer() != *y->as_integer()) return false;
            break;
        case ObjectKind::Real:
            if (!(*x->as_real() == *y->as_real())) return false;
            break;
        case ObjectKind::Name:
            if (*x->as_name() != *y->as_name()) return false;
            break;
        case ObjectKind::String:
            if (*x->as_string() != *y->as_string()) return false;
            break;
        case ObjectKind::Array: {
            const Array& xa = *x->as_array();
            const Array& ya = *y->as_array();
            if (xa.size() != ya.size()) return false;
            for (std::size_t i = 0; i < xa.size(); ++i)
                work.emplace_back(&xa[i], &ya[i]);
            break;
        }
        case ObjectKind::Dictionary:
        case ObjectKind::Stream: {
            const Dictionary* xd;
            const Dictionary* yd;
            if (x->kind() == ObjectKind::Stream) {
                const Stream& xs = *x->as_stream();
                const Stream& ys = *y->as_stream();
                if (xs.allows_compression != ys.allows_compression || xs.content != ys.content ||
                    xs.start_position != ys.start_position)
                    return false;
                xd = &xs.dict;
                yd = &ys.dict;
            } else {
                xd = x->as_dictionary();
                yd = y->as_dictionary();
            }
            if (xd->size() != yd->size()) return false;
            for (const auto& [key, value] : xd->entries()) {
                const PdfObject* other = yd->find(key);
                if (!other) return false;
                work.emplace_back(&value, other);
            }
            break;
        }
        case ObjectKind::Reference:
            if (*x->as_reference() != *y->as_reference()) return false;
            break;
        }
    }
    return true;
}

// --- PdfObject storage ----------------------------------------------------------------------------------

PdfObject::PdfObject(Name name) {
    if (name.bytes.size() <= kInlineName) {
        bytes_[0] = static_cast<std::uint8_t>(ObjectKind::Name);
        bytes_[1] = static_cast<std::uint8_t>(name.bytes.size());
        std::memcpy(bytes_ + 2, name.bytes.data(), name.bytes.size());
    } else {
        store(ObjectKind::Name, new std::string(std::move(name.bytes)));
        bytes_[1] = kHeapName;
    }
}

PdfObject::PdfObject(PdfString string) {
    store(ObjectKind::String, new PdfString(std::move(string)));
}
PdfObject::PdfObject(Array array) {
    store(ObjectKind::Array, new Array(std::move(array)));
}
PdfObject::PdfObject(Dictionary dict) {
    store(ObjectKind::Dictionary, new Dictionary(std::move(dict)));
}
PdfObject::PdfObject(Stream stream) {
    store(ObjectKind::Stream, new Stream(std::move(stream)));
}
PdfObject::PdfObject(ObjectId id) noexcept {
    store(ObjectKind::Reference, id);
}

PdfObject PdfObject::boolean(bool v) noexcept {
    PdfObject o;
    o.store(ObjectKind::Boolean, v);
    return o;
}
PdfObject PdfObject::integer(std::int64_t v) noexcept {
    PdfObject o;
    o.store(ObjectKind::Integer, v);
    return o;
}
PdfObject PdfObject::real(float v) noexcept {
    PdfObject o;
    o.store(ObjectKind::Real, v);
    return o;
}
PdfObject PdfObject::name(std::string_view bytes) {
    return PdfObject(Name{std::string(bytes)});
}

PdfObject::PdfObject(const PdfObject& other) {
    switch (other.kind()) {
    case ObjectKind::Name:
        if (other.bytes_[1] == kHeapName) {
            store(ObjectKind::Name, new std::string(*static_cast<const std::string*>(other.pointer())));
            bytes_[1] = kHeapName;
            return;
        }
        break;
    case ObjectKind::String:
        store(ObjectKind::String, new PdfString(*other.as_string()));
        return;
    case ObjectKind::Array:
        store(ObjectKind::Array, new Array(*other.as_array()));
        return;
    case ObjectKind::Dictionary:
        store(ObjectKind::Dictionary, new Dictionary(*other.as_dictionary()));
        return;
    case ObjectKind::Stream:
        store(ObjectKind::Stream, new Stream(*other.as_stream()));
        return;
    default:
        break;
    }
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
}

PdfObject::PdfObject(PdfObject&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
}

PdfObject& PdfObject::operator=(const PdfObject& other) {
    if (this != &other) {
        PdfObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PdfObject& PdfObject::operator=(PdfObject&& other) noexcept {
    if (this != &other) {
        // The old value may own `other` (an element of this array, say): take it over before releasing.
        std::uint8_t taken[sizeof bytes_];
        std::memcpy(taken, other.bytes_, sizeof taken);
        std::memset(other.bytes_, 0, sizeof other.bytes_);
        release();
        std::memcpy(bytes_, taken, sizeof bytes_);
    }
    return *this;
}

void PdfObject::release() noexcept {
    switch (kind()) {
    case ObjectKind::Name:
        if (bytes_[1] == kHeapName) delete static_cast<std::string*>(pointer());
        break;
    case ObjectKind::String:
        delete static_cast<PdfString*>(pointer());
        break;
    case ObjectKind::Array:
        delete static_cast<Array*>(pointer());
        break;
    case ObjectKind::Dictionary:
        delete static_cast<Dictionary*>(pointer());
        break;
    case ObjectKind::Stream:
        delete static_cast<Stream*>(pointer());
        break;
    default:
        break;
    }
    std::memset(bytes_, 0, sizeof bytes_);
}

std::optional<bool> PdfObject::as_bool() const {
    if (kind() == ObjectKind::Boolean) return load<bool>();
    return std::nullopt;
}

std::optional<std::int64_t> PdfObject::as_integer() const {
    if (kind() == ObjectKind::Integer) return load<std::int64_t>();
    return std::nullopt;
}

std::optional<float> PdfObject::as_real() const {
    if (kind() == ObjectKind::Real) return load<float>();
    return std::nullopt;
}

std::optional<std::string_view> PdfObject::as_name() const {
    if (kind() != ObjectKind::Name) return std::nullopt;
    if (bytes_[1] == kHeapName) return std::string_view(*static_cast<const std::string*>(pointer()));
    return std::string_view(reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]);
}

std::optional<ObjectId> PdfObject::as_reference() const {
    if (kind() == ObjectKind::Reference) return load<ObjectId>();
    return std::nullopt;
}

std::string_view object_kind_name(ObjectKind kind) noexcept {
    switch (kind) {
    case ObjectKind::Null:
        return "Null";
    case ObjectKind::Boolean:
        return "Boolean";
    case ObjectKind::Integer:
        return "Integer";
    case ObjectKind::Real:
        return "Real";
    case ObjectKind::Name:
        return "Name";
    case ObjectKind::String:
        return "String";
    case ObjectKind::Array:
        return "Array";
    case ObjectKind::Dictionary:
        return "Dictionary";
    case ObjectKind::Stream:
        return "Stream";
    case ObjectKind::Reference:
        return "Reference";
    }
    return "Null";
}

std::string_view object_kind_name(const PdfObject& object) noexcept {
    return object_kind_name(object.kind());
}

PdfResult<float> object_as_float(const PdfObject& object) {
    if (auto i = object.as_integer()) return static_cast<float>(*i);
    if (auto r = object.as_real()) return *r;
    return std::unexpected(PdfError::ObjectType{"Integer or Real", object_kind_name(object)});
}

PdfResult<std::string_view> object_type_name(const PdfObject& object) {
    if (const auto* d = object.as_dictionary()) return dict_type_name(*d);
    if (const auto* s = object.as_stream()) return dict_type_name(s->dict);
    return std::unexpected(PdfError::ObjectType{"Dictionary or Stream", object_kind_name(object)});
}

bool holds_non_finite_real(const PdfObject& object) {
    return any_value_in(object, [](const PdfObject& value) {
        const auto real = value.as_real();
        return real && !std::isfinite(*real);
    });
}

Dictionary new_dictionary() {
    return Dictionary();
}

PdfResult<const PdfObject*> dict_get(const Dictionary& dict, std::string_view key) {
    if (const PdfObject* v = dict.find(key)) return v;
    return std::unexpected(PdfError::DictKey{utf8_lossy(key)});
}

PdfResult<PdfObject*> dict_get_mut(Dictionary& dict, std::string_view key) {
    if (PdfObject* v = dict.find(key)) return v;
    return std::unexpected(PdfError::DictKey{utf8_lossy(key)});
}

void dict_set(Dictionary& dict, std::string_view key, PdfObject value) {
    dict.set(std::string(key), std::move(value));
}

void dict_set_integer(Dictionary& dict, std::string_view key, std::int64_t value) {
    dict.set(std::string(key), PdfObject::integer(value));
}

void dict_set_name(Dictionary& dict, std::string_view key, std::string_view name) {
    dict.set(std::string(key), PdfObject::name(name));
}

void dict_set_array(Dictionary& dict, std::string_view key, Array array) {
    dict.set(std::string(key), PdfObject(std::move(array)));
}

void dict_set_reference(Dictionary& dict, std::string_view key, std::uint32_t number) {
    dict.set(std::string(key), PdfObject(ObjectId{number, 0}));
}

void dict_set_key_bytes(Dictionary& dict, std::string key, PdfObject value) {
    dict.set(std::move(key), std::move(value));
}

std::optional<PdfObject> dict_insert(Dictionary& dict, std::string key, PdfObject value) {
    return dict.insert(std::move(key), std::move(value));
}

std::optional<PdfObject> dict_remove(Dictionary& dict, std::string_view key) {
    return dict.remove(key);
}

PdfResult<std::string_view> dict_type_name(const Dictionary& dict) {
    if (const PdfObject* type = dict.find("Type")) {
        if (auto name = type->as_name()) return *name;
    }
    if (dict.contains("Linearized")) return std::string_view("Linearized");
    return std::unexpected(PdfError::DictKey{"Linearized"});
}

bool dict_has_type(const Dictionary& dict, std::string_view name) {
    const PdfObject* type = dict.find("Type");
    if (!type) return false;
    auto n = type->as_name();
    return n && *n == name;
}

PdfResult<std::vector<std::string>> stream_filters(const Stream& stream) {
    const PdfObject* filter = stream.dict.find("Filter");
    if (!filter) return std::unexpected(PdfError::DictKey{"Filter"});
    if (auto name = filter->as_name()) return std::vector<std::string>{std::string(*name)};
    if (const Array* array = filter->as_array()) {
        std::vector<std::string> names;
        names.reserve(array->size());
        for (const PdfObject& element : *array) {
            auto name = element.as_name();
            if (!name) return std::unexpected(PdfError::ObjectType{"Name", object_kind_name(element)});
            names.emplace_back(*name);
        }
        return names;
    }
    return std::unexpected(PdfError::ObjectType{"Name or Array", object_kind_name(*filter)});
}

void stream_set_content(Stream& stream, Bytes content) {
    stream.content = std::move(content);
    dict_set_integer(stream.dict, "Length", static_cast<std::int64_t>(stream.content.size()));
}

void stream_set_plain_content(Stream& stream, Bytes content) {
    stream.dict.remove("DecodeParms");
    stream.dict.remove("Filter");
    dict_set_integer(stream.dict, "Length", static_cast<std::int64_t>(content.size()));
    stream.content = std::move(content);
}

std::string utf8_lossy(std::string_view bytes) { return kivora_base::utf8_lossy(bytes); }

} // namespace saprel
