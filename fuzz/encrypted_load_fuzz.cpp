// Loading encrypted files on untrusted bytes: the span scan, the encryption dictionary, password
// preparation and checks, key derivation, object decryption and object-stream expansion. Any input must
// answer a document (possibly a shell) or an error, within its limits. Each input is loaded without a
// password and with one, so that both the shell path and the password path run.
//
// Seeds: the small test document of saprel/tests/crypt_test_support.hpp encrypted by qpdf 11.3 with
// revisions 2, 3 (user password "user"), 4 (AES, object streams) and 6:
//   qpdf --allow-weak-crypto --compress-streams=n --encrypt U owner <bits> [options] -- plain.pdf seed.pdf
#include <cstddef>
#include <cstdint>
#include <string>

#include "saprel/document.hpp"
#include "saprel/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool with_password : {false, true}) {
        saprel::LoadOptions options;
        if (with_password) {
            options.password = std::string("user");
        }
        auto doc = saprel::load_document(saprel::ByteView(data, size), std::move(options));
        if (!doc) {
            (void)doc.error().message();
            continue;
        }
        if (doc->max_id < saprel::highest_object_number(*doc)) __builtin_trap();
        // A decrypted document no longer names its encryption dictionary.
        if (doc->encryption_state && doc->trailer.contains("Encrypt")) __builtin_trap();
    }
    return 0;
}
