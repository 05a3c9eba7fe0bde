#include "kivora_seal/p384.hpp"

#include "base/sha2.hpp"
#include "kivora_seal/gcrypt_setup.hpp"

#include <gcrypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

namespace kivora_seal {
namespace {

constexpr const char* kCurve = "NIST P-384";

// n - 1 for the P-384 group order n, as six 64-bit limbs, least significant first.
constexpr std::array<std::uint64_t, 6> kOrderMinusOne = {
    0xecec196accc52972ull, 0x581a0db248b0a77aull, 0xc7634d81f4372ddfull,
    0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull,
};

struct MpiFree {
    void operator()(gcry_mpi_t m) const noexcept { gcry_mpi_release(m); }
};
struct PointFree {
    void operator()(gcry_mpi_point_t p) const noexcept { gcry_mpi_point_release(p); }
};
struct CtxFree {
    void operator()(gcry_ctx_t c) const noexcept { gcry_ctx_release(c); }
};
struct SexpFree {
    void operator()(gcry_sexp_t s) const noexcept { gcry_sexp_release(s); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;
using Point = std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, PointFree>;
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxFree>;
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

Mpi scan(std::span<const std::uint8_t> bytes) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) return nullptr;
    return Mpi(m);
}

// A secret scalar in libgcrypt's secure memory, which makes its point multiplication constant time and
// wipes the limbs on release.
// A zero value is left as it is: libgcrypt asserts when a zero with allocated limbs is moved to secure
// memory, and zero is refused as a scalar anyway.
Mpi scan_secret(std::span<const std::uint8_t> bytes) {
    Mpi m = scan(bytes);
    if (m && gcry_mpi_cmp_ui(m.get(), 0) != 0) gcry_mpi_set_flag(m.get(), GCRYMPI_FLAG_SECURE);
    return m;
}

// Writes m as exactly out.size() big-endian bytes; false when it does not fit.
bool export_fixed(gcry_mpi_t m, std::span<std::uint8_t> out) {
    std::size_t written = 0;
    std::fill(out.begin(), out.end(), 0);
    if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &written, m) != 0 || written > out.size()) return false;
    if (written == 0) return true;
    return gcry_mpi_print(GCRYMPI_FMT_USG, out.data() + (out.size() - written), written, &written, m) == 0;
}

Ctx curve() {
    if (!detail::gcrypt_ready()) return nullptr;
    gcry_ctx_t ctx = nullptr;
    if (gcry_mpi_ec_new(&ctx, nullptr, kCurve) != 0) return nullptr;
    return Ctx(ctx);
}

// 1 <= v < n.
bool in_scalar_range(gcry_mpi_t v, gcry_ctx_t ctx) {
    Mpi n(gcry_mpi_ec_get_mpi("n", ctx, 1));
    return n && gcry_mpi_cmp_ui(v, 0) > 0 && gcry_mpi_cmp(v, n.get()) < 0;
}

} // namespace

void reduce_to_p384_scalar(std::span<const std::uint8_t, kP384ScalarSourceSize> x,
                           std::span<std::uint8_t, kP384ScalarSize> d) noexcept {
    // Binary long division, one bit of x at a time from the top: r = 2r + bit, then r -= m when r >= m,
    // the choice made with masks. r < m < 2^384 before each doubling, so seven limbs hold it.
    std::array<std::uint64_t, 7> r{};
    std::array<std::uint64_t, 7> t{};
    for (std::size_t bit = 0; bit < kP384ScalarSourceSize * 8; ++bit) {
        const std::uint64_t in = (x[bit / 8] >> (7 - bit % 8)) & 1;
        for (std::size_t i = r.size() - 1; i > 0; --i)
            r[i] = (r[i] << 1) | (r[i - 1] >> 63);
        r[0] = (r[0] << 1) | in;
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const std::uint64_t a = r[i];
            const std::uint64_t b = i < kOrderMinusOne.size() ? kOrderMinusOne[i] : 0;
            const std::uint64_t diff = a - b - borrow;
            borrow = ((~a & b) | (~(a ^ b) & diff)) >> 63;
            t[i] = diff;
        }
        const std::uint64_t keep = 0 - borrow; // all ones when r < m
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = (r[i] & keep) | (t[i] & ~keep);
    }
    // d = r + 1 <= n - 1 < 2^384.
    std::uint64_t carry = 1;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::uint64_t sum = r[i] + carry;
        carry = sum < carry ? 1 : 0;
        r[i] = sum;
    }
    for (std::size_t i = 0; i < kP384ScalarSize; ++i) {
        const std::size_t limb = (kP384ScalarSize - 1 - i) / 8;
        const std::size_t shift = ((kP384ScalarSize - 1 - i) % 8) * 8;
        d[i] = static_cast<std::uint8_t>(r[limb] >> shift);
    }
    OPENSSL_cleanse(r.data(), sizeof(r));
    OPENSSL_cleanse(t.data(), sizeof(t));
}

