#pragma once

#include <QString>

namespace qm {

// A router tunnel's X25519 key pair, each key 32 bytes in standard Base64 (44 characters).
struct WireGuardKeyPair {
    QString privateKey;
    QString publicKey;
};

// WireGuard keys as the standard tools make them (Curve25519, RFC 7748).
class WireGuardUtil {
public:
    // 32 bytes from the system's secure random source, clamped, in Base64.
    static QString generatePrivateKey();
    // The public key of a Base64 private key (clamped first); empty for a text
    // that is not 32 bytes of Base64.
    static QString generatePublicKey(const QString& privateKey);
    static WireGuardKeyPair generateKeyPair();
};

} // namespace qm
