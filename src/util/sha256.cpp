#include "util/sha256.h"

// The low-level digest functions skip OpenSSL's provider set-up, which would cost about a
// millisecond: a noticeable share of a command that otherwise does little.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace zelk::util {

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX sha;
    SHA256_Init(&sha);
    SHA256_Update(&sha, data.data(), data.size());
    SHA256_Final(digest, &sha);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace zelk::util
