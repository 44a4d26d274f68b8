#include "features/users/service/hotspot_accounts_service.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/redact.h"

namespace qm::hotspot_accounts_service {

namespace hotspot_accounts_detail {
namespace {

bool countAbove0(const RouterRows& rows) {
    if (rows.isEmpty() || !rows.first().contains(QStringLiteral("ret"))) return false;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    return ok && n != 0;
}

QCoro::Task<QList<AdvancedUser>> accounts(BoundRouter router) {
    const QStringList count{HotspotUsers::sentences().command(QStringLiteral("print")), QStringLiteral("?password"),
                            QStringLiteral("=count-only=")};
    const RouterRows counted = co_await router.execute(count);
    if (!countAbove0(counted)) co_return QList<AdvancedUser>{};
    const QStringList words{HotspotUsers::sentences().command(QStringLiteral("print")), QStringLiteral("?password"),
                            QStringLiteral("=.proplist=name,password,profile,.id")};
    const RouterRows rows = co_await router.execute(words);
    QList<AdvancedUser> out;
    for (const RouterRow& r : rows) out << AdvancedUser::fromJson(r);
    co_return out;
}

QCoro::Task<QStringList> profiles(BoundRouter router) {
    const QStringList count{HotspotProfiles::sentences().command(QStringLiteral("print")),
                            QStringLiteral("=count-only=")};
    const RouterRows counted = co_await router.execute(count);
    if (!countAbove0(counted)) co_return QStringList{};
    const QStringList words{HotspotProfiles::sentences().command(QStringLiteral("print")),
                            QStringLiteral("=.proplist=name")};
    const RouterRows rows = co_await router.execute(words);
    QStringList out;
    for (const RouterRow& r : rows) out << rowText(r, QStringLiteral("name"));
    co_return out;
}

// The account of that id as the router holds it now; none when it is gone.
QCoro::Task<std::optional<AdvancedUser>> account(BoundRouter router, QString id) {
    const QStringList words =
        HotspotUsers::sentences().printWords(MenuQuery{}
                                                 .where(QStringLiteral(".id"), id)
                                                 .only({QStringLiteral(".id"), QStringLiteral("name"),
                                                        QStringLiteral("password"), QStringLiteral("profile")}));
    const RouterRows rows = co_await router.execute(words);
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral(".id")) == id) co_return AdvancedUser::fromJson(r);
    co_return std::nullopt;
}

// One write; its failure's text without the password.
QCoro::Task<Outcome<void>> write(BoundRouter router, QStringList words, QString password) {
    try {
        co_await router.execute(words);
        co_return Outcome<void>();
    } catch (...) {
        // Passed on as the outcome, the password hidden.
        const std::exception_ptr error = std::current_exception();
        QStringList known;
        if (!password.isEmpty()) known << password;
        co_return Outcome<void>(Failure{failureKindOf(error), failureText(error, known)});
    }
}

} // namespace
} // namespace hotspot_accounts_detail

QCoro::Task<Outcome<QList<AdvancedUser>>> readAccounts(BoundRouter router) {
    if (!router.isBound()) co_return Outcome<QList<AdvancedUser>>(Failure{FailureKind::general, QString()});
    co_return co_await outcomeOf(hotspot_accounts_detail::accounts(std::move(router)));
}

QCoro::Task<Outcome<QStringList>> readProfiles(BoundRouter router) {
    if (!router.isBound()) co_return Outcome<QStringList>(Failure{FailureKind::general, QString()});
    co_return co_await outcomeOf(hotspot_accounts_detail::profiles(std::move(router)));
}

QCoro::Task<Outcome<void>> addAccount(BoundRouter router, QString name, QString password, QString profile) {
    const QStringList words{HotspotUsers::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name,
                            QStringLiteral("=password=") + password, QStringLiteral("=profile=") + profile};
    co_return co_await hotspot_accounts_detail::write(std::move(router), words, password);
}

QCoro::Task<Outcome<AccountEdit>> editAccount(BoundRouter router, QString id, std::optional<AdvancedUser> shown,
                                              QString name, QString password, QString profile) {
    QStringList hidden{password};
    if (shown) hidden << shown->password;
    Outcome<std::optional<AdvancedUser>> now = co_await outcomeOf(hotspot_accounts_detail::account(router, id));
    if (!now) co_return Failure{now.failure().kind, redactSecrets(now.failure().text, hidden)};
    AccountEdit edit;
    if (!now.value()) {
        edit.gone = true;
        co_return edit;
    }
    const AdvancedUser& held = *now.value();
    // Not shown on a form: the account as the router holds it is what the edit changes.
    const AdvancedUser opened = shown.value_or(held);
    struct Field {
        AccountField field;
        const char* key;
        QString opened, wanted, held;
    };
    const Field fields[] = {{AccountField::name, "name", opened.name, name, held.name},
                            {AccountField::password, "password", opened.password, password, held.password},
                            {AccountField::profile, "profile", opened.profile, profile, held.profile}};
    MenuAttributes set;
    for (const Field& f : fields) {
        // Left as the form was opened on it: whatever the router holds stays.
        if (f.wanted == f.opened) continue;
        if (f.held != f.opened && f.held != f.wanted) {
            edit.changedElsewhere = f.field;
            co_return edit;
        }
        if (f.held != f.wanted) set.append({QString::fromLatin1(f.key), f.wanted});
    }
    if (set.isEmpty()) co_return edit;
    const QStringList words = HotspotUsers::sentences().setWords(id, set);
    const Outcome<void> sent = co_await hotspot_accounts_detail::write(std::move(router), words, password);
    if (!sent) co_return Failure{sent.failure().kind, redactSecrets(sent.failure().text, hidden)};
    co_return edit;
}

QCoro::Task<Outcome<void>> removeAccount(BoundRouter router, QString id) {
    const QStringList words{HotspotUsers::sentences().command(QStringLiteral("remove")), QStringLiteral("=.id=") + id};
    const QString none;
    co_return co_await hotspot_accounts_detail::write(std::move(router), words, none);
}

} // namespace qm::hotspot_accounts_service
