// Message texts and diagnostic forms of PdfError and its payload errors.
#include "saprel/error.hpp"

#include <array>
#include <charconv>
#include <ostream>
#include <type_traits>

namespace saprel {
namespace {

template <class T> std::string decimal(T value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)ec;
    return std::string(buffer.data(), end);
}

// A Unicode scalar as UTF-8; values that are not scalars become U+FFFD.
std::string utf8_of(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string id_text(ObjectId id) {
    return decimal(id.number) + " " + decimal(id.generation);
}

constexpr std::string_view kUnimplementedSentence =
    ". Please report your use case to the developers of Saprel so that it can be supported.";

} // namespace

std::string_view parse_error_message(ParseError error) {
    switch (error) {
    case ParseError::EndOfInput:
        return "unexpected end of input";
    case ParseError::InvalidContentStream:
        return "invalid content stream";
    case ParseError::InvalidFileHeader:
        return "invalid file header";
    case ParseError::InvalidTrailer:
        return "invalid file trailer";
    case ParseError::InvalidXref:
        return "invalid cross reference table";
    }
    return "invalid input";
}

std::string_view parse_error_name(ParseError error) {
    switch (error) {
    case ParseError::EndOfInput:
        return "EndOfInput";
    case ParseError::InvalidContentStream:
        return "InvalidContentStream";
    case ParseError::InvalidFileHeader:
        return "InvalidFileHeader";
    case ParseError::InvalidTrailer:
        return "InvalidTrailer";
    case ParseError::InvalidXref:
        return "InvalidXref";
    }
    return "?";
}

std::string_view xref_error_message(XrefError error) {
    switch (error) {
    case XrefError::Start:
        return "invalid start value";
    case XrefError::PrevStart:
        return "invalid start value in Prev field";
    case XrefError::StreamStart:
        return "invalid start value of XRefStm";
    }
    return "invalid start value";
}

std::string_view xref_error_name(XrefError error) {
    switch (error) {
    case XrefError::Start:
        return "Start";
    case XrefError::PrevStart:
        return "PrevStart";
    case XrefError::StreamStart:
        return "StreamStart";
    }
    return "?";
}

std::string DecompressError::message() const {
    switch (kind) {
    case Kind::Ascii85:
        return "decoding ASCII85 failed: " + std::string(text);
    case Kind::LimitExceeded:
        return "refused, " + std::string(text);
    case Kind::Corrupt:
        return std::string(text);
    }
    return std::string(text);
}

std::string SaslPrepError::message() const {
    switch (kind) {
    case Kind::ProhibitedCharacter:
        return "prohibited character `" + utf8_of(character) + "`";
    case Kind::ProhibitedBidirectionalText:
        return "prohibited bidirectional text";
    case Kind::StartsWithCombiningCharacter:
        return "starts with combining character";
    case Kind::EmptyString:
        return "empty string";
    }
    return "empty string";
}

std::string DecryptionError::message() const {
    switch (kind) {
    case Kind::MissingEncryptDictionary:
        return "the /Encrypt dictionary is missing";
    case Kind::MissingVersion:
        return "missing encryption version";
    case Kind::MissingRevision:
        return "missing encryption revision";
    case Kind::MissingOwnerPassword:
        return "missing the owner password (/O)";
    case Kind::MissingUserPassword:
        return "missing the user password (/U)";
    case Kind::MissingPermissions:
        return "missing the permissions field (/P)";
    case Kind::MissingFileID:
        return "missing the file /ID elements";
    case Kind::InvalidHashLength:
        return "invalid hash length";
    case Kind::InvalidKeyLength:
        return "invalid key length";
    case Kind::InvalidCipherTextLength:
        return "invalid ciphertext length";
    case Kind::InvalidPermissionLength:
        return "invalid permission length";
    case Kind::InvalidVersion:
        return "invalid version";
    case Kind::InvalidRevision:
        return "invalid revision";
    case Kind::InvalidType:
        return "unexpected type; document does not comply with the PDF format";
    case Kind::NotDecryptable:
        return "the object is not capable of being decrypted";
    case Kind::IncorrectPassword:
        return "the supplied password is incorrect";
    case Kind::UnsupportedEncryption:
        return "the document uses an encryption scheme that is not implemented in Saprel";
    case Kind::UnsupportedVersion:
        return "the encryption version is not implemented in Saprel";
    case Kind::UnsupportedRevision:
        return "the encryption revision is not implemented in Saprel";
    case Kind::StringPrep:
        return stringprep.message();
    case Kind::Padding:
        return "invalid padding encountered when decrypting, key might be incorrect";
    }
    return "the object is not capable of being decrypted";
}

std::string ToUnicodeCMapError::message() const {
    if (kind == Kind::InvalidCodeRange) return "invalid code range";
    return std::string("could not parse ToUnicode CMap: ") +
           (outcome == Outcome::Incomplete ? "Incomplete" : "Error");
}

std::string PdfError::message() const {
    return std::visit(
        [](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Unimplemented>) {
                return "missing feature of Saprel: " + std::string(p.feature) +
                       std::string(kUnimplementedSentence);
            } else if constexpr (std::is_same_v<T, ObjectType>) {
                return "object has wrong type; expected type " + std::string(p.expected) +
                       " but found type " + std::string(p.found);
            } else if constexpr (std::is_same_v<T, DictType>) {
                return "dictionary has wrong type: ";
            } else if constexpr (std::is_same_v<T, AlreadyEncrypted>) {
                return "PDF document is already encrypted";
            } else if constexpr (std::is_same_v<T, CharacterEncoding>) {
                return "invalid character encoding";
            } else if constexpr (std::is_same_v<T, Decompress>) {
                return "couldn't decompress stream " + p.error.message();
            } else if constexpr (std::is_same_v<T, Parse>) {
                return "couldn't parse input: " + std::string(parse_error_message(p.error));
            } else if constexpr (std::is_same_v<T, Decryption>) {
                return "decryption error: " + p.error.message();
            } else if constexpr (std::is_same_v<T, DictKey>) {
                return "missing required dictionary key \"" + p.key + "\"";
            } else if constexpr (std::is_same_v<T, InvalidInlineImage>) {
                return "invalid inline image: " + p.text;
            } else if constexpr (std::is_same_v<T, InvalidOutline>) {
                return "invalid document outline: " + p.text;
            } else if constexpr (std::is_same_v<T, InvalidStream>) {
                return "invalid stream: " + p.text;
            } else if constexpr (std::is_same_v<T, InvalidObjectStream>) {
                return "invalid object stream: " + p.text;
            } else if constexpr (std::is_same_v<T, InvalidOffset>) {
                return "invalid byte offset";
            } else if constexpr (std::is_same_v<T, IO>) {
                return "IO error: " + p.text;
            } else if constexpr (std::is_same_v<T, NoOutline>) {
                return "PDF document does not have an outline";
            } else if constexpr (std::is_same_v<T, NotEncrypted>) {
                return "PDF document is not encrypted";
            } else if constexpr (std::is_same_v<T, InvalidPassword>) {
                return "invalid password for encrypted PDF";
            } else if constexpr (std::is_same_v<T, MissingXrefEntry>) {
                return "missing xref entry";
            } else if constexpr (std::is_same_v<T, ObjectNotFound>) {
                return "object ID " + id_text(p.id) + " not found";
            } else if constexpr (std::is_same_v<T, ReferenceCycle>) {
                return "reference cycle with object ID " + id_text(p.id);
            } else if constexpr (std::is_same_v<T, PageNumberNotFound>) {
                return "page number not found";
            } else if constexpr (std::is_same_v<T, NumericCast>) {
                return "numberic type cast failed: " + p.text;
            } else if constexpr (std::is_same_v<T, ReferenceLimit>) {
                return "dereferencing object reached limit, may indicate a reference cycle";
            } else if constexpr (std::is_same_v<T, TextStringDecode>) {
                return "decoding text string failed";
            } else if constexpr (std::is_same_v<T, Xref>) {
                return "failed parsing cross reference table: " + std::string(xref_error_message(p.error));
            } else if constexpr (std::is_same_v<T, IndirectObject>) {
                return "invalid indirect object at byte offset " + decimal(p.offset);
            } else if constexpr (std::is_same_v<T, ObjectIdMismatch>) {
                return "found object ID does not match expected object ID";
            } else if constexpr (std::is_same_v<T, Syntax>) {
                return "syntax error in content stream: " + p.text;
            } else if constexpr (std::is_same_v<T, ToUnicodeCMap>) {
                return "failed parsing ToUnicode CMap: " + p.error.message();
            } else if constexpr (std::is_same_v<T, TryFromInt>) {
                return std::string("converting integer: ") + (p.bound == IntConversionBound::TooLarge
                                                                  ? "number too large to fit in target type"
                                                                  : "number too small to fit in target type");
            } else if constexpr (std::is_same_v<T, UnsupportedSecurityHandler>) {
                return "unsupported security handler";
            } else if constexpr (std::is_same_v<T, InvalidEncodingDifferenceCode>) {
                return "invalid encoding difference code: " + decimal(p.code);
            } else if constexpr (std::is_same_v<T, InvalidEncodingDifferenceGlyph>) {
                return "invalid encoding difference glyph name: " + p.name;
            } else {
                static_assert(sizeof(T) == 0, "every kind has a message");
            }
        },
        payload_);
}

