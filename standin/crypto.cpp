/*
 * Makes random ids and tokens, hashes text and seals values, with OpenSSL supplying the randomness
 * and the algorithms. Secrets draw fresh generator output for each call, while ids share a
 * per-thread block. A Sealer loads or creates its key once, in the constructor; seal then turns
 * plaintext into a printable string and open reverses it with the same key. Failures of the
 * generator, of hashing and of encryption are thrown as std::runtime_error, whereas base64Decode
 * returns an empty optional for text it refuses.
 */
#include "crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace standin {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomText(size_t n) {
    std::string out;
    out.reserve(n);
    unsigned char buf[64];
    while (out.size() < n) {
        if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("random generator failed");
        for (unsigned char b : buf) {
            // 62 * 4 = 248: rejecting the top values keeps every character equally likely.
            if (b >= 248) continue;
            out += kAlphabet[b % 62];
            if (out.size() == n) break;
        }
    }
    return out;
}

// Ids (not secrets) draw from a per-thread block of the generator's output: a proxied request
// takes several ids, and one generator call per id cost more than the rest of making them.
std::string randomIDText(size_t n) {
    thread_local unsigned char block[4096];
    // Starting at the full size makes a thread's first call fill the block. The counter returns to
    // 0 only after RAND_bytes succeeds, so a failed fill is tried again by the next call.
    thread_local size_t used = sizeof block;
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        if (used == sizeof block) {
            if (RAND_bytes(block, sizeof block) != 1) throw std::runtime_error("random generator failed");
            used = 0;
        }
        const unsigned char b = block[used++];
        if (b >= 248) continue;  // as above: every character equally likely
        out += kAlphabet[b % 62];
    }
    return out;
}

std::string hex(const unsigned char* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string unhex(std::string_view s) {
    // Accepts just what hex() writes: an even number of digits, lower case only. "1f" gives 1 * 16
    // + 15 = 31.
    if (s.size() % 2 != 0) throw std::runtime_error("sealed value is malformed");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::runtime_error("sealed value is malformed");
    };
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) out += static_cast<char>(nibble(s[i]) * 16 + nibble(s[i + 1]));
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Fetched once: looking an algorithm up by name on every use costs more than hashing a token.
const EVP_MD* sha256() {
    // The static is initialised once even with several threads and keeps its handle for the life
    // of the process.
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return md ? md : EVP_sha256();
}

const EVP_CIPHER* aes256gcm() {
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher ? cipher : EVP_aes_256_gcm();
}

}  // namespace

std::string newID(std::string_view prefix) { return std::string(prefix) + randomIDText(20); }

std::string newOrderedID(std::string_view prefix) {
    // Digits in ASCII order, so that the text sorts as the number does.
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    char stamp[8];
    // Fills from the right, least significant digit first: 125 ms gives 125 % 62 = 1, then 2, so
    // "00000021". The fixed width with leading zeros makes text order follow number order; 62^8
    // milliseconds is about 6,900 years, so eight digits are enough.
    for (int i = 7; i >= 0; --i) {
        stamp[i] = digits[ms % 62];
        ms /= 62;
    }
    return std::string(prefix) + std::string(stamp, sizeof stamp) + randomIDText(12);
}

// A token is a secret, hence randomText and not the shared id block. 62^43 is slightly more than
// 2^256, so the random part carries about 256 bits.
std::string newToken(std::string_view prefix) { return std::string(prefix) + randomText(43); }

std::string base64Encode(std::string_view data) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating
    // NUL: 4 bytes need 4 * 2 + 1 = 9, of which the resize keeps 8.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Allows '=' only as the last character or as the last two together, so "QQ==" passes and
        // "Q=Q=" does not. EVP_DecodeBlock trims white space by itself, so that too must be
        // refused here.
        const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
        if (!std::isalnum(c) && c != '+' && c != '/' && !padding) return std::nullopt;
    }
    std::string out(3 * text.size() / 4 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t size = static_cast<size_t>(n);
    // For "QQ==" n is 3, and the two '=' bring the size down to the single byte "A".
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 failed");
    return hex(digest, len);
}

Sealer::Sealer(const std::string& keyPath, bool durable) {
    // An existing key must be reused, or values sealed with it earlier would no longer open.
    int fd = ::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, key_, sizeof key_);
        ::close(fd);
        if (n != static_cast<ssize_t>(sizeof key_)) throw std::runtime_error("key file " + keyPath + " is damaged");
        return;
    }
    if (RAND_bytes(key_, sizeof key_) != 1) throw std::runtime_error("random generator failed");
    // O_EXCL makes creation fail if the file exists, so a key that could not be opened above, or
    // one another process has just created, is not overwritten.
    fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("create key file " + keyPath + ": " + std::strerror(errno));
    const bool ok =
        ::write(fd, key_, sizeof key_) == static_cast<ssize_t>(sizeof key_) && (!durable || ::fsync(fd) == 0);
    ::close(fd);
    if (!ok) throw std::runtime_error("write key file " + keyPath);
}

std::string Sealer::seal(std::string_view plaintext) const {
    unsigned char nonce[12];
    // GCM must not repeat a nonce under one key, so each call draws a new one; sealing the same
    // text twice gives different strings.
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw std::runtime_error("random generator failed");
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(plaintext.size() + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes256gcm(), nullptr, key_, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1)
        throw std::runtime_error("encryption failed");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1) throw std::runtime_error("encryption failed");
    total += len;
    unsigned char tag[16];
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) != 1)
        throw std::runtime_error("encryption failed");
    return "v1:" + hex(nonce, sizeof nonce) + hex(o, static_cast<size_t>(total)) + hex(tag, sizeof tag);
}

std::string Sealer::open(std::string_view sealed) const {
    if (!sealed.starts_with("v1:")) throw std::runtime_error("sealed value is malformed");
    const std::string raw = unhex(sealed.substr(3));
    // 28 is the 12-byte nonce plus the 16-byte tag, so exactly 28 is a sealed empty string. With 5
    // bytes of ciphertext raw holds 33: nonce at 0, ciphertext at 12, tag at 17.
    if (raw.size() < 28) throw std::runtime_error("sealed value is malformed");
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t n = raw.size() - 28;
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(n, '\0');
    int len = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    unsigned char tag[16];
    std::memcpy(tag, p + 12 + n, 16);
    // The tag has to be set before EVP_DecryptFinal_ex, which compares it. EVP_DecryptUpdate has
    // already written unverified plaintext to out by then, so out must not be returned unless the
    // final call succeeds.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes256gcm(), nullptr, key_, p) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &len, p + 12, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + len, &len) != 1)
        throw std::runtime_error("sealed value does not open with this key");
    return out;
}

}  // namespace standin
