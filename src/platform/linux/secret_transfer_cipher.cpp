#include "platform/linux/secret_transfer_cipher.h"

#include <gcrypt.h>
#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace quorvel {
namespace {

// RFC 2409, section 6.2: the Second Oakley Group, generator 2.
constexpr const char* GROUP_PRIME =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr size_t GROUP_BYTES = 128;
constexpr size_t AES_KEY_BYTES = 16;
constexpr size_t AES_BLOCK = 16;
constexpr size_t SHA256_BYTES = 32;

// libgcrypt must be set up once per process before use; a library loaded beside us (libsecret,
// in the tests) may have done it already.
void init_gcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
        gcry_check_version(nullptr);
        // Nothing here asks for secure memory; without this, libgcrypt warns about it.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

struct MpiRelease {
    void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;

struct MdClose {
    void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
struct CipherClose {
    void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};

Mpi mpi_from_bytes(std::string_view bytes) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0)
        return nullptr;
    return Mpi(m);
}

Mpi group_prime() {
    gcry_mpi_t m = nullptr;
    gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, GROUP_PRIME, 0, nullptr);
    return Mpi(m);
}

// The value as big-endian bytes, padded with leading zeros to `width` when it is given.
std::string mpi_bytes(gcry_mpi_t m, size_t width = 0) {
    size_t length = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, m);
    const size_t size = std::max(width, length);
    std::string out(size, '\0');
    gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data()) + size - length,
                   length, nullptr, m);
    return out;
}

bool fill_random(std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    gcry_md_hd_t raw = nullptr;
    gcry_md_open(&raw, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
    std::unique_ptr<gcry_md_handle, MdClose> md(raw);
    gcry_md_setkey(raw, key.data(), key.size());
    gcry_md_write(raw, data.data(), data.size());
    return std::string(reinterpret_cast<const char*>(gcry_md_read(raw, GCRY_MD_SHA256)),
                       SHA256_BYTES);
}

// One AES-128-CBC pass over whole blocks, in place.
bool aes_cbc(std::string_view key, std::string_view iv, std::string& data, bool encrypt) {
    gcry_cipher_hd_t raw = nullptr;
    if (gcry_cipher_open(&raw, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0) != 0) return false;
    std::unique_ptr<gcry_cipher_handle, CipherClose> cipher(raw);
    if (gcry_cipher_setkey(raw, key.data(), key.size()) != 0 ||
        gcry_cipher_setiv(raw, iv.data(), iv.size()) != 0)
        return false;
    const gcry_error_t error = encrypt
                                   ? gcry_cipher_encrypt(raw, data.data(), data.size(), nullptr, 0)
                                   : gcry_cipher_decrypt(raw, data.data(), data.size(), nullptr, 0);
    return error == 0;
}

}  // namespace

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
    return *this;
}

void WipedBytes::wipe() {
    explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

Result<KeyOffer> make_key_offer() {
    init_gcrypt();
    std::string exponent(GROUP_BYTES, '\0');
    if (!fill_random(exponent)) return fail("no random bytes for the key agreement");
    exponent[0] = static_cast<char>(static_cast<unsigned char>(exponent[0]) & 0x7F);  // below p
    exponent[GROUP_BYTES - 1] = static_cast<char>(exponent[GROUP_BYTES - 1] | 0x02);  // above 1
    KeyOffer offer{WipedBytes(std::move(exponent)), {}};
    const Mpi x = mpi_from_bytes(offer.private_exponent.view());
    const Mpi p = group_prime();
    Mpi g(gcry_mpi_set_ui(nullptr, 2));
    Mpi y(gcry_mpi_new(0));
    gcry_mpi_powm(y.get(), g.get(), x.get(), p.get());
    offer.public_key = mpi_bytes(y.get());
    return offer;
}

Result<WipedBytes> agree_session_key(const KeyOffer& offer, std::string_view peer_public_key) {
    init_gcrypt();
    const Mpi peer = mpi_from_bytes(peer_public_key);
    const Mpi p = group_prime();
    Mpi p_minus_1(gcry_mpi_new(0));
    gcry_mpi_sub_ui(p_minus_1.get(), p.get(), 1);
    // 0, 1 and p - 1 would give a key anyone can guess; larger values are not of the group.
    if (!peer || gcry_mpi_cmp_ui(peer.get(), 1) <= 0 ||
        gcry_mpi_cmp(peer.get(), p_minus_1.get()) >= 0)
        return fail("the secret service's public key is not valid");
    const Mpi x = mpi_from_bytes(offer.private_exponent.view());
    Mpi shared(gcry_mpi_new(0));
    gcry_mpi_powm(shared.get(), peer.get(), x.get(), p.get());
    const WipedBytes secret(mpi_bytes(shared.get(), GROUP_BYTES));
    return hkdf_sha256(secret.view(), AES_KEY_BYTES);
}

WipedBytes hkdf_sha256(std::string_view input_key, size_t length) {
    init_gcrypt();
    const WipedBytes pseudo_random_key(hmac_sha256(std::string(SHA256_BYTES, '\0'), input_key));
    std::string out;
    std::string block;
    for (unsigned char counter = 1; out.size() < length; ++counter) {
        block = hmac_sha256(pseudo_random_key.view(), block + static_cast<char>(counter));
        out += block;
    }
    explicit_bzero(block.data(), block.size());
    out.resize(length);
    return WipedBytes(std::move(out));
}

Result<SealedSecret> seal_secret(std::string_view key, std::string_view secret) {
    init_gcrypt();
    SealedSecret sealed{std::string(AES_BLOCK, '\0'), std::string(secret)};
    if (!fill_random(sealed.iv)) return fail("no random bytes for the IV");
    const size_t pad = AES_BLOCK - secret.size() % AES_BLOCK;
    sealed.ciphertext.append(pad, static_cast<char>(pad));
    if (!aes_cbc(key, sealed.iv, sealed.ciphertext, true))
        return fail("the secret could not be encrypted");
    return sealed;
}

Result<std::string> open_secret(std::string_view key, std::string_view iv,
                                std::string_view ciphertext) {
    init_gcrypt();
    if (iv.size() != AES_BLOCK || ciphertext.empty() || ciphertext.size() % AES_BLOCK != 0)
        return fail("the secret came in a form that cannot be decrypted");
    std::string plain(ciphertext);
    if (!aes_cbc(key, iv, plain, false)) return fail("the secret could not be decrypted");
    const auto pad = static_cast<unsigned char>(plain.back());
    bool padded = pad >= 1 && pad <= AES_BLOCK;
    for (size_t i = 0; padded && i < pad; ++i)
        padded = static_cast<unsigned char>(plain[plain.size() - 1 - i]) == pad;
    if (!padded) {
        explicit_bzero(plain.data(), plain.size());
        return fail("the secret could not be decrypted");
    }
    std::string secret = plain.substr(0, plain.size() - pad);
    explicit_bzero(plain.data(), plain.size());
    return secret;
}

}  // namespace quorvel
