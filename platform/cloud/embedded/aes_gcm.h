#pragma once

// AES-256-GCM as the store key seals with it: a 32-byte key, a 12-byte nonce and
// the 16-byte tag after the ciphertext. libsodium's where the CPU has AES-NI;
// otherwise OpenSSL's libcrypto, opened by its soname on first use instead of
// linked, so the program starts without it.

#include <QByteArray>

#include <optional>

namespace qm::cloud::aes_gcm {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

enum class Engine { Sodium, Crypto };

// libsodium where this CPU runs its AES-256-GCM, else libcrypto.
Engine preferred();
// Sodium: this CPU has AES-NI; Crypto: libcrypto and its functions can be had.
bool available(Engine engine);

// The ciphertext and its tag; throws CloudException when the engine cannot be
// had or the key or nonce is not of its size.
QByteArray seal(Engine engine, const QByteArray& key, const QByteArray& nonce, const QByteArray& plain);
// None when the tag does not match; throws as seal() does.
std::optional<QByteArray> open(Engine engine, const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed);

} // namespace qm::cloud::aes_gcm
