#pragma once

// The rules' check of every document a query found.

#include "platform/cloud/embedded/access_rules.h"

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
} // namespace access_rules_detail

} // namespace qm::cloud
