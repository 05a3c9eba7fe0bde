#pragma once
// PdfError: the one error value of the PDF object layer, with its smaller payload errors.
//
// Every fallible operation of the layer answers std::expected<T, PdfError>. Each error has a message
// text (message(), shown to users and stored in reports, so its wording is fixed) and a diagnostic
// form for logs (diagnostic(): the kind's name and its payload).

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "saprel/object_id.hpp"

namespace saprel {

// Payload of PdfError::Parse.
enum class ParseError : std::uint8_t {
    EndOfInput,           // "unexpected end of input"
    InvalidContentStream, // "invalid content stream"
    InvalidFileHeader,    // "invalid file header"
    InvalidTrailer,       // "invalid file trailer"
    InvalidXref,          // "invalid cross reference table"
};
std::string_view parse_error_message(ParseError error);
std::string_view parse_error_name(ParseError error);

// Payload of PdfError::Xref.
enum class XrefError : std::uint8_t {
    Start,       // "invalid start value"
    PrevStart,   // "invalid start value in Prev field"
    StreamStart, // "invalid start value of XRefStm"
};
std::string_view xref_error_message(XrefError error);
std::string_view xref_error_name(XrefError error);

// Payload of PdfError::Decompress. `text` is always a fixed text (a string literal of the program).
struct DecompressError {
    enum class Kind : std::uint8_t {
        Ascii85,       // "decoding ASCII85 failed: " + text
        LimitExceeded, // "refused, " + text (one of the limit budget's fixed messages)
        Corrupt,       // text alone
    };
    Kind kind = Kind::Corrupt;
    std::string_view text;

    std::string message() const;
    friend bool operator==(const DecompressError&, const DecompressError&) = default;
};

// Outcome of preparing a revision 5/6 password with SASLprep (RFC 4013).
struct SaslPrepError {
    enum class Kind : std::uint8_t {
        ProhibitedCharacter,          // "prohibited character `c`" (c as UTF-8)
        ProhibitedBidirectionalText,  // "prohibited bidirectional text"
        StartsWithCombiningCharacter, // "starts with combining character"
        EmptyString,                  // "empty string"
    };
    Kind kind = Kind::EmptyString;
    char32_t character = 0; // the offending Unicode scalar, for ProhibitedCharacter only

    std::string message() const;
    friend bool operator==(const SaslPrepError&, const SaslPrepError&) = default;
};

// Payload of PdfError::Decryption.
struct DecryptionError {
    enum class Kind : std::uint8_t {
        MissingEncryptDictionary,
        MissingVersion,
        MissingRevision,
        MissingOwnerPassword,
        MissingUserPassword,
        MissingPermissions,
        MissingFileID,
        InvalidHashLength,
        InvalidKeyLength,
        InvalidCipherTextLength,
        InvalidPermissionLength,
        InvalidVersion,
        InvalidRevision,
        InvalidType,
        NotDecryptable,
        IncorrectPassword,
        UnsupportedEncryption,
        UnsupportedVersion,
        UnsupportedRevision,
        StringPrep, // carries `stringprep`; the message is that error's message alone
        Padding,
    };
    Kind kind = Kind::NotDecryptable;
    SaslPrepError stringprep{}; // meaningful for Kind::StringPrep only

    std::string message() const;
    friend bool operator==(const DecryptionError&, const DecryptionError&) = default;
};

// Payload of PdfError::ToUnicodeCMap.
struct ToUnicodeCMapError {
    enum class Kind : std::uint8_t { Parse, InvalidCodeRange };
    enum class Outcome : std::uint8_t { Incomplete, Error };
    Kind kind = Kind::InvalidCodeRange;
    Outcome outcome = Outcome::Error; // meaningful for Kind::Parse only

