/*
 * Turns each decode status into a fixed phrase for a reader of the results. The returned views
 * point at string literals, so they stay valid for the whole run and need no owner.
 */
#include "redaction_core/inflate/decode_status_text.hpp"

namespace redaction_core::inflate {

std::string_view decode_status_text(saprel::DecodeStatus status) {
    switch (status) {
    case saprel::DecodeStatus::Complete:
        return "fully decoded";
    case saprel::DecodeStatus::Truncated:
        return "decoding stopped before finishing, or could not be confirmed complete (bomb-sized or larger "
               "than the read limit, a compression chain this build cannot fully unwind, compressed data "
               "that "
               "is truncated or corrupt partway through, or a declared predictor this build does not apply)";
    case saprel::DecodeStatus::NotDecoded:
        return "left compressed/encoded (a filter this build does not decode, or a /Filter entry it cannot "
               "resolve)";
    case saprel::DecodeStatus::ExternalFile:
        return "declares its data in an external file (/F); the embedded bytes were read, but under "
               "the PDF format they are not the stream's content";
    }
    // The switch has no default, so a value matching none of the four cases lands here and gets
    // the same text as Complete.
    return "fully decoded";
}

} // namespace redaction_core::inflate
