#include "core/services/ssh/ssh_session.h"

#include "tests/support/sshd_fixture.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qm {
namespace {

class SshAgainstOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    }
    SshEndpoint endpoint() const {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = sshd.port();
        e.user = sshd.user();
        e.privateKeyPem = sshd.clientKey();
        return e;
    }
    test::LocalSshd sshd;
};

TEST_F(SshAgainstOpenSsh, KeyLoginExecAndTheHostKey) {
    auto session = test::run(SshSession::open(endpoint()));
    EXPECT_EQ(session->hostKey(), sshd.hostFingerprint());
    const SshExecResult r = test::run(session->exec(QStringLiteral("echo hi; echo oops 1>&2; exit 3")));
    EXPECT_EQ(r.out, QByteArray("hi\n"));
    EXPECT_EQ(r.err, QByteArray("oops\n"));
    EXPECT_EQ(r.exitStatus, 3);

    SshEndpoint pinned = endpoint();
    pinned.pinnedHostKey = session->hostKey();
    EXPECT_NO_THROW(test::run(SshSession::open(pinned)));
    pinned.pinnedHostKey = QStringLiteral("SHA256:somethingelse");
    EXPECT_THROW(test::run(SshSession::open(pinned)), SshHostKeyMismatch);
}

TEST_F(SshAgainstOpenSsh, RefusedLogins) {
    SshEndpoint e = endpoint();
    e.privateKeyPem.clear();
    e.password = QStringLiteral("no passwords here");
    EXPECT_THROW(test::run(SshSession::open(e)), SshException);
    e.port = 1;
    EXPECT_THROW(test::run(SshSession::open(e)), SshException);
}

TEST_F(SshAgainstOpenSsh, SftpFilesInChunks) {
    auto session = test::run(SshSession::open(endpoint()));
    test::run(session->makeDirectory(QStringLiteral("theme")));
    EXPECT_THROW(test::run(session->makeDirectory(QStringLiteral("theme"))), SshException) << "it exists";
    QByteArray big(200 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    test::run(session->upload(QStringLiteral("theme/big.bin"), big));
    test::run(session->upload(QStringLiteral("theme/small.txt"), QByteArrayLiteral("first version, longer")));
    test::run(session->upload(QStringLiteral("theme/small.txt"), QByteArrayLiteral("second")));
    QFile f(sshd.root() + QStringLiteral("/theme/big.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), big);
    EXPECT_EQ(test::run(session->download(QStringLiteral("theme/small.txt"))), QByteArray("second")) << "truncated";
    QStringList names = test::run(session->listDirectory(QStringLiteral("theme")));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("big.bin"), QStringLiteral("small.txt")}));
    test::run(session->removeFile(QStringLiteral("theme/big.bin")));
    EXPECT_FALSE(QFile::exists(sshd.root() + QStringLiteral("/theme/big.bin")));
    EXPECT_THROW(test::run(session->removeFile(QStringLiteral("theme/big.bin"))), SshException);
    EXPECT_THROW(test::run(session->upload(QStringLiteral("missing/x.txt"), QByteArrayLiteral("x"))), SshException);
}

} // namespace
} // namespace qm