std::string_view pdf_error_kind_name(PdfError::Kind kind) {
    static constexpr std::array<std::string_view, 34> kNames = {
        "Unimplemented",
        "ObjectType",
        "DictType",
        "AlreadyEncrypted",
        "CharacterEncoding",
        "Decompress",
        "Parse",
        "Decryption",
        "DictKey",
        "InvalidInlineImage",
        "InvalidOutline",
        "InvalidStream",
        "InvalidObjectStream",
        "InvalidOffset",
        "IO",
        "NoOutline",
        "NotEncrypted",
        "InvalidPassword",
        "MissingXrefEntry",
        "ObjectNotFound",
        "ReferenceCycle",
        "PageNumberNotFound",
        "NumericCast",
        "ReferenceLimit",
        "TextStringDecode",
        "Xref",
        "IndirectObject",
        "ObjectIdMismatch",
        "Syntax",
        "ToUnicodeCMap",
        "TryFromInt",
        "UnsupportedSecurityHandler",
        "InvalidEncodingDifferenceCode",
        "InvalidEncodingDifferenceGlyph",
    };
    auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : std::string_view("?");
}

std::string PdfError::diagnostic() const {
    std::string out(pdf_error_kind_name(kind()));
    std::string detail = std::visit(
        [](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, DictType>) {
                return "expected=" + std::string(p.expected) + " found=" + p.found;
            } else if constexpr (std::is_same_v<T, InvalidOffset>) {
                return "offset=" + decimal(p.offset);
            } else if constexpr (std::is_same_v<T, IO>) {
                return "code=" + decimal(p.code) + " " + p.text;
            } else if constexpr (std::is_same_v<T, PageNumberNotFound>) {
                return "page=" + decimal(p.page);
            } else if constexpr (std::is_same_v<T, UnsupportedSecurityHandler>) {
                return "name=" + p.name;
            } else if constexpr (std::is_same_v<T, Parse>) {
                return std::string(parse_error_name(p.error));
            } else if constexpr (std::is_same_v<T, Xref>) {
                return std::string(xref_error_name(p.error));
            } else if constexpr (std::is_empty_v<T>) {
                return "";
            } else {
                return "";
            }
        },
        payload_);
    if (detail.empty()) {
        // Kinds whose message already carries the whole payload.
        if (!std::visit([](const auto& p) { return std::is_empty_v<std::decay_t<decltype(p)>>; }, payload_))
            detail = message();
    }
    if (!detail.empty()) out += "(" + detail + ")";
    return out;
}

bool operator==(const PdfError& a, const PdfError& b) {
    return a.payload_ == b.payload_;
}

PdfError limit_exceeded_error(std::string_view fixed_text) {
    return PdfError::Decompress{DecompressError{DecompressError::Kind::LimitExceeded, fixed_text}};
}

PdfError corrupt_stream_error(std::string_view fixed_text) {
    return PdfError::Decompress{DecompressError{DecompressError::Kind::Corrupt, fixed_text}};
}

std::ostream& operator<<(std::ostream& out, const PdfError& error) {
    return out << error.diagnostic();
}

} // namespace saprel
