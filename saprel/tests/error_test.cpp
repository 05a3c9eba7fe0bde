// Exact message texts of PdfError and its payload errors.
#include "saprel/error.hpp"

#include <gtest/gtest.h>

namespace saprel::error_test {
namespace {

using DE = DecryptionError::Kind;

// Compares whole strings, so a change to a single character of a message fails here. Decryption
// errors and Unimplemented have tests of their own further down.
TEST(PdfErrorMessage, EveryKindHasItsExactText) {
    // Object ids are printed as number, space, generation, so this one appears as "12 0" in the
    // texts below.
    const ObjectId id{12, 0};
    // Several payloads are deliberately absent from the expected text: the offset 77, the error
    // number 2, the page number 3 and the handler name do not show up in message(). Others do,
    // such as the byte offset 1234 and the code -5. The second ReferenceCycle row uses the largest
    // 32-bit number and 16-bit generation, 4294967295 and 65535, which must print as unsigned
    // values and not as -1.
    const std::pair<PdfError, std::string> cases[] = {
        {PdfError::ObjectType{"Integer or Real", "Name"},
         "object has wrong type; expected type Integer or Real but found type Name"},
        {PdfError::DictType{"Page", "Pages"}, "dictionary has wrong type: "},
        {PdfError::AlreadyEncrypted{}, "PDF document is already encrypted"},
        {PdfError::CharacterEncoding{}, "invalid character encoding"},
        {limit_exceeded_error("the objects in the file are more than the load may parse"),
         "couldn't decompress stream refused, the objects in the file are more than the load may parse"},
        {corrupt_stream_error("bad data"), "couldn't decompress stream bad data"},
        {PdfError::Decompress{{DecompressError::Kind::Ascii85, "bad char"}},
         "couldn't decompress stream decoding ASCII85 failed: bad char"},
        {PdfError::Parse{ParseError::EndOfInput}, "couldn't parse input: unexpected end of input"},
        {PdfError::Parse{ParseError::InvalidContentStream}, "couldn't parse input: invalid content stream"},
        {PdfError::Parse{ParseError::InvalidFileHeader}, "couldn't parse input: invalid file header"},
        {PdfError::Parse{ParseError::InvalidTrailer}, "couldn't parse input: invalid file trailer"},
        {PdfError::Parse{ParseError::InvalidXref}, "couldn't parse input: invalid cross reference table"},
        {PdfError::DictKey{"Length"}, "missing required dictionary key \"Length\""},
        {PdfError::InvalidInlineImage{"x"}, "invalid inline image: x"},
        {PdfError::InvalidOutline{"x"}, "invalid document outline: x"},
        {PdfError::InvalidStream{"x"}, "invalid stream: x"},
        {PdfError::InvalidObjectStream{"x"}, "invalid object stream: x"},
        {PdfError::InvalidOffset{77}, "invalid byte offset"},
        {PdfError::IO{2, "No such file or directory"}, "IO error: No such file or directory"},
        {PdfError::NoOutline{}, "PDF document does not have an outline"},
        {PdfError::NotEncrypted{}, "PDF document is not encrypted"},
        {PdfError::InvalidPassword{}, "invalid password for encrypted PDF"},
        {PdfError::MissingXrefEntry{}, "missing xref entry"},
        {PdfError::ObjectNotFound{id}, "object ID 12 0 not found"},
        {PdfError::ReferenceCycle{id}, "reference cycle with object ID 12 0"},
        {PdfError::ReferenceCycle{{4294967295u, 65535}}, "reference cycle with object ID 4294967295 65535"},
        {PdfError::PageNumberNotFound{3}, "page number not found"},
        {PdfError::NumericCast{"x"}, "numberic type cast failed: x"},
        {PdfError::ReferenceLimit{}, "dereferencing object reached limit, may indicate a reference cycle"},
        {PdfError::TextStringDecode{}, "decoding text string failed"},
        {PdfError::Xref{XrefError::Start}, "failed parsing cross reference table: invalid start value"},
        {PdfError::Xref{XrefError::PrevStart},
         "failed parsing cross reference table: invalid start value in Prev field"},
        {PdfError::Xref{XrefError::StreamStart},
         "failed parsing cross reference table: invalid start value of XRefStm"},
        {PdfError::IndirectObject{1234}, "invalid indirect object at byte offset 1234"},
        {PdfError::ObjectIdMismatch{}, "found object ID does not match expected object ID"},
        {PdfError::Syntax{"x"}, "syntax error in content stream: x"},
        {PdfError::ToUnicodeCMap{{ToUnicodeCMapError::Kind::Parse, ToUnicodeCMapError::Outcome::Error}},
         "failed parsing ToUnicode CMap: could not parse ToUnicode CMap: Error"},
        {PdfError::ToUnicodeCMap{{ToUnicodeCMapError::Kind::Parse, ToUnicodeCMapError::Outcome::Incomplete}},
         "failed parsing ToUnicode CMap: could not parse ToUnicode CMap: Incomplete"},
        {PdfError::ToUnicodeCMap{{ToUnicodeCMapError::Kind::InvalidCodeRange, {}}},
         "failed parsing ToUnicode CMap: invalid code range"},
        {PdfError::TryFromInt{IntConversionBound::TooLarge},
         "converting integer: number too large to fit in target type"},
        {PdfError::TryFromInt{IntConversionBound::TooSmall},
         "converting integer: number too small to fit in target type"},
        {PdfError::UnsupportedSecurityHandler{"Adobe.PubSec"}, "unsupported security handler"},
        {PdfError::InvalidEncodingDifferenceCode{-5}, "invalid encoding difference code: -5"},
        {PdfError::InvalidEncodingDifferenceGlyph{"a.b"}, "invalid encoding difference glyph name: a.b"},
    };
    // On a mismatch the diagnostic text is printed as well, since it tells which error was being
    // checked when the message itself is wrong.
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.message(), text) << error.diagnostic();
}

// A decryption error is made of two parts, the fixed prefix "decryption error: " and the text of
// its kind. The tables list just the second part and the loops add the first.
TEST(PdfErrorMessage, DecryptionTexts) {
    // StringPrep is not in this table, because its text comes from the nested error it carries;
    // the second table below covers it.
    const std::pair<DE, std::string> cases[] = {
        {DE::MissingEncryptDictionary, "the /Encrypt dictionary is missing"},
        {DE::MissingVersion, "missing encryption version"},
        {DE::MissingRevision, "missing encryption revision"},
        {DE::MissingOwnerPassword, "missing the owner password (/O)"},
        {DE::MissingUserPassword, "missing the user password (/U)"},
        {DE::MissingPermissions, "missing the permissions field (/P)"},
        {DE::MissingFileID, "missing the file /ID elements"},
        {DE::InvalidHashLength, "invalid hash length"},
        {DE::InvalidKeyLength, "invalid key length"},
        {DE::InvalidCipherTextLength, "invalid ciphertext length"},
        {DE::InvalidPermissionLength, "invalid permission length"},
        {DE::InvalidVersion, "invalid version"},
        {DE::InvalidRevision, "invalid revision"},
        {DE::InvalidType, "unexpected type; document does not comply with the PDF format"},
        {DE::NotDecryptable, "the object is not capable of being decrypted"},
        {DE::IncorrectPassword, "the supplied password is incorrect"},
        {DE::UnsupportedEncryption,
         "the document uses an encryption scheme that is not implemented in Saprel"},
        {DE::UnsupportedVersion, "the encryption version is not implemented in Saprel"},
        {DE::UnsupportedRevision, "the encryption revision is not implemented in Saprel"},
        {DE::Padding, "invalid padding encountered when decrypting, key might be incorrect"},
    };
    for (const auto& [kind, text] : cases) {
        // The empty second member means that no string preparation error is attached, which suits
        // the kinds in this table.
        PdfError e = PdfError::Decryption{{kind, {}}};
        EXPECT_EQ(e.message(), "decryption error: " + text);
    }
    using SK = SaslPrepError::Kind;
    // The character is a code point and must be written as UTF-8 between the backticks. U+0007
    // stays the single byte 07, while U+00E9 needs two: its bits 00011 101001 go into 110xxxxx and
    // 10xxxxxx, giving C3 A9. The rows with 0 have no character to show, and none appears in their
    // text.
    const std::pair<SaslPrepError, std::string> prep[] = {
        {{SK::ProhibitedCharacter, U'\u0007'}, "prohibited character `\x07`"},
        {{SK::ProhibitedCharacter, U'\u00e9'}, "prohibited character `\xC3\xA9`"},
        {{SK::ProhibitedBidirectionalText, 0}, "prohibited bidirectional text"},
        {{SK::StartsWithCombiningCharacter, 0}, "starts with combining character"},
        {{SK::EmptyString, 0}, "empty string"},
    };
    for (const auto& [error, text] : prep) {
        // The nested error supplies the whole text after the prefix; the StringPrep kind adds no
        // words of its own.
        PdfError e = PdfError::Decryption{{DE::StringPrep, error}};
        EXPECT_EQ(e.message(), "decryption error: " + text);
    }
}

// Checks the parts that matter instead of the full sentence, so the wording after the feature name
// may change.
TEST(PdfErrorMessage, UnimplementedAsksForAReport) {
    PdfError e = PdfError::Unimplemented{"decompression algorithms"};
    const std::string text = e.message();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(text.rfind("missing feature of Saprel: decompression algorithms", 0), 0u);
    EXPECT_NE(text.find("report"), std::string::npos);
    // The request to report must not contain a web address.
    EXPECT_EQ(text.find("http"), std::string::npos);
}

// Covers what code relies on when it handles an error without reading its message: the kind, its
// number, typed access to the payload, and comparison.
TEST(PdfErrorKinds, KindOrderAndDiagnostics) {
    EXPECT_EQ(PdfError(PdfError::Unimplemented{"x"}).kind(), PdfError::Kind::Unimplemented);
    EXPECT_EQ(PdfError(PdfError::InvalidEncodingDifferenceGlyph{"x"}).kind(),
              PdfError::Kind::InvalidEncodingDifferenceGlyph);
    // Pins the numeric value of a late enumerator. Adding, removing or moving a kind ahead of it
    // shifts the number and fails this line.
    EXPECT_EQ(static_cast<int>(PdfError::Kind::InvalidEncodingDifferenceGlyph), 33);
    // The counterpart to the message table: message() leaves the offset out for this kind, while
    // diagnostic() begins with the name of the kind and includes the 77.
    PdfError offset = PdfError::InvalidOffset{77};
    EXPECT_NE(offset.diagnostic().find("77"), std::string::npos);
    EXPECT_EQ(offset.diagnostic().rfind("InvalidOffset", 0), 0u);
    EXPECT_TRUE(offset.is<PdfError::InvalidOffset>());
    // Asking for the payload that is held gives a pointer to it; asking for another type gives
    // null, as the next line shows, so get can be used as a test and an access in one.
    EXPECT_EQ(offset.get<PdfError::InvalidOffset>()->offset, 77u);
    EXPECT_EQ(offset.get<PdfError::IO>(), nullptr);
    // Equality looks at the payload as well as the kind: two InvalidOffset errors with offsets 1
    // and 2 are different.
    EXPECT_NE(PdfError(PdfError::InvalidOffset{1}), PdfError(PdfError::InvalidOffset{2}));
}

} // namespace
} // namespace saprel::error_test
