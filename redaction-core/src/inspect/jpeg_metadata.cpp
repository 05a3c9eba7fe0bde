#include "redaction_core/inspect/jpeg_metadata.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace redaction_core::inspect {

namespace {

// How a field's value may be written for it to hold nothing a person wrote.
enum class Kind : std::uint8_t {
    Numbers,    // a few numbers of any numeric type
    DeviceText, // text the device's maker writes (make, model, firmware)
    Date,       // "YYYY:MM:DD HH:MM:SS", digits or blanks only
    Digits,     // a fraction of a second: digits or blanks only
    Offset,     // a time zone, "+HH:MM"
    Version,    // four digits in an undefined field ("0230")
    Codes,      // a few small codes in an undefined field (components, file source, scene type)
    Index,      // an interoperability rule's short name ("R98")
    Pointer,    // the offset of a directory read with its own list
};

struct Field {
    std::uint16_t tag;
    Kind kind;
};

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kInteropPointer = 0xA005;

// The first directory: the picture's layout and resolution, the device, the firmware, when it was made.
// Never the image description, artist, copyright, document or page name, host computer, the Windows XP*
// fields, XMP, IPTC or GPS.
constexpr std::array kMainFields = {
    Field{0x0100, Kind::Numbers},    // ImageWidth
    Field{0x0101, Kind::Numbers},    // ImageLength
    Field{0x0102, Kind::Numbers},    // BitsPerSample
    Field{0x0103, Kind::Numbers},    // Compression
    Field{0x0106, Kind::Numbers},    // PhotometricInterpretation
    Field{0x010F, Kind::DeviceText}, // Make
    Field{0x0110, Kind::DeviceText}, // Model
    Field{0x0112, Kind::Numbers},    // Orientation
    Field{0x0115, Kind::Numbers},    // SamplesPerPixel
    Field{0x011A, Kind::Numbers},    // XResolution
    Field{0x011B, Kind::Numbers},    // YResolution
    Field{0x011C, Kind::Numbers},    // PlanarConfiguration
    Field{0x0128, Kind::Numbers},    // ResolutionUnit
    Field{0x0131, Kind::DeviceText}, // Software
    Field{0x0132, Kind::Date},       // DateTime
    Field{0x013E, Kind::Numbers},    // WhitePoint
    Field{0x013F, Kind::Numbers},    // PrimaryChromaticities
    Field{0x0211, Kind::Numbers},    // YCbCrCoefficients
    Field{0x0212, Kind::Numbers},    // YCbCrSubSampling
    Field{0x0213, Kind::Numbers},    // YCbCrPositioning
    Field{0x0214, Kind::Numbers},    // ReferenceBlackWhite
    Field{kExifPointer, Kind::Pointer},
};

// The Exif directory: exposure, lens and light settings, the picture's size and colour space, when it was
// taken. Never the maker's private note, the user's comment, the owner's name, serial numbers, lens names,
// a unique image id or a related sound file.
constexpr std::array kExifFields = {
    Field{0x829A, Kind::Numbers}, // ExposureTime
    Field{0x829D, Kind::Numbers}, // FNumber
    Field{0x8822, Kind::Numbers}, // ExposureProgram
    Field{0x8827, Kind::Numbers}, // PhotographicSensitivity (ISO)
    Field{0x8830, Kind::Numbers}, // SensitivityType
    Field{0x8831, Kind::Numbers}, // StandardOutputSensitivity
    Field{0x8832, Kind::Numbers}, // RecommendedExposureIndex
    Field{0x9000, Kind::Version}, // ExifVersion
    Field{0x9003, Kind::Date},    // DateTimeOriginal
    Field{0x9004, Kind::Date},    // DateTimeDigitized
    Field{0x9010, Kind::Offset},  // OffsetTime
    Field{0x9011, Kind::Offset},  // OffsetTimeOriginal
    Field{0x9012, Kind::Offset},  // OffsetTimeDigitized
    Field{0x9101, Kind::Codes},   // ComponentsConfiguration
    Field{0x9102, Kind::Numbers}, // CompressedBitsPerPixel
    Field{0x9201, Kind::Numbers}, // ShutterSpeedValue
    Field{0x9202, Kind::Numbers}, // ApertureValue
    Field{0x9203, Kind::Numbers}, // BrightnessValue
    Field{0x9204, Kind::Numbers}, // ExposureBiasValue
    Field{0x9205, Kind::Numbers}, // MaxApertureValue
    Field{0x9206, Kind::Numbers}, // SubjectDistance
    Field{0x9207, Kind::Numbers}, // MeteringMode
    Field{0x9208, Kind::Numbers}, // LightSource
    Field{0x9209, Kind::Numbers}, // Flash
    Field{0x920A, Kind::Numbers}, // FocalLength
    Field{0x9214, Kind::Numbers}, // SubjectArea
    Field{0x9290, Kind::Digits},  // SubSecTime
    Field{0x9291, Kind::Digits},  // SubSecTimeOriginal
    Field{0x9292, Kind::Digits},  // SubSecTimeDigitized
    Field{0xA000, Kind::Version}, // FlashpixVersion
    Field{0xA001, Kind::Numbers}, // ColorSpace
    Field{0xA002, Kind::Numbers}, // PixelXDimension
    Field{0xA003, Kind::Numbers}, // PixelYDimension
    Field{kInteropPointer, Kind::Pointer},
    Field{0xA20E, Kind::Numbers}, // FocalPlaneXResolution
    Field{0xA20F, Kind::Numbers}, // FocalPlaneYResolution
    Field{0xA210, Kind::Numbers}, // FocalPlaneResolutionUnit
    Field{0xA214, Kind::Numbers}, // SubjectLocation
    Field{0xA215, Kind::Numbers}, // ExposureIndex
    Field{0xA217, Kind::Numbers}, // SensingMethod
    Field{0xA300, Kind::Codes},   // FileSource
    Field{0xA301, Kind::Codes},   // SceneType
    Field{0xA401, Kind::Numbers}, // CustomRendered
    Field{0xA402, Kind::Numbers}, // ExposureMode
    Field{0xA403, Kind::Numbers}, // WhiteBalance
    Field{0xA404, Kind::Numbers}, // DigitalZoomRatio
    Field{0xA405, Kind::Numbers}, // FocalLengthIn35mmFilm
    Field{0xA406, Kind::Numbers}, // SceneCaptureType
    Field{0xA407, Kind::Numbers}, // GainControl
    Field{0xA408, Kind::Numbers}, // Contrast
    Field{0xA409, Kind::Numbers}, // Saturation
    Field{0xA40A, Kind::Numbers}, // Sharpness
    Field{0xA40C, Kind::Numbers}, // SubjectDistanceRange
};

// The interoperability directory: which rule the file follows and its version.
constexpr std::array kInteropFields = {
    Field{0x0001, Kind::Index},   // InteroperabilityIndex
    Field{0x0002, Kind::Version}, // InteroperabilityVersion
};

// Most numbers a numeric field may hold (six: a reference black and white).
constexpr std::uint32_t kMaxNumbers = 6;
// Longest device text (a maker, a model, a firmware name).
constexpr std::uint32_t kMaxDeviceText = 128;
// Most entries one directory may have.
constexpr std::uint16_t kMaxEntries = 512;
// A run of this many letters or digits in bytes no entry refers to may be words.
constexpr std::size_t kMaxUnreferencedRun = 4;

std::optional<Kind> kind_of(std::span<const Field> fields, std::uint16_t tag) {
    for (const Field& f : fields)
        if (f.tag == tag) return f.kind;
    return std::nullopt;
}

// Bytes per value of a TIFF field type; 0 for an unknown type.
std::uint32_t type_size(std::uint16_t type) {
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

bool digit_or_blank(std::uint8_t c) {
    return std::isdigit(c) != 0 || c == ' ';
}

// Text of `count` bytes: the characters before its closing NUL, which must be its last byte.
std::optional<std::string_view> field_text(std::span<const std::uint8_t> value) {
    if (value.empty() || value.back() != 0) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size() - 1);
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return text;
}

// Whether the value, of the type and count given, is written as the kind allows.
bool value_allowed(Kind kind, std::uint16_t type, std::span<const std::uint8_t> value) {
    const std::uint32_t count =
        static_cast<std::uint32_t>(value.size() / std::max<std::uint32_t>(1, type_size(type)));
    switch (kind) {
    case Kind::Numbers:
        return type != 2 && type != 7 && type != 13 && count >= 1 && count <= kMaxNumbers;
    case Kind::DeviceText: {
        if (type != 2 || value.size() > kMaxDeviceText) return false;
        const auto text = field_text(value);
        return text && std::all_of(text->begin(), text->end(),
                                   [](char c) { return std::isprint(static_cast<unsigned char>(c)) != 0; });
    }
    case Kind::Date: {
        const auto text = field_text(value);
        if (type != 2 || !text || text->size() != 19) return false;
        for (std::size_t i = 0; i < text->size(); ++i) {
            const auto c = static_cast<std::uint8_t>((*text)[i]);
            const bool ok = i == 4 || i == 7 || i == 13 || i == 16 ? c == ':' || c == ' '
                            : i == 10                              ? c == ' '
                                                                   : digit_or_blank(c);
            if (!ok) return false;
        }
        return true;
    }
    case Kind::Digits: {
        const auto text = field_text(value);
        return type == 2 && text && text->size() <= 9 && std::all_of(text->begin(), text->end(), [](char c) {
                   return digit_or_blank(static_cast<std::uint8_t>(c));
               });
    }
    case Kind::Offset: {
        const auto text = field_text(value);
        if (type != 2 || !text || text->size() != 6) return false;
        const std::string_view t = *text;
        return (t[0] == '+' || t[0] == '-' || t[0] == ' ') && (t[3] == ':' || t[3] == ' ') &&
               digit_or_blank(static_cast<std::uint8_t>(t[1])) &&
               digit_or_blank(static_cast<std::uint8_t>(t[2])) &&
               digit_or_blank(static_cast<std::uint8_t>(t[4])) &&
               digit_or_blank(static_cast<std::uint8_t>(t[5]));
    }
    case Kind::Version:
        return (type == 7 || type == 1) && value.size() == 4 &&
               std::all_of(value.begin(), value.end(), [](std::uint8_t c) { return std::isdigit(c) != 0; });
    case Kind::Codes:
        return (type == 7 || type == 1) && !value.empty() && value.size() <= 4 &&
               std::all_of(value.begin(), value.end(), [](std::uint8_t c) { return c < 0x20; });
    case Kind::Index: {
        const auto text = field_text(value);
        return type == 2 && text && text->size() <= 3 && std::all_of(text->begin(), text->end(), [](char c) {
                   return std::isupper(static_cast<unsigned char>(c)) != 0 ||
                          std::isdigit(static_cast<unsigned char>(c)) != 0;
               });
    }
    case Kind::Pointer:
        return (type == 4 || type == 13) && value.size() == 4;
    }
    return false;
}

class TiffReader {
public:
    explicit TiffReader(std::span<const std::uint8_t> tiff) : tiff_(tiff), referenced_(tiff.size(), false) {}

