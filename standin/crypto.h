// Random ids and tokens, token hashes, and the sealing of secrets kept at rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// The kind's prefix and 20 random characters from [A-Za-z0-9].
std::string newID(std::string_view prefix);
// The kind's prefix, 8 characters of the time in milliseconds and 12 random characters: ids
// made later sort after earlier ones (to the millisecond). Rows that are only ever appended
// take these, so that each new row lands at the end of the id's index instead of on a random
// page of it, and a batch of them writes a few pages instead of one per row.
std::string newOrderedID(std::string_view prefix);
// A bearer token: the prefix and 43 random characters from [A-Za-z0-9].
std::string newToken(std::string_view prefix);
std::string sha256Hex(std::string_view data);
// Standard base64 with padding; decoding refuses anything else (white space included).
std::string base64Encode(std::string_view data);
std::optional<std::string> base64Decode(std::string_view text);

// AES-256-GCM with a key kept in a private file of the state directory. A sealed value is
// "v1:" followed by the hex of nonce, ciphertext and tag.
class Sealer {
public:
    // Reads the key file, or creates it (mode 0600) with a new random key, synced to disk when
    // `durable`.
    explicit Sealer(const std::string& keyPath, bool durable = true);
    std::string seal(std::string_view plaintext) const;
    // Throws on a value that was not sealed with this key.
    std::string open(std::string_view sealed) const;

private:
    unsigned char key_[32];
};

}  // namespace standin
