/*
 * Seals and opens bytes with AES-256-GCM through one of two engines the caller names, libsodium or
 * OpenSSL's libcrypto. seal() and open() check the sizes first, then pass the work to that
 * engine's function; in both engines the result is the ciphertext followed by its tag. The nonce
 * is not part of the result, so the caller has to keep it for opening. Sealed bytes that do not
 * verify give nullopt, while wrong sizes or an unusable engine throw. The libcrypto functions are
 * called through a table filled once per process.
 */
#include "platform/cloud/embedded/aes_gcm.h"

#include "core/utils/system_library.h"
#include "platform/cloud/cloud_types.h"

#include <QString>
#include <QtGlobal>

#include <openssl/evp.h>
#include <sodium.h>

// Every libcrypto function the sealing calls.
#define QM_CRYPTO_FUNCTIONS(X)                                                                                         \
    X(EVP_CIPHER_CTX_ctrl)                                                                                             \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_DecryptFinal_ex)                                                                                             \
    X(EVP_DecryptInit_ex)                                                                                              \
    X(EVP_DecryptUpdate)                                                                                               \
    X(EVP_EncryptFinal_ex)                                                                                             \
    X(EVP_EncryptInit_ex)                                                                                              \
    X(EVP_EncryptUpdate)                                                                                               \
    X(EVP_aes_256_gcm)

namespace qm::cloud::aes_gcm {

namespace aes_gcm_detail {
namespace {

// The field types come from OpenSSL's own declarations, so a function added to the list above gets
// its pointer here and is filled in by openCrypto() with no other edit.
struct CryptoLibrary {
#define QM_CRYPTO_FIELD(name) decltype(&::name) name = nullptr;
    QM_CRYPTO_FUNCTIONS(QM_CRYPTO_FIELD)
#undef QM_CRYPTO_FIELD
};

// The pointers may be used only while `failure` is empty; otherwise some of them can still be
// null.
struct OpenedCrypto {
    CryptoLibrary functions;
    QString failure;
};

#ifdef Q_OS_WIN
// Linked on Windows.
OpenedCrypto openCrypto() {
    OpenedCrypto out;
#define QM_CRYPTO_LINKED(name) out.functions.name = &::name;
    QM_CRYPTO_FUNCTIONS(QM_CRYPTO_LINKED)
#undef QM_CRYPTO_LINKED
    return out;
}
#else
OpenedCrypto openCrypto() {
    OpenedCrypto out;
    // Never closed: the store may seal until the process ends.
    SystemLibrary library(QM_LIBCRYPTO_SONAME, QStringLiteral("AES-256-GCM is not available"));
// The return leaves openCrypto() itself at the first name that does not resolve, so the names
// after it stay null.
#define QM_CRYPTO_RESOLVE(name)                                                                                        \
    if (!library.resolve(out.functions.name, #name)) {                                                                 \
        out.failure = library.failure();                                                                               \
        return out;                                                                                                    \
    }
    QM_CRYPTO_FUNCTIONS(QM_CRYPTO_RESOLVE)
#undef QM_CRYPTO_RESOLVE
    return out;
}
#endif

// Opened on the first call, from any thread.
const OpenedCrypto& crypto() {
    // A failure is kept like a success: the library is not tried again until the process restarts.
    static const OpenedCrypto opened = openCrypto();
    return opened;
}

// Throws the kept failure before a null pointer could be called; available() reads crypto()
// directly to ask without throwing.
const CryptoLibrary& cryptoLib() {
    const auto& opened = crypto();
    if (!opened.failure.isEmpty()) throw documentError(codes::kFailedPrecondition, opened.failure);
    return opened.functions;
}

bool sodiumHasAesGcm() {
    // sodium_init() gives 1 when it has already run, hence >= 0. It has to come first, as it
    // detects the CPU features the second call reports.
    static const bool has = sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() == 1;
    return has;
}

// Both libraries take the key and nonce as bare pointers and would read past a shorter array.
void checkSizes(Engine engine, const QByteArray& key, const QByteArray& nonce) {
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes)
        throw documentError(codes::kInternal, QStringLiteral("AES-256-GCM takes a 32-byte key and a 12-byte nonce"));
    if (engine == Engine::Sodium && !sodiumHasAesGcm())
        throw documentError(codes::kFailedPrecondition, QStringLiteral("This CPU has no AES-NI for libsodium"));
}

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
// The non-const data() detaches a shared array, so a library writes only into this one's bytes.
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

QByteArray cryptoSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain) {
    const auto& c = cryptoLib();
    // GCM ciphertext is as long as its plaintext: with a 16-byte tag, 20 bytes seal to 36.
    QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
    EVP_CIPHER_CTX* ctx = c.EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    // Each step runs only if those before it succeeded, so a null context is never used and the
    // free below is always reached. No nonce length is set because 12 bytes is OpenSSL's default
    // for GCM.
    bool ok = ctx && c.EVP_EncryptInit_ex(ctx, c.EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1;
    ok = ok && c.EVP_EncryptUpdate(ctx, bytes(out), &len, bytes(plain), static_cast<int>(plain.size())) == 1;
    total = len;
    // Adds no bytes in GCM, but the tag can be read only after it.
    ok = ok && c.EVP_EncryptFinal_ex(ctx, bytes(out) + total, &len) == 1;
    total += len;
    ok = ok && c.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + total) == 1;
    c.EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw documentError(codes::kInternal, QStringLiteral("Sealing a secret failed"));
    out.resize(total + kTagBytes);
    return out;
}

std::optional<QByteArray> cryptoOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed) {
    const auto& c = cryptoLib();
    // Input of exactly the tag's length goes on: it is a sealed empty plaintext.
    if (sealed.size() < kTagBytes) return std::nullopt;
    const QByteArray tag = sealed.right(kTagBytes);
    const QByteArray ct = sealed.left(sealed.size() - kTagBytes);
    QByteArray out(ct.size() + 16, Qt::Uninitialized);
    EVP_CIPHER_CTX* ctx = c.EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    bool ok = ctx && c.EVP_DecryptInit_ex(ctx, c.EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1;
    ok = ok && c.EVP_DecryptUpdate(ctx, bytes(out), &len, bytes(ct), static_cast<int>(ct.size())) == 1;
    total = len;
    // The tag has to be set before the final step, which compares it. The cast only satisfies the
    // signature; the bytes are read, not changed.
    ok = ok && c.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<char*>(tag.constData())) == 1;
    ok = ok && c.EVP_DecryptFinal_ex(ctx, bytes(out) + total, &len) == 1;
    c.EVP_CIPHER_CTX_free(ctx);
    // Until the final step succeeds the decrypted bytes are unverified, so they are dropped. A
    // wrong key, altered bytes and a failed libcrypto call all look the same to the caller.
    if (!ok) return std::nullopt;
    out.resize(total + len);
    return out;
}

QByteArray sodiumSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain) {
    QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
    unsigned long long len = 0;
    // libsodium appends the tag itself and counts it in `len`. No additional data is bound in, so
    // opening must pass none either.
    if (crypto_aead_aes256gcm_encrypt(bytes(out), &len, bytes(plain), static_cast<unsigned long long>(plain.size()),
                                      nullptr, 0, nullptr, bytes(nonce), bytes(key)) != 0)
        throw documentError(codes::kInternal, QStringLiteral("Sealing a secret failed"));
    out.resize(static_cast<qsizetype>(len));
    return out;
}

