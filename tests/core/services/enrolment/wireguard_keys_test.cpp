#include "core/services/enrolment/wireguard_keys.h"

#include <QByteArray>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace qm {
namespace {

QString b64(const char* hex) { return QString::fromLatin1(QByteArray::fromHex(hex).toBase64()); }

TEST(WireGuardKeys, Rfc7748BasePointVector) {
    // RFC 7748 section 6.1: Alice's and Bob's keys.
    EXPECT_EQ(WireGuardUtil::generatePublicKey(b64("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")),
              b64("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(WireGuardUtil::generatePublicKey(b64("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")),
              b64("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
}

TEST(WireGuardKeys, PrivateKeysAreClampedAndFresh) {
    QSet<QString> seen;
    for (int i = 0; i < 32; ++i) {
        const WireGuardKeyPair pair = WireGuardUtil::generateKeyPair();
        ASSERT_EQ(pair.privateKey.size(), 44);
        ASSERT_EQ(pair.publicKey.size(), 44);
        const QByteArray raw = QByteArray::fromBase64(pair.privateKey.toLatin1());
        ASSERT_EQ(raw.size(), 32);
        EXPECT_EQ(static_cast<unsigned char>(raw[0]) & 7, 0);
        EXPECT_EQ(static_cast<unsigned char>(raw[31]) & 0xC0, 0x40);
        seen.insert(pair.privateKey);
    }
    EXPECT_EQ(seen.size(), 32);
}

TEST(WireGuardKeys, RejectsTextThatIsNotAKey) {
    EXPECT_TRUE(WireGuardUtil::generatePublicKey(QStringLiteral("not base64!")).isEmpty());
    EXPECT_TRUE(WireGuardUtil::generatePublicKey(b64("0102")).isEmpty());
}

TEST(WireGuardKeys, PublicKeyMatchesTheWireGuardTools) {
    const QString wg = QStandardPaths::findExecutable(QStringLiteral("wg"));
    ASSERT_FALSE(wg.isEmpty()) << "wireguard-tools (wg) is not installed";
    for (int i = 0; i < 3; ++i) {
        const WireGuardKeyPair pair = WireGuardUtil::generateKeyPair();
        QProcess p;
        p.start(wg, {QStringLiteral("pubkey")});
        ASSERT_TRUE(p.waitForStarted());
        p.write(pair.privateKey.toLatin1() + '\n');
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(10'000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).trimmed(), pair.publicKey);
    }
}

} // namespace
} // namespace qm
