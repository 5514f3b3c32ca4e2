// The encryption of secrets between the store and the Secret Service, checked on its own; the
// keyring tests check it against the real service.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/secret_transfer_cipher.h"

namespace quorvel {
namespace {

// Reads the text two hex digits at a time with base-16 stoi, so "0b0c" gives the bytes 0x0b and
// 0x0c. The loop needs both digits, so a trailing odd digit is dropped, and a non-hex pair makes
// stoi throw.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Takes 22 bytes of 0x0b as input keying material and asks for 42 bytes of output. The expected
// value is written as two joined hex literals.
TEST(SecretTransferCipher, HkdfGivesTheRfcVector) {
    // RFC 5869, test case 3: no salt, no info.
    const WipedBytes okm = hkdf_sha256(std::string(22, '\x0b'), 42);
    EXPECT_EQ(okm.view(), from_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d"
                                   "2d9d201395faa4b61a96c8"));
}

// Makes three independent offers. Each side combines its own offer with the other's public key,
// and both must get the same 16-byte key. A third offer combined with our public key must give a
// different key.
TEST(SecretTransferCipher, BothEndsAgreeOnTheKeyAndOnlyThey) {
    auto ours = make_key_offer();
    auto theirs = make_key_offer();
    auto stranger = make_key_offer();
    ASSERT_TRUE(ours && theirs && stranger);
    EXPECT_LE(ours->public_key.size(), 128u);
    auto key = agree_session_key(*ours, theirs->public_key);
    auto their_key = agree_session_key(*theirs, ours->public_key);
    auto other_key = agree_session_key(*stranger, ours->public_key);
    ASSERT_TRUE(key && their_key && other_key);
    EXPECT_EQ(key->view().size(), 16u);
    EXPECT_EQ(key->view(), their_key->view());
    EXPECT_NE(key->view(), other_key->view());

    // Each candidate below must be refused with the same message: empty, the single byte 1, five
    // zero bytes, the value named p_minus_1, p, and 200 bytes of 0xFF, which is longer than the
    // 128-byte limit checked above.
    const std::string p_minus_1 = from_hex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
        "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
        "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFE");
    std::string p = p_minus_1;
    // p is p_minus_1 with its last byte raised from 0xFE to 0xFF.
    p.back() = '\xFF';
    for (const std::string& bad : {std::string(), std::string("\x01"), std::string(5, '\0'),
                                   p_minus_1, p, std::string(200, '\xFF')}) {
        auto refused = agree_session_key(*ours, bad);
        // The size in the failure message tells which candidate was accepted.
        ASSERT_FALSE(refused) << bad.size();
        EXPECT_EQ(refused.error(), "the secret service's public key is not valid");
    }
}

// Uses a fixed 16-byte key, the same length agree_session_key produces. Secrets are chosen around
// the 16-byte block size.
TEST(SecretTransferCipher, SealedSecretsOpenWithTheKeyAndNothingElse) {
    const std::string key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    for (const std::string& secret :
         {std::string(), std::string("k"), std::string(15, 'a'), std::string(16, 'b'),
          std::string(17, 'c'), "qv-" + std::string(161, 'k'), std::string("\0\xFF\xFE", 3)}) {
        auto sealed = seal_secret(key, secret);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->iv.size(), 16u);
        // Padding always adds at least one byte and rounds up to a whole block. Empty gives 16, 15
        // gives 16, 16 gives 32, 17 gives 32, and the 164-byte "qv-" secret gives (10 + 1) * 16 =
        // 176.
        EXPECT_EQ(sealed->ciphertext.size(), (secret.size() / 16 + 1) * 16) << secret.size();
        if (secret.size() >= 3) {  // a shorter one may turn up among random bytes by chance
            EXPECT_EQ(sealed->ciphertext.find(secret), std::string::npos);
        }
        auto opened = open_secret(key, sealed->iv, sealed->ciphertext);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, secret);
    }
    // Sealing the same text twice must give a different iv and ciphertext each time, so equal
    // secrets cannot be recognised in transit.
    auto a = seal_secret(key, "same");
    auto b = seal_secret(key, "same");
    EXPECT_NE(a->iv, b->iv);
    EXPECT_NE(a->ciphertext, b->ciphertext);

    // A wrong key gives garbage (or, rarely, padding that happens to check out), never the secret.
    std::string wrong_key = key;
    // Flips only the lowest bit of the first key byte.
    wrong_key[0] ^= 1;
    auto garbled = open_secret(wrong_key, a->iv, a->ciphertext);
    // Passes when opening fails and also when it returns any text other than the secret.
    EXPECT_FALSE(garbled && *garbled == "same");

    // 15 bytes is short of one whole block.
    std::string cut = a->ciphertext.substr(0, 15);
    const struct {
        std::string_view key, iv, ciphertext;
    } refused[] = {{key, a->iv.substr(0, 8), a->ciphertext}, {key, a->iv, cut}, {key, a->iv, ""}};
    for (const auto& c : refused) {
        auto opened = open_secret(c.key, c.iv, c.ciphertext);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "the secret came in a form that cannot be decrypted");
    }
}

}  // namespace
}  // namespace quorvel