std::optional<QByteArray> sodiumOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed) {
    if (sealed.size() < kTagBytes) return std::nullopt;
    QByteArray out(sealed.size() - kTagBytes, Qt::Uninitialized);
    unsigned long long len = 0;
    // The unused secret nonce comes before the input here but after the additional data when
    // sealing, so the null arguments sit in different places.
    if (crypto_aead_aes256gcm_decrypt(bytes(out), &len, nullptr, bytes(sealed),
                                      static_cast<unsigned long long>(sealed.size()), nullptr, 0, bytes(nonce),
                                      bytes(key)) != 0)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(len));
    return out;
}

} // namespace
} // namespace aes_gcm_detail

using namespace aes_gcm_detail;

// Crypto is the fallback without a check that libcrypto loaded; available() answers that.
Engine preferred() { return sodiumHasAesGcm() ? Engine::Sodium : Engine::Crypto; }

// Asking about Crypto for the first time opens the library.
bool available(Engine engine) { return engine == Engine::Sodium ? sodiumHasAesGcm() : crypto().failure.isEmpty(); }

// A nonce must not be used twice with one key, or GCM loses its protection; nothing here checks
// that.
QByteArray seal(Engine engine, const QByteArray& key, const QByteArray& nonce, const QByteArray& plain) {
    checkSizes(engine, key, nonce);
    return engine == Engine::Sodium ? sodiumSeal(key, nonce, plain) : cryptoSeal(key, nonce, plain);
}

std::optional<QByteArray> open(Engine engine, const QByteArray& key, const QByteArray& nonce,
                               const QByteArray& sealed) {
    checkSizes(engine, key, nonce);
    return engine == Engine::Sodium ? sodiumOpen(key, nonce, sealed) : cryptoOpen(key, nonce, sealed);
}

} // namespace qm::cloud::aes_gcm
