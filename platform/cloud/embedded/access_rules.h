#pragma once

// The access rules of the embedded cloud, checked on every read and write made
// through the document API (the cloud's own functions and triggers bypass them).
//
// - Nothing without a signed-in account.
// - A shop's documents (shops/{s} and everything under it, routers whose
//   `shop_id` is s and everything under them) are read and written only by
//   the shop's members: its owner, the accounts in `allowed_users` and those
//   with an active member document. A banned or disabled member reads and
//   writes nothing but its own member document, which it may only read.
// - The shop's owner is never removed, demoted, disabled or banned, and only
//   the owner changes the owner's own standing fields.
// - Typed fields of member and shop documents hold their type (a `role` that
//   is no text is refused, not read as some role).
// - Roles, bans, permissions, hidden screens, plan lists and allowances on
//   member documents change only by the shop's owner or an admin. A plain
//   member may lower its own allowance and raise it back only as a refund of
//   one of its own voucher rows in the same commit.
// - An account joins a shop only by an invite addressed to its e-mail (taking
//   the invite's standing as it is) or by claiming a shop that has no owner.
// - Allowance log rows are never changed or deleted.
// - Router tunnel addresses and the serial index are written only by the
//   cloud's functions.
// - A sale record (routers/{r}/sales/{id}) is written once, by a member of the
//   router's shop allowed to sell (voucher.create, voucher.extend,
//   wifidoor.use, router.admin; admins), with its own `creator_email` and the
//   router's `shop_id`; a retry of that write is accepted, any other change
//   and every removal refused. A sale is read with "sales.view" or by its own
//   creator. Voucher-use records are written by the relay only.
// - A shop's report counters are made at 0, only rise and are never removed.
// - Only holders of "router.admin" switch a router's `sale_tracking_enabled`;
//   the shop-wide group reads of sales and voucher uses need "sales.view".
// - Global profiles users/{uid} are read and written by their own account. A
//   shop's admin reads the profiles of the shop's members, creates the profile
//   of a member it added, and finds an account by its e-mail (an equality
//   query of at most one document, as an invite does).
// Passwords are not documents: no document read reaches them.

#include "platform/cloud/cloud_types.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace qm::cloud {

// What the rules work out during one check and use again in it.
class RuleMemo {
public:
    virtual ~RuleMemo() = default;
};

// Read access to the store's state for the rules.
class RuleReader {
public:
    virtual ~RuleReader() = default;
    // Where the rules keep what they worked out from before(): only a reader
    // whose before() gives the same documents for as long as the memo lives
    // holds one.
    virtual std::unique_ptr<RuleMemo>* memo() { return nullptr; }
    // The document before the commit being checked.
    virtual std::optional<QVariantMap> before(const QString& path) = 0;
    // The document as the commit leaves it.
    virtual std::optional<QVariantMap> after(const QString& path) = 0;
    // Documents of a collection (before the commit) whose field equals value.
    virtual std::vector<std::pair<QString, QVariantMap>> beforeWhere(const QString& collection, const QString& field,
                                                                     const QVariant& value) = 0;
    // Documents of a collection (before the commit) whose list field holds value.
    virtual std::vector<std::pair<QString, QVariantMap>>
    beforeWhereContains(const QString& collection, const QString& field, const QVariant& value) = 0;
    // Paths the commit writes.
    virtual std::vector<QString> changedPaths() = 0;
    // The server time of the write being checked (what its server timestamps hold).
    virtual std::optional<QDateTime> requestTime() { return std::nullopt; }
};

class AccessRules {
public:
    // Throw permission-denied when not allowed. `viaQuery` is the query the
    // document was found by, when it was.
    void checkRead(const AuthContext& auth, const QString& path, const QVariantMap& data, RuleReader& r,
                   const Query* viaQuery = nullptr) const;
    // A read of a document that does not exist.
    void checkReadMissing(const AuthContext& auth, const QString& path, RuleReader& r) const;
    // Before a query runs: collections whose rule depends on the path only.
    void checkList(const AuthContext& auth, const QString& collection, RuleReader& r) const;
    // A collection-group query names the reader's shop: an equality on
    // `shop_id` with a shop the reader is a member of (each document is still
    // checked as it is read).
    void checkGroupQuery(const AuthContext& auth, const Query& q, RuleReader& r) const;
    void checkWrite(const AuthContext& auth, const QString& path, const std::optional<QVariantMap>& before,
                    const std::optional<QVariantMap>& after, RuleReader& r) const;
    // True when checkRead allows every sale record of the router
    // (routers/{id}/sales/{sale}) by the account's standing alone, whatever
    // the record holds; false leaves each record to checkRead.
    bool readsEverySale(const AuthContext& auth, const QString& routerId, RuleReader& r) const;
    // Whether checkRead allowed the account a document of `scope`
    // (access_rules_detail::readScope: the scope alone decides) while the
    // reader's memo holds (see RuleReader::memo); keepAllowedScope records it.
    bool allowedScope(const AuthContext& auth, const QString& scope, RuleReader& r) const;
    void keepAllowedScope(const AuthContext& auth, const QString& scope, RuleReader& r) const;

    // Files: shops/{s}/... and routers/{r}/... for the shop's members,
    // users/{uid}/... for that account; nothing else.
    void checkFile(const AuthContext& auth, const QString& path, RuleReader& r) const;

    // Probe documents any signed-in account may write (the cloud write probe).
    static bool isProbeDocument(const QString& path);

private:
    void checkListOf(const AuthContext& auth, const QString& collection, RuleReader& r) const;
};

} // namespace qm::cloud
