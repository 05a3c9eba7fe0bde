// Crypt filters (RC4, AES-128, AES-256, identity), the /CF table, the choice of filter and the walk that
// decrypts one object. RC4, MD5 and AES results are checked against published vectors and the openssl
// and python3 programs.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypt_test_support.hpp"
#include "encryption/crypt_filter.hpp"
#include "encryption/crypt_filter_table.hpp"
#include "encryption/rc4.hpp"
#include "saprel/object_decryption.hpp"
#include "saprel/parser.hpp"
#include "testing/bytes.hpp"

namespace saprel::crypt_filter_test {
namespace {

using kivora_testing::bytes_of;

using crypt_test::run_program;
using crypt_test::to_hex;

// Takes two digits at a time, high digit first. The condition i + 1 < size leaves an odd last
// digit out, so "0102030" gives the bytes 01 02 03, and an empty string gives no bytes.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A parse failure is recorded with EXPECT, which does not stop the test, and a default PdfObject
// is returned. Callers that dereference as_dictionary() therefore need text that really is a
// dictionary.
PdfObject parse_value(const std::string& text) {
    auto parsed = parse_direct_object(crypt_test::view_of(text), 100);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(parsed->value) : PdfObject();
}

TEST(Rc4, KnownAnswers) {
    // RFC 6229: the first 16 keystream bytes for a 40-bit and a 128-bit key.
    struct Case {
        // Key and keystream are hex text; from_hex turns the key into 5 or 16 raw bytes.
        std::string key;
        std::string keystream;
    };
    const Case cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const Case& c : cases) {
        const Bytes key = from_hex(c.key);
        // RC4 XORs its keystream with the data, so running it over 16 zero bytes returns the
        // keystream itself, ready to compare with the published one.
        auto out = rc4_crypt_filter()->decrypt(key, Bytes(16, 0));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(to_hex(*out), c.keystream);
    }
    // Longer data against openssl's RC4 (legacy provider), when that is available.
    std::string data;
    for (int i = 0; i < 1000; ++i) {
        // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, any 256
        // bytes in a row hold every byte value once.
        data.push_back(static_cast<char>(i * 7));
    }
    // OpenSSL 3 keeps RC4 in its legacy provider, and naming one provider stops the default one
    // from loading by itself, hence both. -nosalt keeps a salt header out, so the output lines up
    // byte for byte with ours.
    const auto expected = run_program({"openssl", "enc", "-rc4-40", "-provider", "legacy", "-provider",
                                       "default", "-K", "0102030405", "-nosalt"},
                                      data);
    // Without openssl or its legacy provider the exit code is not 0 (127 when the program can't be
    // started), and the test then rests on the known answers above.
    if (expected.exit_code == 0) {
        // The known answers went through decrypt; this goes through encrypt. RC4 is the same
        // operation both ways, so the two together cover both entry points.
        auto out = rc4_crypt_filter()->encrypt(from_hex("0102030405"), bytes_of(data));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(to_hex(*out), to_hex(bytes_of(expected.out)));
    }
}

// MD5 over file key, 3 number bytes, 2 generation bytes (and "sAlT"), computed by python3's hashlib:
// one line per case "key number generation aes", one hex key per line back.
std::vector<std::string> python_object_keys(const std::string& cases) {
    // The slice [:3] drops the top byte of the number, so 0x12345678 adds 78 56 34 to the hash
    // input. The key is cut to min(file key + 5, 16) bytes, printed as twice as many hex digits: a
    // 5-byte file key gives 10 bytes, or 20 digits.
    const std::string script =
        "import hashlib,sys\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "  if not line: continue\n"
        "  k,n,g,a=line.split();k=bytes.fromhex(k);n=int(n);g=int(g)\n"
        "  d=hashlib.md5(k+n.to_bytes(4,'little')[:3]+g.to_bytes(2,'little')+(b'sAlT' if a=='1' else b''))\n"
        "  print(d.hexdigest()[:2*min(len(k)+5,16)])\n";
    std::vector<std::string> keys;
    // If python3 can't run, its output is empty and so is the returned vector; the caller compares
    // sizes before it indexes.
    std::istringstream lines(run_program({"python3", "-c", script}, cases).out);
    for (std::string line; std::getline(lines, line);) {
        keys.push_back(line);
    }
    return keys;
}

TEST(CryptFilterObjectKey, Md5KeysAndPassThroughKeys) {
    struct Case {
        std::string key_hex;
        ObjectId id;
        bool aes;
        // Expected key size in bytes: the file key plus 5, at most 16.
        std::size_t length;
    };
    // The 11-byte key reaches the limit of 16 exactly, 65535 fills both generation bytes, and
    // 0x12345678 has a fourth byte that must not enter the hash. The first two rows differ just in
    // the AES flag, so their keys differ by the "sAlT" suffix alone.
    const Case cases[] = {
        {"0102030405", {10, 0}, false, 10},
        {"0102030405", {10, 0}, true, 10},
        {"0102030405060708090a0b", {7, 3}, false, 16},
        {"0102030405060708090a0b0c0d0e0f10", {123456, 65535}, true, 16},
        {"0102030405060708090a0b0c0d0e0f10", {0x12345678, 2}, false, 16},
    };
    std::string input;
    for (const Case& c : cases) {
        // The script splits the line at blanks and reads number and generation as decimal, which
        // is what std::to_string writes.
        input += c.key_hex + " " + std::to_string(c.id.number) + " " + std::to_string(c.id.generation) + " " +
                 (c.aes ? "1" : "0") + "\n";
    }
    const std::vector<std::string> expected = python_object_keys(input);
    // A fatal check, since the loop below reads expected[i] for each case and would run past the
    // end of a shorter vector.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto& filter = c.aes ? aes128_crypt_filter() : rc4_crypt_filter();
        auto key = filter->object_key(from_hex(c.key_hex), c.id);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), c.length);
        EXPECT_EQ(to_hex(key->span()), expected[i]);
    }
    // Only the three low-order bytes of the object number count.
    const Bytes file_key = from_hex("0102030405");
    // 0x01000010 and 0x10 differ in the fourth byte alone; both add 10 00 00 to the hash, so the
    // two object keys must be equal.
    EXPECT_EQ(*rc4_crypt_filter()->object_key(file_key, {0x01000010, 0}),
              *rc4_crypt_filter()->object_key(file_key, {0x10, 0}));
    const Bytes key32(32, 0x42);
    // AES-256 and identity do no hashing: the object key is the file key unchanged, whatever the
    // object id. A 5-byte key stays 5 bytes under identity, where RC4 would make 10 of it.
    EXPECT_EQ(aes256_crypt_filter()->object_key(key32, {5, 0})->span().size(), 32u);
    EXPECT_TRUE(std::ranges::equal(aes256_crypt_filter()->object_key(key32, {5, 0})->span(), key32));
    EXPECT_TRUE(std::ranges::equal(identity_crypt_filter()->object_key(file_key, {5, 0})->span(), file_key));
}

