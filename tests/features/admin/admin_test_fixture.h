/*
 * Gives tests a shop held by an embedded cloud in a temporary directory, with an
 * AdminUsersViewModel built over that cloud's documents, accounts and functions. AdminShop signs
 * up the accounts and writes the shop's documents; AdminCloud then builds the view model from that
 * shop, the two fakes and the credit writer. A test usually calls openAs to sign in and load the
 * list, runs an action, and checks both the view model's state and the documents as stored. The
 * fakes' public fields are the switches: changing one after construction alters what the view
 * model is told next.
 */
#pragma once

// A shop on the embedded cloud with its team, and the members panel's view model over it.

#include "features/admin/viewmodel/admin_users_view_model.h"
#include "features/admin/model/staff_password.h"
#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/support_account.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qm::admintest {

using cloud::InMemoryCloud;
using cloud::InMemoryDocumentStore;

// Starts as a session in shop S on router r1 with the right to manage accounts. Each getter reads
// its field at the call, so a test can move the session to another shop or take the right away
// while an action is still waiting.
struct FakeAdminSession final : AdminSession {
    std::optional<QString> shop = QStringLiteral("S");
    QString router = QStringLiteral("r1");
    bool manage = true;
    std::optional<QString> shopId() const override { return shop; }
    QString storedRouterId() const override { return router; }
    bool canManageAccounts() const override { return manage; }
};

// Records calls in place of a real password service. A failure that is set is thrown before the
// call is recorded, so sets and resets hold just the calls that succeeded, and it stays in force
// until the test clears it. Both methods are coroutines, so the exception comes out where the task
// is awaited.
struct FakePasswords final : StaffPasswordGateway {
    struct Call {
        QString password, shopId, uid;
    };
    std::vector<Call> sets;
    QStringList resets;
    std::optional<StaffPasswordException> setFailure;
    std::optional<cloud::CloudException> resetFailure;
    QCoro::Task<> setPassword(QString password, QString shopId, QString uid) override {
        if (setFailure) throw *setFailure;
        sets.push_back({password, shopId, uid});
        co_return;
    }
    QCoro::Task<> sendResetEmail(QString address) override {
        if (resetFailure) throw *resetFailure;
        resets << address;
        co_return;
    }
};

inline const QString kPassword = QStringLiteral("pass-word");

// Shop "S": owner, admin, a plain member with an allowance of 50 and a
// plan list on r1, a pending invite, and the support account; "ann@x.com"
// has an account in no shop.
class AdminShop : public ::testing::Test {
protected:
    // The directory and the clock stand before cloud because members are built in order: cloud
    // takes its file path from the first and a pointer to the second, and is released before
    // either.
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<cloud::EmbeddedCloud> cloud = std::make_shared<cloud::EmbeddedCloud>(
        cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    QString owner, admin, member, support, ann;
    FakeAdminSession session;
    FakePasswords passwords;
    std::unique_ptr<LedgerCreditWriter> credit;

    cloud::DocumentStore& docs() { return cloud->documents(); }
    static QString doc(const QString& uid) { return QStringLiteral("shops/S/users/") + uid; }
    // Signs out whoever is signed in, signs the address up and returns its uid. The uids come from
    // the cloud, so tests compare with the fields above rather than with literals.
    QString account(const QString& email) {
        test::run(cloud->accounts().signOut());
        return test::run(cloud->accounts().signUp(email, kPassword)).uid;
    }
    void as(const QString& email) {
        test::run(cloud->accounts().signOut());
        test::run(cloud->accounts().signIn(email, kPassword));
    }
    // Reads the embedded store directly, so an assertion sees what was stored and not what the
    // view model's list holds.
    std::optional<QVariantMap> stored(const QString& path) { return cloud->embeddedDocuments().readTrusted(path); }
    // Dereferences the read without a check, so the shop document must exist; a missing field
    // gives an empty list.
    QVariantList allowed() {
        return stored(QStringLiteral("shops/S"))->value(QStringLiteral("allowed_users")).toList();
    }
    QVariantList invites() {
        return stored(QStringLiteral("shops/S"))->value(QStringLiteral("pending_invites")).toList();
    }
    int memberCount() {
        return cloud->embeddedDocuments().queryTrusted(cloud::Query(QStringLiteral("shops/S/users"))).size();
    }

    // The accounts come first because their uids become document ids and entries of allowed_users.
    // ann gets an account and nothing else. pend1 is the reverse: a document and an address in
    // pending_invites, but no account. That makes five documents under shops/S/users.
    void SetUp() override {
        ann = account(QStringLiteral("ann@x.com"));
        admin = account(QStringLiteral("admin@s.test"));
        member = account(QStringLiteral("member@s.test"));
        support = account(cloud::kSupportAccountEmail);
        owner = account(QStringLiteral("owner@s.test"));
        auto& t = cloud->embeddedDocuments();
        t.commitTrusted(
            cloud::WriteBatch()
                .set(QStringLiteral("shops/S"), {{"owner_id", owner},
                                                 {"allowed_users", QVariantList{owner, admin, member, support}},
                                                 {"pending_invites", QVariantList{"pat@s.test"}}})
                .set(doc(owner), {{"role", "admin"}, {"email", "owner@s.test"}, {"name", "Olive"}})
                .set(doc(admin), {{"role", "admin"}, {"email", "admin@s.test"}, {"name", "Adam"}})
                .set(doc(member), {{"role", "user"},
                                   {"email", "member@s.test"},
                                   {"name", "Mia"},
                                   {"is_banned", false},
                                   {"voucher_credit", 50},
                                   {"blocked_plans", QVariantMap{{"r1", QVariantList{"Day"}}}}})
                .set(doc("pend1"), {{"role", "user"},
                                    {"email", "pat@s.test"},
                                    {"name", "pat"},
                                    {"status", "pending"},
                                    {"is_banned", false}})
                .set(doc(support), {{"role", "admin"}, {"email", cloud::kSupportAccountEmail}}));
        // Works on the embedded cloud; a fixture that puts another cloud under the view model has
        // to replace this as well.
        credit = std::make_unique<LedgerCreditWriter>(VoucherCreditService(cloud->documents(), cloud->accounts()));
    }
};

// The shop above with the members panel's view model over it.
class AdminCloud : public AdminShop {
protected:
    bool tracking = true;
    std::unique_ptr<AdminUsersViewModel> vm;

    void SetUp() override {
        // The base has to run first: makeViewModel dereferences credit, which is empty until then.
        AdminShop::SetUp();
        vm = makeViewModel(*cloud);
    }

    std::unique_ptr<AdminUsersViewModel> makeViewModel(cloud::Cloud& c) {
        AdminUsersViewModel::Deps deps{c.documents(),
                                       c.accounts(),
                                       c.functions(),
                                       session,
                                       *credit,
                                       passwords,
                                       [this](QString) -> QCoro::Task<bool> { co_return tracking; }};
        return std::make_unique<AdminUsersViewModel>(deps);
    }

    // Signs in and loads the list.
    void openAs(const QString& email) {
        // The sign-in comes first because the list is read as the signed-in account, under the
        // cloud's rules.
        as(email);
        test::run(vm->initialize());
        test::drainEvents();
    }
};

} // namespace qm::admintest