std::expected<P384Uncompressed, std::string>
p384_public_point(std::span<const std::uint8_t, kP384ScalarSize> d) {
    Ctx ctx = curve();
    if (!ctx) return std::unexpected("P-384 arithmetic is not available");
    Mpi k = scan_secret(d);
    if (!k || !in_scalar_range(k.get(), ctx.get()))
        return std::unexpected("the P-384 scalar is out of range");
    Point g(gcry_mpi_ec_get_point("g", ctx.get(), 1));
    Point q(gcry_mpi_point_new(0));
    Mpi x(gcry_mpi_new(0));
    Mpi y(gcry_mpi_new(0));
    if (!g || !q || !x || !y) return std::unexpected("P-384 arithmetic is not available");
    gcry_mpi_ec_mul(q.get(), k.get(), g.get(), ctx.get());
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), q.get(), ctx.get()) != 0)
        return std::unexpected("the P-384 public point is at infinity");
    P384Uncompressed out{};
    out[0] = 0x04;
    if (!export_fixed(x.get(), std::span(out).subspan(1, 48)) ||
        !export_fixed(y.get(), std::span(out).subspan(49, 48)))
        return std::unexpected("the P-384 public point could not be exported");
    return out;
}

P384Compressed compress_p384_point(std::span<const std::uint8_t, kP384UncompressedSize> point) noexcept {
    P384Compressed out{};
    out[0] = static_cast<std::uint8_t>(0x02 | (point[96] & 1));
    std::copy(point.begin() + 1, point.begin() + 49, out.begin() + 1);
    return out;
}

std::optional<P384Uncompressed> decompress_p384_point(std::span<const std::uint8_t> compressed) {
    if (compressed.size() != kP384CompressedSize || (compressed[0] != 0x02 && compressed[0] != 0x03))
        return std::nullopt;
    Ctx ctx = curve();
    if (!ctx) return std::nullopt;
    Mpi p(gcry_mpi_ec_get_mpi("p", ctx.get(), 1));
    Mpi a(gcry_mpi_ec_get_mpi("a", ctx.get(), 1));
    Mpi b(gcry_mpi_ec_get_mpi("b", ctx.get(), 1));
    Mpi x = scan(compressed.subspan(1));
    Mpi rhs(gcry_mpi_new(0)), t(gcry_mpi_new(0)), y(gcry_mpi_new(0)), e(gcry_mpi_new(0));
    if (!p || !a || !b || !x || !rhs || !t || !y || !e) return std::nullopt;
    if (gcry_mpi_cmp(x.get(), p.get()) >= 0) return std::nullopt;
    // rhs = x^3 + a x + b mod p; p = 3 mod 4, so y = rhs^((p + 1) / 4) when rhs is a square.
    gcry_mpi_mulm(t.get(), x.get(), x.get(), p.get());
    gcry_mpi_mulm(rhs.get(), t.get(), x.get(), p.get());
    gcry_mpi_mulm(t.get(), a.get(), x.get(), p.get());
    gcry_mpi_addm(rhs.get(), rhs.get(), t.get(), p.get());
    gcry_mpi_addm(rhs.get(), rhs.get(), b.get(), p.get());
    gcry_mpi_add_ui(e.get(), p.get(), 1);
    gcry_mpi_rshift(e.get(), e.get(), 2);
    gcry_mpi_powm(y.get(), rhs.get(), e.get(), p.get());
    gcry_mpi_mulm(t.get(), y.get(), y.get(), p.get());
    if (gcry_mpi_cmp(t.get(), rhs.get()) != 0) return std::nullopt;
    const bool odd = gcry_mpi_test_bit(y.get(), 0) != 0;
    if (odd != (compressed[0] == 0x03)) {
        if (gcry_mpi_cmp_ui(y.get(), 0) == 0) return std::nullopt;
        gcry_mpi_sub(y.get(), p.get(), y.get());
    }
    P384Uncompressed out{};
    out[0] = 0x04;
    std::copy(compressed.begin() + 1, compressed.end(), out.begin() + 1);
    if (!export_fixed(y.get(), std::span(out).subspan(49, 48))) return std::nullopt;
    return out;
}