// cfm_name is the spelling a /CFM entry uses in the /CF cases further down, and type_name is what
// those cases compare, so a renamed filter type shows up in both tests.
TEST(CryptFilterNames, TypeAndMethodNames) {
    const std::pair<CryptFilterHandle, std::pair<std::string_view, std::string_view>> cases[] = {
        {identity_crypt_filter(), {"IdentityCryptFilter", "Identity"}},
        {rc4_crypt_filter(), {"Rc4CryptFilter", "V2"}},
        {aes128_crypt_filter(), {"Aes128CryptFilter", "AESV2"}},
        {aes256_crypt_filter(), {"Aes256CryptFilter", "AESV3"}},
    };
    for (const auto& [filter, names] : cases) {
        EXPECT_EQ(filter->type_name(), names.first);
        EXPECT_EQ(filter->cfm_name(), names.second);
    }
}

TEST(AesCryptFilter, DecryptsWhatOpensslEncrypts) {
    const std::string iv = "000102030405060708090a0b0c0d0e0f";
    for (const bool wide : {false, true}) {
        // The wide key is 64 hex digits, or 32 bytes; the other is 32 digits, or 16 bytes. Both
        // programs get the same digits, openssl as text and the filter through from_hex.
        const std::string key_hex = wide ? std::string(64, '7') : "2b7e151628aed2a6abf7158809cf4f3c";
        // The sizes lie around the 16-byte block, where padding changes. Padding of 1 to 16 bytes
        // is added even to whole blocks, so 15 bytes of plain text become 16 of cipher text, 16
        // become 32, and 0 become 16.
        for (const std::size_t size : {0, 1, 15, 16, 17, 1000}) {
            std::string plain;
            for (std::size_t i = 0; i < size; ++i) {
                plain.push_back(static_cast<char>(i * 13 + 1));
            }
            const auto cipher = run_program({"openssl", "enc", wide ? "-aes-256-cbc" : "-aes-128-cbc", "-K",
                                             key_hex, "-iv", iv, "-nosalt"},
                                            plain);
            ASSERT_EQ(cipher.exit_code, 0);
            // The filter reads the IV from the first 16 bytes of its data, while openssl writes
            // none when it is given with -iv, so it is put in front by hand.
            Bytes data = from_hex(iv);
            data.insert(data.end(), cipher.out.begin(), cipher.out.end());
            const auto& filter = wide ? aes256_crypt_filter() : aes128_crypt_filter();
            auto out = filter->decrypt(from_hex(key_hex), data);
            ASSERT_TRUE(out.has_value()) << size;
            EXPECT_EQ(std::string(out->begin(), out->end()), plain);
            // And our own encryption round-trips, with a fresh IV each time.
            auto again = filter->encrypt(from_hex(key_hex), bytes_of(plain));
            auto twice = filter->encrypt(from_hex(key_hex), bytes_of(plain));
            ASSERT_TRUE(again.has_value());
            // 16 bytes of IV plus the padded blocks. For 17 bytes that is 16 + (1 + 1) * 16 = 48,
            // for 0 bytes 16 + 16 = 32.
            EXPECT_EQ(again->size(), 16 + (size / 16 + 1) * 16);
            // Same key and same plain text, so a difference can come from the IV alone. It holds
            // for empty input too, because a full padding block is still encrypted.
            EXPECT_NE(*again, *twice);
            EXPECT_EQ(*filter->decrypt(from_hex(key_hex), *again), bytes_of(plain));
        }
    }
}

