// The encryption of secrets in transit between a client and the desktop's Secret Service, for
// the protocol's "dh-ietf1024-sha256-aes128-cbc-pkcs7" sessions: the two ends agree on a key by
// Diffie-Hellman over the 1024-bit IKE group 2, stretch it with HKDF-SHA256, and every secret
// then travels AES-128-CBC encrypted with PKCS#7 padding and a fresh IV.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

/// Bytes wiped when they are dropped.
class WipedBytes {
  public:
    WipedBytes() = default;
    explicit WipedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
    WipedBytes& operator=(WipedBytes&& other) noexcept;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { wipe(); }

    std::string_view view() const { return bytes_; }

  private:
    void wipe();
    std::string bytes_;
};

/// The client's half of the key agreement: a random private exponent and the public value
/// sent to the service (big-endian, no leading zeros).
struct KeyOffer {
    WipedBytes private_exponent;
    std::string public_key;
};

/// A fresh offer; fails only when the system has no random bytes to give.
Result<KeyOffer> make_key_offer();

/// The session's AES key from our offer and the service's public value; fails when that value
/// is not a valid public key of the group.
Result<WipedBytes> agree_session_key(const KeyOffer& offer, std::string_view peer_public_key);

/// HKDF-SHA256 (RFC 5869) with no salt and no info: `length` bytes (at most 255 * 32).
WipedBytes hkdf_sha256(std::string_view input_key, size_t length);

/// A secret as it travels: the IV (the protocol's "parameters") and the ciphertext.
struct SealedSecret {
    std::string iv;
    std::string ciphertext;
};

/// Encrypts `secret` under the 16-byte session key with a fresh random IV.
Result<SealedSecret> seal_secret(std::string_view key, std::string_view secret);

/// The secret inside; fails on a wrong IV size, a ciphertext that is not whole blocks, or
/// padding that does not check out.
Result<std::string> open_secret(std::string_view key, std::string_view iv,
                                std::string_view ciphertext);

}  // namespace quorvel
