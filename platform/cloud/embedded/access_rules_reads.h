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

} // namespace qm::cloud