TEST(AesCryptFilter, Refusals) {
    const Bytes key(16, 1);
    // Gives the error kind, or an empty optional when decryption succeeds, so an unexpected
    // success fails the comparison instead of reading an error that isn't there.
    const auto kind = [&](const CryptFilterHandle& filter, const Bytes& k, const Bytes& data) {
        auto out = filter->decrypt(k, data);
        return out ? std::optional<DecryptionError::Kind>() : std::optional(out.error().kind);
    };
    // 16 bytes are an IV with no cipher text behind it, and empty data lacks even that. Both
    // decrypt to nothing rather than being refused.
    EXPECT_EQ(aes128_crypt_filter()->decrypt(key, Bytes(16, 9)), Bytes{});
    EXPECT_EQ(aes128_crypt_filter()->decrypt(key, Bytes{}), Bytes{});
    // 17 bytes leave one byte after the IV, which is no whole block.
    EXPECT_EQ(kind(aes128_crypt_filter(), key, Bytes(17, 9)), DecryptionError::Kind::InvalidCipherTextLength);
    // The data has a valid length here, an IV and one block, so the key size is the one thing left
    // to refuse. AES-128 does not cut a 32-byte key down, and AES-256 does not stretch a 16-byte
    // one.
    EXPECT_EQ(kind(aes128_crypt_filter(), Bytes(32, 1), Bytes(32, 9)),
              DecryptionError::Kind::InvalidKeyLength);
    EXPECT_EQ(kind(aes256_crypt_filter(), key, Bytes(32, 9)), DecryptionError::Kind::InvalidKeyLength);
    EXPECT_EQ(aes256_crypt_filter()->encrypt(key, Bytes(3, 1)).error().kind,
              DecryptionError::Kind::InvalidKeyLength);

    // Last plain byte 0, 17, or padding bytes that disagree.
    for (const std::string& tail :
         {std::string("\x00", 1), std::string("\x11"), std::string("\x03\x02\x03")}) {
        // The filler brings the text to 32 bytes, two whole blocks, as openssl accepts nothing
        // else with -nopad. The last byte states the padding length and must be 1 to 16; in 03 02
        // 03 it says three, but the middle byte disagrees.
        const std::string plain = std::string(32 - tail.size(), 'p') + tail;
        // -nopad encrypts the tail as it stands; otherwise openssl would add correct padding after
        // it and decryption would succeed.
        const auto cipher = run_program({"openssl", "enc", "-aes-128-cbc", "-K", std::string(32, '0'), "-iv",
                                         std::string(32, '0'), "-nosalt", "-nopad"},
                                        plain);
        ASSERT_EQ(cipher.exit_code, 0);
        Bytes data(16, 0);
        data.insert(data.end(), cipher.out.begin(), cipher.out.end());
        auto out = aes128_crypt_filter()->decrypt(Bytes(16, 0), data);
        ASSERT_FALSE(out.has_value());
        // The three kinds of damage share one message. A wrong key usually shows up as bad padding
        // too, which is why the text mentions the key.
        EXPECT_EQ(PdfError(PdfError::Decryption{out.error()}).message(),
                  "decryption error: invalid padding encountered when decrypting, key might be incorrect");
    }
}

