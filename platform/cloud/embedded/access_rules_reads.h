#pragma once

// The rules' check of every document a query found.

#include "platform/cloud/embedded/access_rules.h"

#include <QSet>
#include <QString>

#include <algorithm>

#include <vector>

namespace qm::cloud {

// AccessRules::checkRead of each document, in order. Documents under one
// router (routers/{id}/...) or in one shop's collections other than its
// members are allowed by the same standing, which is checked once for them all.
void checkQueryReads(const AccessRules& rules, const AuthContext& auth, const std::vector<DocumentSnapshot>& docs,
                     RuleReader& r, const Query* viaQuery);

namespace access_rules_detail {
// The part of a path whose standing decides the read of every document below
// it (as checkQueryReads groups them); empty when the document's own data counts.
QStringView readScope(const QString& path);
// The router of a sale record's path (routers/{id}/sales/{sale}); empty for any other path.
QStringView saleRouter(const QString& path);
} // namespace access_rules_detail

// The check of a query's documents one by one, as checkQueryReads makes it:
// each document as checkRead checks it, where a standing that allows a whole
// scope (or all of a router's sales) is checked once for all its documents.
class QueryReadCheck {
public:
    QueryReadCheck(const AccessRules& rules, const AuthContext& auth, RuleReader& r, const Query* viaQuery)
        : rules_(rules), auth_(auth), r_(r), via_(viaQuery) {}

    // `data()` gives the document's data, asked for only when it is checked.
    template <typename Data>
    void check(const QString& path, const Data& data) {
        // Whether a document's read rests on its scope, or on all of a
        // router's sales, turns on its collection alone.
        const QStringView parent = QStringView(path).left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
        if (!allowedParent_.isEmpty() && parent == allowedParent_) return;
        if (const QStringView scope = access_rules_detail::readScope(path); !scope.isEmpty()) {
            if (scope != lastScope_) {
                const QString key = scope.toString();
                if (std::find(scopes_.begin(), scopes_.end(), key) == scopes_.end()) {
                    if (!rules_.allowedScope(auth_, key, r_)) {
                        rules_.checkRead(auth_, path, data(), r_, via_);
                        rules_.keepAllowedScope(auth_, key, r_);
                    }
                    scopes_.push_back(key);
                }
                lastScope_ = key;
            }
            allowedParent_ = parent.toString();
            return;
        }
        if (const QStringView router = access_rules_detail::saleRouter(path); !router.isEmpty()) {
            if (router == lastSales_) {
                allowedParent_ = parent.toString();
                return;
            }
            const QString id = router.toString();
            if (everySale_.contains(id)) {
                lastSales_ = id;
                allowedParent_ = parent.toString();
                return;
            }
            if (!eachSale_.contains(id)) {
                if (rules_.readsEverySale(auth_, id, r_)) {
                    everySale_.insert(id);
                    lastSales_ = id;
                    allowedParent_ = parent.toString();
                    return;
                }
                eachSale_.insert(id);
            }
        }
        rules_.checkRead(auth_, path, data(), r_, via_);
    }

    // Whether every document of `collection` passes from now on without a
    // check (the last one was allowed by its scope or its router's sales).
    bool allowsEveryDocumentOf(const QString& collection) const {
        return !allowedParent_.isEmpty() && allowedParent_ == collection;
    }

private:
    const AccessRules& rules_;
    const AuthContext& auth_;
    RuleReader& r_;
    const Query* via_;
    // The scopes allowed so far (a query's documents mostly have one).
    std::vector<QString> scopes_;
    QString lastScope_;
    // Routers whose sales the standing allows all at once, and those whose
    // sales are each checked.
    QSet<QString> everySale_;
    QSet<QString> eachSale_;
    QString lastSales_;
    // The collection of the last document allowed by its scope or its router's sales.
    QString allowedParent_;
};

} // namespace qm::cloud
