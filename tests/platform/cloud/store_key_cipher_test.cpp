// The store key's AES-256-GCM: libsodium's and libcrypto's make and open the
// same bytes, so texts sealed by either (and by earlier versions) open with both.

#include "platform/cloud/cloud_types.h"
#include "platform/cloud/embedded/aes_gcm.h"
#include "platform/cloud/embedded/store_key.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <vector>

namespace qm::cloudtest {
namespace {

using qm::cloud::SecretBox;
namespace gcm = qm::cloud::aes_gcm;

constexpr gcm::Engine kEngines[] = {gcm::Engine::Sodium, gcm::Engine::Crypto};

const char* nameOf(gcm::Engine e) { return e == gcm::Engine::Sodium ? "libsodium" : "libcrypto"; }

// Both engines, or the test is skipped where this CPU has no AES-NI.
class BothAesGcmEngines : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gcm::available(gcm::Engine::Sodium)) GTEST_SKIP() << "no AES-NI: libsodium's AES-256-GCM is not available";
        ASSERT_TRUE(gcm::available(gcm::Engine::Crypto));
    }
};

TEST_F(BothAesGcmEngines, AKnownVectorSealsToItsBytesWithEither) {
    // AES-256-GCM test case 15 of the GCM submission (no associated data).
    const QByteArray key = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray nonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
    const QByteArray plain = QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0"
                                                 "c95956809532fcf0e2449a6b525b16aedf5aa0de657"
                                                 "ba637b391aafd255");
    const QByteArray sealed = QByteArray::fromHex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb0"
                                                  "8e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
                                                  "bcc9f662898015adb094dac5d93471bdec1a502270e3cc6c");
    for (const auto e : kEngines) {
        EXPECT_EQ(gcm::seal(e, key, nonce, plain).toHex(), sealed.toHex()) << nameOf(e);
        EXPECT_EQ(gcm::open(e, key, nonce, sealed), plain) << nameOf(e);
    }
}

TEST_F(BothAesGcmEngines, WhatOneSealsTheOtherOpensToTheSameBytes) {
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray nonce = QByteArray::fromHex("f0e1d2c3b4a5968778695a4b");
    // Around the cipher's 16-byte blocks, and a secret longer than any router's.
    for (const int n : {0, 1, 15, 16, 17, 31, 33, 1000}) {
        QByteArray plain(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 7 + 3);
        const QByteArray bySodium = gcm::seal(gcm::Engine::Sodium, key, nonce, plain);
        const QByteArray byCrypto = gcm::seal(gcm::Engine::Crypto, key, nonce, plain);
        EXPECT_EQ(bySodium.size(), n + gcm::kTagBytes) << n;
        EXPECT_EQ(bySodium.toHex(), byCrypto.toHex()) << n;
        EXPECT_EQ(gcm::open(gcm::Engine::Crypto, key, nonce, bySodium), plain) << n;
        EXPECT_EQ(gcm::open(gcm::Engine::Sodium, key, nonce, byCrypto), plain) << n;
    }
}

TEST_F(BothAesGcmEngines, BothRefuseATamperedTagTextOrNonceAndAnotherKey) {
    const QByteArray key(32, 'k');
    const QByteArray nonce(12, 'n');
    const QByteArray sealed = gcm::seal(gcm::Engine::Crypto, key, nonce, QByteArrayLiteral("router password"));
    struct Case {
        const char* what;
        QByteArray key, nonce, sealed;
    };
    std::vector<Case> cases;
    auto flipped = [](QByteArray b, qsizetype at) {
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return b;
    };
    cases.push_back({"last byte of the tag", key, nonce, flipped(sealed, sealed.size() - 1)});
    cases.push_back({"first byte of the tag", key, nonce, flipped(sealed, sealed.size() - gcm::kTagBytes)});
    cases.push_back({"a byte of the text", key, nonce, flipped(sealed, 0)});
    cases.push_back({"the tag cut off", key, nonce, sealed.left(sealed.size() - gcm::kTagBytes)});
    cases.push_back({"shorter than a tag", key, nonce, sealed.right(gcm::kTagBytes - 1)});
    cases.push_back({"another nonce", key, flipped(nonce, 11), sealed});
    cases.push_back({"another key", flipped(key, 31), nonce, sealed});
    for (const auto& c : cases)
        for (const auto e : kEngines)
            EXPECT_FALSE(gcm::open(e, c.key, c.nonce, c.sealed)) << c.what << ", " << nameOf(e);
    // A key or nonce of another size is never read past its end.
    for (const auto e : kEngines) {
        EXPECT_THROW(gcm::seal(e, QByteArray(31, 'k'), nonce, "x"), qm::cloud::CloudException) << nameOf(e);
        EXPECT_THROW(gcm::open(e, key, QByteArray(11, 'n'), sealed), qm::cloud::CloudException) << nameOf(e);
    }
}

TEST(StoreKeySealedForm, ATextSealedByAnEarlierVersionOpensAndANewOneOpensWithLibcrypto) {
    const QByteArray key(32, 'k');
    const SecretBox box(key);
    // Sealed with libcrypto's EVP AES-256-GCM under the nonce 00 01 .. 0b, as earlier versions stored it.
    const QString stored =
        QStringLiteral("qmsealed1:5e318f8c:AAECAwQFBgcICQoLGh5QXXenRcMx/3Nr5UTp2XoXpuawbJ4MhW/NyXrAZgjY");
    EXPECT_EQ(box.open(stored), QStringLiteral("pässwörd ၁၂"));

    // The new form: prefix, key id, base64 of nonce, text and tag, as libcrypto reads it.
    const QString sealed = box.seal(QStringLiteral("pässwörd ၁၂"));
    const QString keyId =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(8));
    ASSERT_TRUE(sealed.startsWith(QStringLiteral("qmsealed1:") + keyId + QLatin1Char(':'))) << sealed.toStdString();
    const QByteArray blob = QByteArray::fromBase64(sealed.section(QLatin1Char(':'), 2).toLatin1());
    EXPECT_EQ(gcm::open(gcm::Engine::Crypto, key, blob.left(gcm::kNonceBytes), blob.mid(gcm::kNonceBytes)),
              QStringLiteral("pässwörd ၁၂").toUtf8());
}

TEST(StoreKeySealedForm, MalformedSealedTextsAreRefused) {
    const SecretBox box(QByteArray(32, 'k'));
    const QString prefix = QStringLiteral("qmsealed1:5e318f8c:");
    const QString cases[] = {
        QStringLiteral("qmsealed1:"),
        QStringLiteral("qmsealed1:5e318f8c"),
        prefix,
        prefix + QString::fromLatin1(QByteArray(27, 'a').toBase64()), // shorter than nonce and tag
        prefix + QString::fromLatin1(QByteArray(28, 'a').toBase64()), // an empty text with a forged tag
        QStringLiteral("qmsealed1:00000000:AAECAwQFBgcICQoLGh5QXXenRcMx/3Nr5UTp2XoXpuawbJ4MhW/NyXrAZgjY"), // key id
        prefix + QStringLiteral("!!!!"),
    };
    for (const auto& c : cases) EXPECT_FALSE(box.open(c)) << c.toStdString();
}

} // namespace
} // namespace qm::cloudtest