// --- the /CF table ---

struct CfCase {
    // PDF text placed right after /CF. It need not be a dictionary: the last case passes an array
    // and expects an empty table.
    std::string cf;
    std::map<std::string, std::string> filters; // name -> type name
};

TEST(ReadCryptFilters, EntriesAndFallbacks) {
    // Entries drop out of the table when /CFM is /None, when /Type is something other than
    // /CryptFilter, or when the value is no dictionary. A missing /CFM, or one that is a string
    // instead of a name, keeps the entry as identity.
    const CfCase cases[] = {
        {"<< /StdCF << /CFM /AESV2 /Length 16 >> /R << /Type /CryptFilter /CFM /V2 >> /A3 << /CFM /AESV3 >> "
         ">>",
         {{"StdCF", "Aes128CryptFilter"}, {"R", "Rc4CryptFilter"}, {"A3", "Aes256CryptFilter"}}},
        {"<< /StdCF << /CFM /None >> >>", {}},
        {"<< /NoMethod << >> /NotName << /CFM (V2) >> /Id << /CFM /Identity >> >>",
         {{"NoMethod", "IdentityCryptFilter"},
          {"NotName", "IdentityCryptFilter"},
          {"Id", "IdentityCryptFilter"}}},
        {"<< /WrongType << /Type /Filter /CFM /V2 >> /NotDict 5 >>", {}},
        {"[<< /CFM /V2 >>]", {}},
    };
    for (const CfCase& c : cases) {
        Dictionary trailer;
        // /Encrypt is a reference, so read_crypt_filters has to go through the lookup below. That
        // lookup ignores the id and hands out `encrypt`, which it captures by reference and which
        // must outlive the source.
        trailer.set("Encrypt", PdfObject::reference(9));
        PdfObject encrypt = parse_value("<< /Filter /Standard /CF " + c.cf + " >>");
        const EncryptionSource source{
            trailer, [&](ObjectId) -> PdfResult<const Dictionary*> { return encrypt.as_dictionary(); }};
        const CryptFilterMap filters = read_crypt_filters(source);
        // Handles are turned into type names so that a mismatch prints readable text next to the
        // /CF source.
        std::map<std::string, std::string> names;
        for (const auto& [name, filter] : filters) {
            names[name] = std::string(filter->type_name());
        }
        EXPECT_EQ(names, c.filters) << c.cf;
    }
    // With no /Encrypt in the trailer there is nothing to look up, so the result is an empty
    // table, not an error.
    Dictionary no_encrypt;
    EXPECT_TRUE(read_crypt_filters(EncryptionSource{no_encrypt, {}}).empty());
}

