/*
 * Makes Curve25519 key pairs in Base64 with libsodium. A random scalar is clamped and encoded as
 * the private key. The public key is derived by decoding that text again, so a key made elsewhere
 * takes the same path.
 */
#include "core/services/enrolment/wireguard_keys.h"

#include <QByteArray>

#include <sodium.h>

#include <stdexcept>

namespace qm::wireguard_keys_detail {
namespace {

// The static runs sodium_init once; a failed start is remembered, so each later call throws too.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not start");
}

// Clears the low three bits and the top bit and sets bit 254, so a last byte of 0xFF becomes 0x7F.
// Clamping twice changes nothing.
void clamp(unsigned char* key) {
    key[0] &= 248;
    key[31] &= 127;
    key[31] |= 64;
}

} // namespace
} // namespace qm::wireguard_keys_detail

namespace qm {

QString WireGuardUtil::generatePrivateKey() {
    using namespace wireguard_keys_detail;
    ensureSodium();
    QByteArray key(crypto_scalarmult_SCALARBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    clamp(reinterpret_cast<unsigned char*>(key.data()));
    const QString out = QString::fromLatin1(key.toBase64());
    sodium_memzero(key.data(), static_cast<size_t>(key.size()));
    return out;
}

QString WireGuardUtil::generatePublicKey(const QString& privateKey) {
    using namespace wireguard_keys_detail;
    ensureSodium();
    // Without the abort flag Qt skips invalid characters, and a mistyped key could decode to other
    // bytes.
    auto decoded =
        QByteArray::fromBase64Encoding(privateKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_scalarmult_SCALARBYTES) return {};
    QByteArray scalar = std::move(decoded.decoded);
    clamp(reinterpret_cast<unsigned char*>(scalar.data()));
    QByteArray pub(crypto_scalarmult_BYTES, '\0');
    const int rc = crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pub.data()),
                                          reinterpret_cast<const unsigned char*>(scalar.constData()));
    // Wiped before the result is checked, so the failure path clears the scalar too.
    sodium_memzero(scalar.data(), static_cast<size_t>(scalar.size()));
    if (rc != 0) return {};
    return QString::fromLatin1(pub.toBase64());
}

WireGuardKeyPair WireGuardUtil::generateKeyPair() {
    WireGuardKeyPair pair;
    pair.privateKey = generatePrivateKey();
    pair.publicKey = generatePublicKey(pair.privateKey);
    return pair;
}

} // namespace qm
