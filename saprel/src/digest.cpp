// SHA-256 as text.
#include "saprel/digest.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"

namespace saprel {

std::string sha256_hex(ByteView bytes) {
    return kivora_base::hex_lower(kivora_base::sha256(bytes));
}

} // namespace saprel