TEST(ChooseCryptFilter, UnknownNamesFallBackToRc4) {
    DecryptionState state;
    state.crypt_filters["StdCF"] = aes128_crypt_filter();
    EXPECT_EQ(choose_crypt_filter(state, "StdCF"), aes128_crypt_filter());
    // Identity gets no special treatment as a name: what /CF does not define becomes RC4. A
    // stream's own /Crypt filter behaves differently, as a later test shows.
    EXPECT_EQ(choose_crypt_filter(state, "Identity"), rc4_crypt_filter());
    EXPECT_EQ(choose_crypt_filter(state, ""), rc4_crypt_filter());
}

// --- decrypting objects ---

class DecryptObjectTree : public ::testing::Test {
protected:
    // rc4_state sets a 5-byte key and leaves the rest at its defaults, which the tests rely on to
    // mean RC4. aes_state uses 16 raw characters as its key, not hex, and sends both strings and
    // streams through StdCF. That name works because crypt_filters defines it.
    DecryptObjectTree() {
        rc4_state.file_key = kivora_base::SecureBytes(std::string_view("\x01\x02\x03\x04\x05"));
        aes_state.file_key = kivora_base::SecureBytes(std::string_view("0123456789abcdef"));
        aes_state.version = 4;
        aes_state.crypt_filters["StdCF"] = aes128_crypt_filter();
        aes_state.stream_filter = "StdCF";
        aes_state.string_filter = "StdCF";
    }

    // What the filter makes of the plain bytes for object `id`.
    static std::string encrypted(const DecryptionState& state, const CryptFilterHandle& filter, ObjectId id,
                                 std::string_view plain) {
        // The object key is mixed from `id` for RC4 and AES-128, so a test must hand the same id
        // to decrypt_object_tree or it gets garbage back.
        auto key = filter->object_key(state.file_key, id);
        auto out = filter->encrypt(*key, bytes_of(plain));
        return std::string(out->begin(), out->end());
    }

    // Sets the bytes directly, since cipher text put through the parser could contain brackets or
    // backslashes and come out changed.
    static PdfObject string_object(std::string bytes) { return PdfObject(PdfString{std::move(bytes)}); }

    // `dict` must be dictionary text. The data becomes the content as it is, and /Length stays
    // whatever the text says, so the two may disagree.
    static PdfObject stream_object(std::string dict, std::string data) {
        PdfObject object = parse_value(dict);
        Stream stream;
        stream.dict = std::move(*object.as_dictionary());
        stream.content = bytes_of(data);
        return PdfObject(std::move(stream));
    }

    // Not const, so a test may change the states. GoogleTest builds a new fixture object for each
    // test, so no change carries over.
    DecryptionState rc4_state;
    DecryptionState aes_state;
};

TEST_F(DecryptObjectTree, StringsInNestedContainersInOrder) {
    const ObjectId id{12, 0};
    Array inner;
    inner.push_back(string_object(encrypted(rc4_state, rc4_crypt_filter(), id, "deep")));
    Dictionary dict;
    dict.set("A", string_object(encrypted(rc4_state, rc4_crypt_filter(), id, "first")));
    dict.set("B", PdfObject(std::move(inner)));
    dict.set("N", PdfObject::integer(3));
    PdfObject object(std::move(dict));
    // The walk edits the object in place: both strings are replaced at their own depth, and the
    // integer between them passes through.
    ASSERT_TRUE(decrypt_object_tree(rc4_state, id, object).has_value());
    const Dictionary& out = *object.as_dictionary();
    EXPECT_EQ(out.find("A")->as_string()->bytes, "first");
    EXPECT_EQ((*out.find("B")->as_array())[0].as_string()->bytes, "deep");
    EXPECT_EQ(*out.find("N"), PdfObject::integer(3));
}

