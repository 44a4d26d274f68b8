#pragma once

// The one-line summary of a shop list answer that the My Shops panel writes
// while the focus trace is on.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

namespace qm {

// Shops in the order the query answered: (document id, document data).
using ShopDocs = QList<QPair<QString, QVariantMap>>;

// "MYSHOPS uid=<uid> docs=<n> <id>(owner=.. member=.. ownerField=.. allowedField=..) ..."
QString myShopsTraceLine(const QString& uid, const ShopDocs& docs);

// The shop's `name`, or none when missing or not text.
QString shopNameOr(const QVariantMap& shop, const QString& fallback);
// The shop's `status`, "active" when missing.
QString shopStatusOf(const QVariantMap& shop);
bool shopStatusIsActive(const QString& status);

// The selected shop when it is among the documents, else the first one; empty
// when there are none.
QString shownShopId(const ShopDocs& docs, const QString& selected);

} // namespace qm
