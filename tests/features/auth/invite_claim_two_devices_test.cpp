// An invite claimed at sign-up while the inviter changes the invite's standing
// on another device: the member takes the standing the invite holds when the
// claim lands, never the copy read a moment before.
#include "tests/features/auth/auth_test_fixture.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/cloud/forwarding_store.h"

namespace qm::invite_claim_two_devices_test {
using qm::authtest::run;

namespace {

// This device's cloud, whose read of a collection lets the other device save
// once before it answers.
class SaveAfterListing final : public cloud::Cloud {
public:
    SaveAfterListing(std::shared_ptr<cloud::EmbeddedCloud> inner, QString collection,
                     std::function<QCoro::Task<>()> save)
        : inner_(std::move(inner)), store_(inner_->documents(), std::move(collection), std::move(save)) {}
    cloud::Accounts& accounts() override { return inner_->accounts(); }
    cloud::DocumentStore& documents() override { return store_; }
    cloud::FileStorage& storage() override { return inner_->storage(); }
    cloud::CloudFunctions& functions() override { return inner_->functions(); }

private:
    struct Store final : cloud::ForwardingStore {
        Store(cloud::DocumentStore& inner, QString collection, std::function<QCoro::Task<>()> save)
            : ForwardingStore(inner), collection(std::move(collection)), save(std::move(save)) {}
        QCoro::Task<cloud::QuerySnapshot> query(cloud::Query q, cloud::Source source) override {
            cloud::QuerySnapshot snap = co_await inner().query(q, source);
            if (q.collection == collection && save) {
                const auto once = std::exchange(save, {});
                co_await once();
            }
            co_return snap;
        }
        QString collection;
        std::function<QCoro::Task<>()> save;
    };
    std::shared_ptr<cloud::EmbeddedCloud> inner_;
    Store store_;
};

class InviteClaimOnTwoDevices : public qm::authtest::EmbeddedAuthFixture {};

TEST_F(InviteClaimOnTwoDevices, TheClaimTakesTheStandingTheInviteHoldsWhenItLands) {
    const QString boss =
        run(cloud->accounts().signUp(QStringLiteral("boss@example.com"), QStringLiteral("secret-1"))).uid;
    run(cloud->accounts().signOut());
    const QString invite = QStringLiteral("shops/S/users/invite-1");
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch()
            .set(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), boss},
                                             {QStringLiteral("allowed_users"), QVariantList{boss}},
                                             {QStringLiteral("pending_invites"), QVariantList{"staff@example.com"}}})
            .set(QStringLiteral("shops/S/users/") + boss,
                 {{QStringLiteral("role"), QStringLiteral("admin")}, {QStringLiteral("email"), "boss@example.com"}})
            .set(invite, {{QStringLiteral("uid"), QStringLiteral("invite-1")},
                          {QStringLiteral("email"), QStringLiteral("staff@example.com")},
                          {QStringLiteral("status"), QStringLiteral("pending")},
                          {QStringLiteral("role"), QStringLiteral("user")},
                          {QStringLiteral("is_banned"), false},
                          {QStringLiteral("permissions"), QVariantList{QStringLiteral("voucher.print")}}}));
    // The inviter's own computer: another client of the same store.
    auto other = std::make_shared<cloud::EmbeddedCloud>(
        cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("cloud.sqlite")), &clock, 1000});
    run(other->accounts().signIn(QStringLiteral("boss@example.com"), QStringLiteral("secret-1")));
    const QString staff =
        run(cloud->accounts().signUp(QStringLiteral("staff@example.com"), QStringLiteral("secret-2"))).uid;
    cloud::EmbeddedCloud* inviter = other.get();
    cloud::Cloud::setInstance(std::make_shared<SaveAfterListing>(
        cloud, QStringLiteral("shops/S/users"), [inviter, invite]() -> QCoro::Task<> {
            QVariantMap more{{QStringLiteral("permissions"),
                              QVariantList{QStringLiteral("voucher.print"), QStringLiteral("sales.view")}}};
            co_await inviter->documents().update(invite, more);
        }));
    AuthViewModel vm(repo, clock);
    for (int i = 0; i < 20; ++i) test::drainEvents();
    run(vm.claimPendingInvites(staff, QStringLiteral("staff@example.com")));

    const auto joined = cloud->embeddedDocuments().readTrusted(QStringLiteral("shops/S/users/") + staff);
    ASSERT_TRUE(joined.has_value()) << "the invite was not claimed";
    EXPECT_EQ(joined->value(QStringLiteral("permissions")).toList(),
              (QVariantList{QStringLiteral("voucher.print"), QStringLiteral("sales.view")}))
        << "the inviter's change on the other device was put back";
    EXPECT_FALSE(cloud->embeddedDocuments().readTrusted(invite).has_value());
}

} // namespace
} // namespace qm::invite_claim_two_devices_test