TEST_F(DecryptObjectTree, DeepNestingDoesNotExhaustTheStack) {
    PdfObject object(string_object(encrypted(rc4_state, rc4_crypt_filter(), {1, 0}, "bottom")));
    // A walk that called itself per level would need 200000 stack frames here, so success means it
    // keeps its own list of work.
    for (int depth = 0; depth < 200000; ++depth) {
        Array wrap;
        wrap.push_back(std::move(object));
        // Moving the object into its new wrapper keeps each step cheap; a copy would duplicate the
        // whole nest on every turn.
        object = PdfObject(std::move(wrap));
    }
    ASSERT_TRUE(decrypt_object_tree(rc4_state, {1, 0}, object).has_value());
    const PdfObject* at = &object;
    while (at->as_array() != nullptr) {
        at = &(*at->as_array())[0];
    }
    EXPECT_EQ(at->as_string()->bytes, "bottom");
    // Dismantle iteratively as well.
    while (object.as_array() != nullptr && !object.as_array()->empty()) {
        // The child is moved out first because assigning to `object` destroys the array that holds
        // it. Each turn removes one level, where a single destructor call would recurse through
        // them all.
        PdfObject next = std::move((*object.as_array())[0]);
        object = std::move(next);
    }
}

TEST_F(DecryptObjectTree, StreamsGetNewDataAndLengthButKeepTheirDictionaryStrings) {
    const ObjectId id{4, 0};
    PdfObject object = stream_object("<< /Length 9 0 R /Filter /FlateDecode /Note (left alone) >>",
                                     encrypted(aes_state, aes128_crypt_filter(), id, "stream data"));
    ASSERT_TRUE(decrypt_object_tree(aes_state, id, object).has_value());
    const Stream& stream = *object.as_stream();
    EXPECT_EQ(stream.content, bytes_of("stream data"));
    // "stream data" has 11 bytes, while the stored content was 32 (IV plus one block). The
    // reference 9 0 R is replaced by a direct number.
    EXPECT_EQ(*stream.dict.find("Length"), PdfObject::integer(11));
    // The note was never encrypted in this test, so it would change, or stop the walk with an
    // error, if dictionary strings of a stream were decrypted.
    EXPECT_EQ(stream.dict.find("Note")->as_string()->bytes, "left alone");
    EXPECT_EQ(*stream.dict.find("Filter"), PdfObject::name("FlateDecode"));
    // /Length was first and is still first: the value is replaced in place, without moving the
    // entry to the end.
    EXPECT_EQ(stream.dict.entry_at(0).first, "Length");
}

TEST_F(DecryptObjectTree, ObjectsLeftUntouched) {
    const std::string data = "\x01\x02\x03";
    // RC4 takes data of any length, so a mistaken decryption would show up as changed bytes and
    // not as an error; hence the comparison with a copy.
    PdfObject xref = stream_object("<< /Type /XRef /Size 3 >>", data);
    const PdfObject xref_before = xref;
    EXPECT_TRUE(decrypt_object_tree(rc4_state, {1, 0}, xref).has_value());
    EXPECT_EQ(xref, xref_before);

    DecryptionState clear_metadata = rc4_state;
    clear_metadata.encrypt_metadata = false;
    PdfObject metadata = stream_object("<< /Type /Metadata /Subtype /XML >>", "<x:xmpmeta/>");
    // The exemption goes by /Type, not by being a stream: a plain dictionary marked /Metadata
    // keeps its strings too.
    PdfObject metadata_dict = parse_value("<< /Type /Metadata /S (text) >>");
    const PdfObject metadata_before = metadata;
    const PdfObject metadata_dict_before = metadata_dict;
    EXPECT_TRUE(decrypt_object_tree(clear_metadata, {2, 0}, metadata).has_value());
    EXPECT_TRUE(decrypt_object_tree(clear_metadata, {2, 0}, metadata_dict).has_value());
    EXPECT_EQ(metadata, metadata_before);
    EXPECT_EQ(metadata_dict, metadata_dict_before);
    // With metadata encrypted, the same stream is decrypted.
    EXPECT_TRUE(decrypt_object_tree(rc4_state, {2, 0}, metadata).has_value());
    // The content was plain text all along, so decrypting it yields other bytes; a difference is
    // enough to prove that the filter ran.
    EXPECT_NE(metadata, metadata_before);
}