    std::string message() const;
    friend bool operator==(const ToUnicodeCMapError&, const ToUnicodeCMapError&) = default;
};

// Which bound a failed integer conversion crossed (payload of PdfError::TryFromInt).
enum class IntConversionBound : std::uint8_t { TooLarge, TooSmall };

class PdfError {
public:
    // The 34 kinds, in their fixed order; each struct is the kind's payload.
    // fixed text
    struct Unimplemented {
        std::string_view feature;
        bool operator==(const Unimplemented&) const = default;
    };
    // fixed texts
    struct ObjectType {
        std::string_view expected;
        std::string_view found;
        bool operator==(const ObjectType&) const = default;
    };
    struct DictType {
        std::string_view expected;
        std::string found;
        bool operator==(const DictType&) const = default;
    };
    struct AlreadyEncrypted {
        bool operator==(const AlreadyEncrypted&) const = default;
    };
    struct CharacterEncoding {
        bool operator==(const CharacterEncoding&) const = default;
    };
    struct Decompress {
        DecompressError error;
        bool operator==(const Decompress&) const = default;
    };
    struct Parse {
        ParseError error;
        bool operator==(const Parse&) const = default;
    };
    struct Decryption {
        DecryptionError error;
        bool operator==(const Decryption&) const = default;
    };
    struct DictKey {
        std::string key;
        bool operator==(const DictKey&) const = default;
    };
    struct InvalidInlineImage {
        std::string text;
        bool operator==(const InvalidInlineImage&) const = default;
    };
    struct InvalidOutline {
        std::string text;
        bool operator==(const InvalidOutline&) const = default;
    };
    struct InvalidStream {
        std::string text;
        bool operator==(const InvalidStream&) const = default;
    };
    struct InvalidObjectStream {
        std::string text;
        bool operator==(const InvalidObjectStream&) const = default;
    };
    struct InvalidOffset {
        std::uint64_t offset = 0;
        bool operator==(const InvalidOffset&) const = default;
    };
    // errno value (0 if none) and the system's text
    struct IO {
        int code = 0;
        std::string text;
        bool operator==(const IO&) const = default;
    };
    struct NoOutline {
        bool operator==(const NoOutline&) const = default;
    };
    struct NotEncrypted {
        bool operator==(const NotEncrypted&) const = default;
    };
    struct InvalidPassword {
        bool operator==(const InvalidPassword&) const = default;
    };
    struct MissingXrefEntry {
        bool operator==(const MissingXrefEntry&) const = default;
    };
    struct ObjectNotFound {
        ObjectId id;
        bool operator==(const ObjectNotFound&) const = default;
    };
    struct ReferenceCycle {
        ObjectId id;
        bool operator==(const ReferenceCycle&) const = default;
    };
    struct PageNumberNotFound {
        std::uint32_t page = 0;
        bool operator==(const PageNumberNotFound&) const = default;
    };
    struct NumericCast {
        std::string text;
        bool operator==(const NumericCast&) const = default;
    };
    struct ReferenceLimit {
        bool operator==(const ReferenceLimit&) const = default;
    };
    struct TextStringDecode {
        bool operator==(const TextStringDecode&) const = default;
    };
    struct Xref {
        XrefError error;
        bool operator==(const Xref&) const = default;
    };
    struct IndirectObject {
        std::uint64_t offset = 0;
        bool operator==(const IndirectObject&) const = default;
    };
    struct ObjectIdMismatch {
        bool operator==(const ObjectIdMismatch&) const = default;
    };
    struct Syntax {
        std::string text;
        bool operator==(const Syntax&) const = default;
    };
    struct ToUnicodeCMap {
        ToUnicodeCMapError error;
        bool operator==(const ToUnicodeCMap&) const = default;
    };
    struct TryFromInt {
        IntConversionBound bound = IntConversionBound::TooLarge;
        bool operator==(const TryFromInt&) const = default;
    };
    // the handler's name bytes as found
    struct UnsupportedSecurityHandler {
        std::string name;
        bool operator==(const UnsupportedSecurityHandler&) const = default;
    };
    struct InvalidEncodingDifferenceCode {
        std::int64_t code = 0;
        bool operator==(const InvalidEncodingDifferenceCode&) const = default;
    };
    struct InvalidEncodingDifferenceGlyph {
        std::string name;
        bool operator==(const InvalidEncodingDifferenceGlyph&) const = default;
    };

    using Payload =
        std::variant<Unimplemented, ObjectType, DictType, AlreadyEncrypted, CharacterEncoding, Decompress,
                     Parse, Decryption, DictKey, InvalidInlineImage, InvalidOutline, InvalidStream,
                     InvalidObjectStream, InvalidOffset, IO, NoOutline, NotEncrypted, InvalidPassword,
                     MissingXrefEntry, ObjectNotFound, ReferenceCycle, PageNumberNotFound, NumericCast,
                     ReferenceLimit, TextStringDecode, Xref, IndirectObject, ObjectIdMismatch, Syntax,
                     ToUnicodeCMap, TryFromInt, UnsupportedSecurityHandler, InvalidEncodingDifferenceCode,
                     InvalidEncodingDifferenceGlyph>;

    // Same order as Payload's alternatives.
    enum class Kind : std::uint8_t {
        Unimplemented,
        ObjectType,
        DictType,
        AlreadyEncrypted,
        CharacterEncoding,
        Decompress,
        Parse,
        Decryption,
        DictKey,
        InvalidInlineImage,
        InvalidOutline,
        InvalidStream,
        InvalidObjectStream,
        InvalidOffset,
        IO,
        NoOutline,
        NotEncrypted,
        InvalidPassword,
        MissingXrefEntry,
        ObjectNotFound,
        ReferenceCycle,
        PageNumberNotFound,
        NumericCast,
        ReferenceLimit,
        TextStringDecode,
        Xref,
        IndirectObject,
        ObjectIdMismatch,
        Syntax,
        ToUnicodeCMap,
        TryFromInt,
        UnsupportedSecurityHandler,
        InvalidEncodingDifferenceCode,
        InvalidEncodingDifferenceGlyph,
    };

    template <class T>
    requires std::is_constructible_v<Payload, T&&> PdfError(T&& payload)
        : payload_(std::forward<T>(payload)) {}

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(payload_); }
    template <class T> const T* get() const noexcept { return std::get_if<T>(&payload_); }

    // The user-facing text (exact wording).
    std::string message() const;
    // Kind name and payload, for logs only.
    std::string diagnostic() const;

    friend bool operator==(const PdfError& a, const PdfError& b);

private:
    Payload payload_;
};

// The name of a kind ("ObjectType", "Decompress", ...).
std::string_view pdf_error_kind_name(PdfError::Kind kind);

// Decompress carrying LimitExceeded with a limit budget's fixed message.
PdfError limit_exceeded_error(std::string_view fixed_text);
// Decompress carrying Corrupt with a decoder's fixed text.
PdfError corrupt_stream_error(std::string_view fixed_text);

// Prints diagnostic() (for test failure output and logs).
std::ostream& operator<<(std::ostream& out, const PdfError& error);

template <class T> using PdfResult = std::expected<T, PdfError>;

} // namespace saprel