    bool read() {
        if (tiff_.size() < 8) return false;
        if (tiff_[0] == 'I' && tiff_[1] == 'I') {
            little_ = true;
        } else if (!(tiff_[0] == 'M' && tiff_[1] == 'M')) {
            return false;
        }
        if (u16(2) != 42) return false;
        mark(0, 8);
        if (!directory(u32(4), kMainFields)) return false;
        return !words_unreferenced();
    }

private:
    std::span<const std::uint8_t> tiff_;
    std::vector<bool> referenced_;
    std::vector<std::uint32_t> visited_;
    bool little_ = false;

    std::uint16_t u16(std::size_t at) const {
        return little_ ? static_cast<std::uint16_t>(tiff_[at] | (tiff_[at + 1] << 8))
                       : static_cast<std::uint16_t>((tiff_[at] << 8) | tiff_[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t a = tiff_[at], b = tiff_[at + 1], c = tiff_[at + 2], d = tiff_[at + 3];
        return little_ ? a | (b << 8) | (c << 16) | (d << 24) : (a << 24) | (b << 16) | (c << 8) | d;
    }
    bool fits(std::uint64_t at, std::uint64_t length) const {
        return at <= tiff_.size() && length <= tiff_.size() - at;
    }
    void mark(std::size_t at, std::size_t length) {
        std::fill(referenced_.begin() + static_cast<std::ptrdiff_t>(at),
                  referenced_.begin() + static_cast<std::ptrdiff_t>(at + length), true);
    }

    // Reads the directory at `offset` whose entries must all be fields of `fields`; a directory after it (a
    // thumbnail's, after the first) refuses.
    bool directory(std::uint32_t offset, std::span<const Field> fields) {
        if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) return false;
        visited_.push_back(offset);
        if (offset < 8 || !fits(offset, 2)) return false;
        const std::uint16_t entries = u16(offset);
        if (entries > kMaxEntries || !fits(offset, 2 + 12ull * entries + 4)) return false;
        mark(offset, 2 + 12ull * entries + 4);
        if (u32(offset + 2 + 12ull * entries) != 0) return false;
        for (std::uint16_t k = 0; k < entries; ++k) {
            const std::size_t entry = offset + 2 + 12ull * k;
            const std::uint16_t tag = u16(entry);
            const std::uint16_t type = u16(entry + 2);
            const std::uint32_t count = u32(entry + 4);
            const std::optional<Kind> kind = kind_of(fields, tag);
            const std::uint32_t size = type_size(type);
            if (!kind || size == 0) return false;
            const std::uint64_t length = std::uint64_t{size} * count;
            std::uint64_t at = entry + 8;
            if (length > 4) {
                at = u32(entry + 8);
                if (!fits(at, length)) return false;
                mark(at, length);
            }
            const auto value = tiff_.subspan(at, length);
            if (!value_allowed(*kind, type, value)) return false;
            if (*kind == Kind::Pointer) {
                const std::span<const Field> next = tag == kExifPointer ? std::span<const Field>(kExifFields)
                                                    : tag == kInteropPointer
                                                        ? std::span<const Field>(kInteropFields)
                                                        : std::span<const Field>();
                if (next.empty() || !directory(u32(entry + 8), next)) return false;
            }
        }
        return true;
    }

    // Some bytes no entry refers to hold a run of letters or digits.
    bool words_unreferenced() const {
        std::size_t run = 0;
        for (std::size_t i = 0; i < tiff_.size(); ++i) {
            run = !referenced_[i] && std::isalnum(tiff_[i]) != 0 ? run + 1 : 0;
            if (run >= kMaxUnreferencedRun) return true;
        }
        return false;
    }
};

bool starts_with(std::span<const std::uint8_t> payload, std::string_view prefix) {
    return payload.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), payload.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The application segment (marker 0xE0 to 0xEF) may hold more than the picture.
bool segment_carries_metadata(std::uint8_t marker, std::span<const std::uint8_t> payload) {
    using namespace std::string_view_literals;
    switch (marker) {
    case 0xE0: // JFIF, without a thumbnail (its width and height both 0)
        return !(starts_with(payload, "JFIF\0"sv) && payload.size() >= 14 && payload[12] == 0 &&
                 payload[13] == 0);
    case 0xE1:
        return !(starts_with(payload, "Exif\0\0"sv) && exif_holds_only_device_fields(payload.subspan(6)));
    case 0xE2: // a colour profile; never a second picture (MPF)
        return !starts_with(payload, "ICC_PROFILE\0"sv);
    case 0xEE: // Adobe's colour transform
        return !starts_with(payload, "Adobe"sv);
    default:
        return true;
    }
}

} // namespace

bool exif_holds_only_device_fields(std::span<const std::uint8_t> tiff) {
    return TiffReader(tiff).read();
}

bool jpeg_carries_metadata(std::span<const std::uint8_t> data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    // Segments are found as decoders find them: bytes between segments are skipped up to the next 0xFF,
    // fill bytes (0xFF) before a marker and a stuffed 0xFF 0x00 are no markers, and the restart, temporary
    // and start-of-image markers have no length; a walk that stopped at any of them would leave a comment
    // after it unseen.
    std::size_t at = 2;
    while (at + 2 <= data.size()) {
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xDA || marker == 0xD9) break; // the first scan, or the end
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (at + 4 > data.size()) break;
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > data.size()) break;
        const std::span<const std::uint8_t> payload = data.subspan(at + 4, length - 2);
        if (marker == 0xFE) return true; // a comment
        if (marker >= 0xE0 && marker <= 0xEF && segment_carries_metadata(marker, payload)) return true;
        at += 2 + length;
    }
    return false;
}

} // namespace redaction_core::inspect