std::expected<P384Signature, std::string> p384_sign(std::span<const std::uint8_t, kP384ScalarSize> d,
                                                    std::span<const std::uint8_t> message) {
    Ctx ctx = curve();
    if (!ctx) return std::unexpected("P-384 arithmetic is not available");
    Mpi k = scan_secret(d);
    if (!k || !in_scalar_range(k.get(), ctx.get())) return std::unexpected("P-384 private scalar rejected");
    const std::vector<std::uint8_t> hash = kivora_base::sha384(message);

    gcry_sexp_t raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(private-key(ecc(curve \"NIST P-384\")(d %m)))", k.get()) != 0)
        return std::unexpected("P-384 private scalar rejected");
    Sexp key(raw);
    if (gcry_sexp_build(&raw, nullptr, "(data(flags rfc6979)(hash sha384 %b))", static_cast<int>(hash.size()),
                        hash.data()) != 0)
        return std::unexpected("P-384 signing failed");
    Sexp data(raw);
    if (gcry_pk_sign(&raw, data.get(), key.get()) != 0) return std::unexpected("P-384 signing failed");
    Sexp sig(raw);

    P384Signature out{};
    const char* names[] = {"r", "s"};
    for (std::size_t i = 0; i < 2; ++i) {
        Sexp token(gcry_sexp_find_token(sig.get(), names[i], 0));
        if (!token) return std::unexpected("P-384 signing failed");
        Mpi value(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
        if (!value || !in_scalar_range(value.get(), ctx.get()) ||
            !export_fixed(value.get(), std::span(out).subspan(i * 48, 48)))
            return std::unexpected("P-384 signing failed");
    }
    return out;
}

bool p384_verify(std::span<const std::uint8_t> compressed_public_key, std::span<const std::uint8_t> message,
                 std::span<const std::uint8_t> signature) {
    if (signature.size() != kP384RawSignatureSize) return false;
    const auto point = decompress_p384_point(compressed_public_key);
    Ctx ctx = curve();
    if (!point || !ctx) return false;
    Mpi r = scan(signature.first(48));
    Mpi s = scan(signature.subspan(48));
    if (!r || !s || !in_scalar_range(r.get(), ctx.get()) || !in_scalar_range(s.get(), ctx.get()))
        return false;
    const std::vector<std::uint8_t> hash = kivora_base::sha384(message);

    gcry_sexp_t raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(public-key(ecc(curve \"NIST P-384\")(q %b)))",
                        static_cast<int>(point->size()), point->data()) != 0)
        return false;
    Sexp key(raw);
    if (gcry_sexp_build(&raw, nullptr, "(sig-val(ecdsa(r %m)(s %m)))", r.get(), s.get()) != 0) return false;
    Sexp sig(raw);
    if (gcry_sexp_build(&raw, nullptr, "(data(flags raw)(value %b))", static_cast<int>(hash.size()),
                        hash.data()) != 0)
        return false;
    Sexp data(raw);
    return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

} // namespace kivora_seal