TEST_F(DecryptObjectTree, CryptFilterOfAStreamComesFromItsDecodeParms) {
    const ObjectId id{8, 0};
    aes_state.crypt_filters["Other"] = rc4_crypt_filter();
    struct Case {
        std::string dict;
        CryptFilterHandle filter; // the filter that encrypted the data
    };
    // With /Crypt and a single /DecodeParms dictionary, /Name picks the filter. A name missing
    // from /CF, or no /Name at all, means identity here, not RC4.
    const Case cases[] = {
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms << /Name /Other >> >>", rc4_crypt_filter()},
        {"<< /Filter /Crypt /DecodeParms << /Name /Missing >> >>", identity_crypt_filter()},
        {"<< /Filter /Crypt /DecodeParms << >> >>", identity_crypt_filter()},
        // /DecodeParms as an array: the state's stream filter.
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Other >> null] >>", aes128_crypt_filter()},
        // No /Crypt filter: the /Name is not looked at.
        {"<< /Filter /FlateDecode /DecodeParms << /Name /Other >> >>", aes128_crypt_filter()},
    };
    for (const Case& c : cases) {
        // The data is encrypted with the filter the walk is expected to choose, so another choice
        // gives a different payload or an error.
        PdfObject object = stream_object(c.dict, encrypted(aes_state, c.filter, id, "payload"));
        ASSERT_TRUE(decrypt_object_tree(aes_state, id, object).has_value()) << c.dict;
        EXPECT_EQ(object.as_stream()->content, bytes_of("payload")) << c.dict;
        // Decryption leaves /Filter in place, /Crypt included; whoever decodes the stream later
        // still sees it.
        EXPECT_TRUE(object.as_stream()->dict.contains("Filter"));
    }
    // A stream filter name that /CF does not define means RC4.
    aes_state.stream_filter = "Identity";
    PdfObject object = stream_object("<< >>", encrypted(aes_state, rc4_crypt_filter(), id, "payload"));
    ASSERT_TRUE(decrypt_object_tree(aes_state, id, object).has_value());
    EXPECT_EQ(object.as_stream()->content, bytes_of("payload"));
}

TEST_F(DecryptObjectTree, FailureStopsTheWalkWhereItHappened) {
    const ObjectId id{3, 0};
    Array array;
    array.push_back(string_object(encrypted(aes_state, aes128_crypt_filter(), id, "before")));
    array.push_back(string_object(std::string(17, 'x'))); // not a multiple of 16
    array.push_back(string_object(encrypted(aes_state, aes128_crypt_filter(), id, "after")));
    // Copied before the array is moved into the object, to prove later that the third string was
    // not touched.
    const std::string after_cipher = array[2].as_string()->bytes;
    PdfObject object(std::move(array));
    auto result = decrypt_object_tree(aes_state, id, object);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DecryptionError::Kind::InvalidCipherTextLength);
    const Array& out = *object.as_array();
    // There is no rollback: strings before the failure stay decrypted, the failing one keeps its
    // bytes, and later ones are still cipher text. After an error the object is a mixture and
    // can't simply be decrypted again.
    EXPECT_EQ(out[0].as_string()->bytes, "before");
    EXPECT_EQ(out[1].as_string()->bytes, std::string(17, 'x'));
    EXPECT_EQ(out[2].as_string()->bytes, after_cipher);
}

} // namespace
} // namespace saprel::crypt_filter_test
