#include "core/widgets/ssh/host_key_changed_dialog.h"

#include "core/utils/async.h"
#include "tests/support/test_support.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace qm;

namespace {

const SshHostKeyChange kChange{QStringLiteral("SHA256:oldOldOldKeyKept"), QStringLiteral("SHA256:newNewNewKeySeen")};

QCoro::Task<> ask(QWidget* parent, bool mayTrust, std::optional<bool>* answer) {
    *answer = co_await askTrustNewHostKey(parent, QStringLiteral("Tea Shop"), kChange, mayTrust);
}

} // namespace

TEST(HostKeyChangedDialog, ShowsBothKeysAndOnlyAnAdministratorMayTrust) {
    struct Case {
        const char* name;
        bool mayTrust;
        const char* press;
        bool trusted;
    };
    for (const Case& c :
         {Case{"admin trusts", true, "hostKeyTrust", true}, Case{"admin cancels", true, "hostKeyClose", false},
          Case{"member closes", false, "hostKeyClose", false}}) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.show();
        std::optional<bool> answer;
        detach(ask(&parent, c.mayTrust, &answer));
        auto* d = parent.findChild<QDialog*>(QStringLiteral("hostKeyChangedDialog"));
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->isVisible());
        auto text = [d](const char* name) {
            auto* l = d->findChild<QLabel*>(QLatin1String(name));
            return l ? l->text() : QString();
        };
        EXPECT_EQ(text("hostKeyKept"), kChange.kept);
        EXPECT_EQ(text("hostKeyNew"), kChange.seen);
        EXPECT_TRUE(text("hostKeyChangedBody").contains(QStringLiteral("Tea Shop")));
        EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("hostKeyTrust")) != nullptr, c.mayTrust);
        EXPECT_EQ(text("hostKeyAskAdmin").contains(QStringLiteral("Ask an administrator")), !c.mayTrust);
        auto* button = d->findChild<QPushButton*>(QLatin1String(c.press));
        ASSERT_TRUE(button);
        EXPECT_FALSE(answer) << "waits for the member";
        button->click();
        ASSERT_TRUE(test::spinUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.trusted);
    }
}
