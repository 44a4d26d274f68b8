/*
 * Decides whether an account may read, list or write a document or file, and throws a
 * permission-denied error when it may not; a check that returns has allowed the operation. The
 * AccessRules methods split the path into segments and hand each kind of document to a helper.
 * Shop and router decisions pass through standingOf, which boils the shop and the account's member
 * document, as they were before the commit, down to a Standing. Writes compare the document's
 * before and after maps, and use after() and changedPaths() where two documents of one commit must
 * agree. Standings and allowed checks are kept in the reader's memo slot when it has one.
 */
#include "platform/cloud/embedded/access_rules.h"
#include "platform/cloud/embedded/access_rules_reads.h"

#include "platform/cloud/document_model.h"
#include "platform/cloud/support_account.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

namespace qm::cloud {

namespace {

// Being noreturn, this lets callers write "if (!shop) deny(...)" and dereference the optional on
// the next line.
[[noreturn]] void deny(const QString& why) {
    throw documentError(codes::kPermissionDenied,
                        QStringLiteral("Missing or insufficient permissions (") + why + QStringLiteral(")."));
}

QString lowerTrim(const QVariant& v) {
    return v.typeId() == QMetaType::QString ? v.toString().trimmed().toLower() : QString();
}

// A missing or non-text role counts as "user", so a document without the field and one holding "
// User " have the same role when checkMemberWrite compares them.
QString roleOf(const QVariantMap& m) {
    const auto v = m.value(QStringLiteral("role"));
    if (v.typeId() != QMetaType::QString) return QStringLiteral("user");
    return v.toString().trimmed().toLower();
}

bool isTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

// is_banned decides whenever it is present and not null, and isBanned is read only in its absence.
// With is_banned false and isBanned true the result is false.
bool bannedOf(const QVariantMap& m) {
    const auto v = m.value(QStringLiteral("is_banned"));
    if (v.isValid() && !v.isNull()) return isTrue(v);
    return isTrue(m.value(QStringLiteral("isBanned")));
}

// A pending member document is an invite waiting to be taken up: workOutStanding does not count it
// as membership, and placeholderFor looks for it by e-mail.
bool isPending(const QVariantMap& m) {
    return m.value(QStringLiteral("status")).toString() == QLatin1String("pending");
}

// Booleans and numeric text are not numbers here, although QVariant would convert both.
bool isNumber(const QVariant& v) {
    const int t = v.typeId();
    return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double || t == QMetaType::UInt ||
           t == QMetaType::ULongLong;
}

// Empty text never matches, so an account without an e-mail is not found through a blank list
// entry. With caseless set only the entries are normalised; the caller passes text that is already
// lower case. A value that is not a list has no entries and gives false.
bool textListContains(const QVariant& list, const QString& text, bool caseless) {
    if (text.isEmpty()) return false;
    for (const auto& e : list.toList()) {
        if (e.typeId() != QMetaType::QString) continue;
        const QString s = caseless ? e.toString().trimmed().toLower() : e.toString();
        if (s == text) return true;
    }
    return false;
}

// A missing, null or empty-text owner_id all mean that the shop has no owner. This matters because
// such a shop may be read and claimed by accounts that are not members.
bool ownerEmpty(const QVariantMap& shop) {
    const auto v = shop.value(QStringLiteral("owner_id"));
    return v.isNull() || !v.isValid() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

// What one account is to one shop, judged on the documents before the commit. The flags are
// derived together in workOutStanding and are only read afterwards.
struct Standing {
    std::optional<QVariantMap> shop;
    // May hold a pending document, so its presence alone does not mean membership; test member for
    // that.
    std::optional<QVariantMap> memberDoc;
    bool owner = false;
    bool member = false;
    bool banned = false; // banned, or role "disabled": no access but to its own member document
    bool admin = false;
    // The account's e-mail is in the shop's pending_invites. It gives no membership, only the
    // right to join.
    bool invited = false;
    // The shop exists but has no owner, which lets checkShopWrite accept a claim. It stays false
    // when there is no shop document.
    bool unowned = false;
};

// Reads through before() alone, so a commit cannot grant itself rights with the changes it
// carries.
Standing workOutStanding(const AuthContext& auth, const QString& shopId, RuleReader& r) {
    Standing st;
    st.shop = r.before(QStringLiteral("shops/") + shopId);
    st.memberDoc = r.before(QStringLiteral("shops/") + shopId + QStringLiteral("/users/") + auth.uid);
    // Worked out before the early return below, so a ban is known even when the shop document is
    // missing.
    st.banned = st.memberDoc && (bannedOf(*st.memberDoc) || roleOf(*st.memberDoc) == QLatin1String("disabled"));
    // Without a shop document the remaining flags stay false, so a member document left under a
    // missing shop grants nothing.
    if (!st.shop) return st;
    const auto& shop = *st.shop;
    st.owner = !ownerEmpty(shop) && shop.value(QStringLiteral("owner_id")).toString() == auth.uid;
    const bool listed = textListContains(shop.value(QStringLiteral("allowed_users")), auth.uid, false);
    const bool hasDoc = st.memberDoc && !isPending(*st.memberDoc);
    // Any one of three ties makes a member: ownership, an entry in allowed_users, or a member
    // document that is not pending. A ban overrides all three, so a banned owner has owner true
    // but member and admin false.
    st.member = !st.banned && (st.owner || listed || hasDoc);
    const QString role = st.memberDoc ? roleOf(*st.memberDoc) : QStringLiteral("user");
    // The admin role counts only on top of membership; the owner is an admin whatever role the
    // member document gives.
    st.admin = st.member && (st.owner || role == QLatin1String("admin"));
    st.invited = textListContains(shop.value(QStringLiteral("pending_invites")), auth.email, true);
    st.unowned = ownerEmpty(shop);
    return st;
}

// Standings by account and shop, worked out from the documents a reader
// keeps the same (a shop and its member documents: never a router's), and
// the checks they allowed.
struct StandingMemo final : RuleMemo {
    // Bounds each of the two containers separately. A full one is emptied as a whole, which costs
    // only repeated work, since the entries can be worked out again.
    static constexpr qsizetype kMaxStandings = 256;
    // The e-mail belongs in the key because invited depends on it: the same uid with another
    // e-mail can have another standing.
    QHash<QString, Standing> byKey; // uid, e-mail, shop
    // Checks that turn on the account and the reader's documents alone and
    // allowed: the kind of check, uid, e-mail, path.
    QSet<QString> allowed;
};

// Returns null for a reader without a memo slot, and callers then work everything out each time.
// The memo is made on first use. The cast is unchecked, so nothing else may put another kind of
// RuleMemo into this slot.
StandingMemo* memoOf(RuleReader& r) {
    std::unique_ptr<RuleMemo>* slot = r.memo();
    if (!slot) return nullptr;
    if (!*slot) *slot = std::make_unique<StandingMemo>();
    return static_cast<StandingMemo*>(slot->get());
}

// The leading kind character keeps list checks ('L') and scope checks ('S') apart when their paths
// are equal, and the line breaks keep uid, e-mail and path from running together. The 3 in reserve
// is that character plus the two breaks.
QString allowedKey(char16_t kind, const AuthContext& auth, const QString& path) {
    QString key;
    key.reserve(3 + auth.uid.size() + auth.email.size() + path.size());
    key.append(QChar(kind)).append(auth.uid).append(QLatin1Char('\n')).append(auth.email);
    return key.append(QLatin1Char('\n')).append(path);
}

// False means "not known to be allowed", never "denied": refusals are not kept, so the caller must
// run the full check.
bool wasAllowed(RuleReader& r, const QString& key) {
    const StandingMemo* memo = memoOf(r);
    return memo && memo->allowed.contains(key);
}

void keepAllowed(RuleReader& r, const QString& key) {
    StandingMemo* memo = memoOf(r);
    if (!memo) return;
    if (memo->allowed.size() >= StandingMemo::kMaxStandings) memo->allowed.clear();
    memo->allowed.insert(key);
}

// Returns a copy and not a reference into the memo, because a later call may insert into the hash
// or clear it while the caller still uses its standing.
Standing standingOf(const AuthContext& auth, const QString& shopId, RuleReader& r) {
    StandingMemo* kept = memoOf(r);
    if (!kept) return workOutStanding(auth, shopId, r);
    auto& memo = kept->byKey;
    QString key;
    key.reserve(2 + auth.uid.size() + auth.email.size() + shopId.size());
    key.append(auth.uid).append(QLatin1Char('\n')).append(auth.email).append(QLatin1Char('\n')).append(shopId);
    if (const auto it = memo.constFind(key); it != memo.constEnd()) return it.value();
    Standing st = workOutStanding(auth, shopId, r);
    // Clearing comes before the insert, so the new standing is kept and the hash never exceeds the
    // limit.
    if (memo.size() >= StandingMemo::kMaxStandings) memo.clear();
    memo.insert(key, st);
    return st;
}

// Equal means absent on both sides, or present on both with equal values. A field that is absent
// on one side and null on the other has changed, and a missing document counts as one without the
// field.
bool sameField(const std::optional<QVariantMap>& a, const std::optional<QVariantMap>& b, const QString& field) {
    const bool pa = a && a->contains(field);
    const bool pb = b && b->contains(field);
    if (pa != pb) return false;
    return !pa || model::valuesEqual(a->value(field), b->value(field));
}

QSet<QString> textSet(const QVariant& list) {
    QSet<QString> out;
    for (const auto& e : list.toList()) out.insert(e.toString());
    return out;
}

// A key held by one map only is a change, even if its value is null. The keys pass through a QSet,
// so the result has no fixed order and callers must not rely on which change comes first.
QStringList changedKeys(const QVariantMap& a, const QVariantMap& b) {
    QStringList out;
    QSet<QString> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.insert(it.key());
    for (auto it = b.begin(); it != b.end(); ++it) keys.insert(it.key());
    for (const auto& k : keys) {
        if (a.contains(k) != b.contains(k) || !model::valuesEqual(a.value(k), b.value(k))) out.append(k);
    }
    return out;
}

// A missing document, a shop_id that is not text and an empty one all give nullopt, so callers
// have a single "no shop" case to refuse.
std::optional<QString> routerShop(const std::optional<QVariantMap>& doc) {
    if (!doc) return std::nullopt;
    const auto v = doc->value(QStringLiteral("shop_id"));
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

bool unassignedTunnel(const QVariantMap& doc, const QString& field) {
    if (!doc.contains(field)) return true;
    const auto v = doc.value(field);
    if (v.isNull()) return true;
    const QString s = v.toString();
    return s.isEmpty() || s == QLatin1String("0.0.0.0");
}

void requireShopMember(const AuthContext& auth, const QString& shopId, RuleReader& r, const QString& what) {
    const auto st = standingOf(auth, shopId, r);
    if (!st.member) deny(what + QStringLiteral(" belongs to a shop this account is not a member of"));
}

// The stored router is asked first, so a commit cannot open an existing router by naming another
// shop in it. Only checkWrite sets allowAfter, which lets sub-documents be written in the same
// commit that creates their router.
void requireRouterMember(const AuthContext& auth, const QString& routerId, RuleReader& r, bool allowAfter) {
    const QString routerPath = QStringLiteral("routers/") + routerId;
    auto shop = routerShop(r.before(routerPath));
    if (!shop && allowAfter) shop = routerShop(r.after(routerPath));
    if (!shop) deny(QStringLiteral("no such router"));
    requireShopMember(auth, *shop, r, QStringLiteral("the router"));
}

// The fields a member who is not an admin may not change on their own document and that are
// compared as they are. Role and ban are compared after normalising, and voucher_credit has rules
// of its own, so checkMemberWrite handles those apart.
const QStringList& protectedScalarFields() {
    static const QStringList f = {QStringLiteral("permissions"), QStringLiteral("hidden_screens"),
                                  QStringLiteral("blocked_plans")};
    return f;
}

// Doubles are rounded to the nearest integer, so 4.6 gives 5. A value that does not convert gives
// 0, so callers for whom 0 would be misleading test isNumber first.
qint64 asInt(const QVariant& v) { return v.typeId() == QMetaType::Double ? qRound64(v.toDouble()) : v.toLongLong(); }

// Finds the pending member document addressed to the account's e-mail, from which checkMemberWrite
// takes the role and limits the new member may start with.
std::optional<QVariantMap> placeholderFor(const AuthContext& auth, const QString& shopId, RuleReader& r) {
    if (auth.email.isEmpty()) return std::nullopt;
    const auto rows = r.beforeWhere(QStringLiteral("shops/") + shopId + QStringLiteral("/users"),
                                    QStringLiteral("email"), auth.email);
    std::optional<QVariantMap> best;
    QString bestPath;
    for (const auto& [path, data] : rows) {
        if (!isPending(data)) continue;
        // Several invites may carry the same e-mail. Taking the smallest path makes the choice
        // independent of the order of the rows: of ".../users/a1" and ".../users/b2", a1 is used.
        if (!best || path < bestPath) {
            best = data;
            bestPath = path;
        }
    }
    return best;
}

// Allows a member's allowance to rise by delta only if the same commit adds a refund row for
// exactly that amount, and the row's batch has cost at least as much as all its refunds together.
// Returns at the first row that satisfies this and denies if none does.
void checkRefund(const QString& memberPath, qint64 delta, RuleReader& r) {
    const QString logPrefix = memberPath + QStringLiteral("/credit_log/");
    for (const auto& p : r.changedPaths()) {
        // Takes only rows directly in this member's log; a deeper path under the same prefix is
        // something else.
        if (!p.startsWith(logPrefix) || p.mid(logPrefix.size()).contains(QLatin1Char('/'))) continue;
        // A row that existed before has already justified an earlier rise and must not justify a
        // second one.
        if (r.before(p)) continue;
        const auto row = r.after(p);
        if (!row || row->value(QStringLiteral("kind")).toString() != QLatin1String("refund")) continue;
        if (!isNumber(row->value(QStringLiteral("delta"))) || asInt(row->value(QStringLiteral("delta"))) != delta)
            continue;
        const QString batch = row->value(QStringLiteral("batch_id")).toString();
        if (batch.isEmpty()) continue;
        qint64 spent = 0;
        qint64 refunded = 0;
        // Sums stored rows only. The new refund is not among them and is added as delta below, and
        // a voucher row written in this same commit cannot pay for the refund.
        for (const auto& [path, data] :
             r.beforeWhere(memberPath + QStringLiteral("/credit_log"), QStringLiteral("batch_id"), batch)) {
            Q_UNUSED(path);
            const QString kind = data.value(QStringLiteral("kind")).toString();
            const qint64 d = asInt(data.value(QStringLiteral("delta")));
            // Voucher rows carry negative deltas, so the sign is turned to make spent a positive
            // amount.
            if (kind == QLatin1String("voucher")) spent += -d;
            if (kind == QLatin1String("refund")) refunded += d;
        }
        // With voucher rows adding up to -10 and 4 already refunded, a delta of 6 passes (10 >= 4
        // + 6), while 7 is refused (10 < 11).
        if (spent >= refunded + delta) return;
    }
    deny(QStringLiteral("an allowance rises only by the refund of a batch it paid for"));
}

void checkOwnCredit(const std::optional<QVariantMap>& before, const QVariantMap& after,
                    const std::optional<QVariantMap>& reference, const QString& memberPath, RuleReader& r) {
    const QString f = QStringLiteral("voucher_credit");
    // A new document may only repeat the allowance of the invite it takes up. Without an invite
    // the reference is empty, so the field must be absent.
    if (!before) {
        if (!sameField(reference, after, f)) deny(QStringLiteral("only an admin sets an allowance"));
        return;
    }
    const bool pb = before->contains(f), pa = after.contains(f);
    if (!pb && !pa) return;
    // A missing voucher_credit is a state of its own, not 0, so neither giving a member a limit
    // nor taking it away passes as a change of amount.
    if (pb != pa) deny(QStringLiteral("only an admin adds or removes an allowance limit"));
    const auto bv = before->value(f), av = after.value(f);
    // Compared before the number test, so an unchanged allowance stored as text does not block
    // other edits of the document.
    if (model::valuesEqual(bv, av)) return;
    if (!isNumber(bv) || !isNumber(av)) deny(QStringLiteral("only an admin sets an allowance"));
    // From 10, a change to 7 passes, a change to -1 is refused, and a change to 12 goes to
    // checkRefund with a delta of 2.
    const qint64 b = asInt(bv), a = asInt(av);
    if (a < b) {
        if (a < 0) deny(QStringLiteral("an allowance cannot go below 0"));
        return;
    }
    checkRefund(memberPath, a - b, r);
}

bool absentOrNull(const QVariantMap& m, const QString& field) {
    const auto v = m.value(field);
    return !v.isValid() || v.isNull();
}

// An empty list and null entries pass. The variant must hold a QVariantList itself; a QStringList
// is refused although it would convert.
bool isTextList(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantList) return false;
    for (const auto& e : v.toList()) {
        if (!e.isNull() && e.typeId() != QMetaType::QString) return false;
    }
    return true;
}

// Constrains only the values that are there: an absent or null field passes, so these checks never
// make a field mandatory.
void requireField(const QVariantMap& m, const QString& field, bool (*ok)(const QVariant&), const char* form) {
    if (absentOrNull(m, field) || ok(m.value(field))) return;
    deny(field + QStringLiteral(" must be ") + QLatin1String(form));
}

bool isTextValue(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool isBoolValue(const QVariant& v) { return v.typeId() == QMetaType::Bool; }
// Text passes here too, but checkOwnCredit accepts a changed allowance only between numbers, so a
// member can keep a text value but not alter it.
bool isCreditValue(const QVariant& v) { return isNumber(v) || isTextValue(v); }
// Each map entry must be a list of texts or null; one entry of another type refuses the whole
// field.
bool isBlockedPlans(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantMap) return false;
    const auto m = v.toMap();
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (!it.value().isNull() && !isTextList(it.value())) return false;
    }
    return true;
}

// The fields every reader of a member document takes by type.
void requireMemberTypes(const QVariantMap& doc) {
    requireField(doc, QStringLiteral("role"), isTextValue, "text");
    requireField(doc, QStringLiteral("email"), isTextValue, "text");
    requireField(doc, QStringLiteral("status"), isTextValue, "text");
    requireField(doc, QStringLiteral("is_banned"), isBoolValue, "a boolean");
    requireField(doc, QStringLiteral("isBanned"), isBoolValue, "a boolean");
    requireField(doc, QStringLiteral("permissions"), isTextList, "a list of texts");
    requireField(doc, QStringLiteral("hidden_screens"), isTextList, "a list of texts");
    requireField(doc, QStringLiteral("blocked_plans"), isBlockedPlans, "a map of plan lists");
    requireField(doc, QStringLiteral("voucher_credit"), isCreditValue, "a number");
}

// These three fields decide who owns, belongs to or is invited to the shop, so their types are
// enforced before any standing is worked out from them in a later commit.
void requireShopTypes(const QVariantMap& doc) {
    requireField(doc, QStringLiteral("owner_id"), isTextValue, "text");
    requireField(doc, QStringLiteral("allowed_users"), isTextList, "a list of texts");
    requireField(doc, QStringLiteral("pending_invites"), isTextList, "a list of texts");
}

// Gives an empty string both for a missing shop and for one without an owner; test for that before
// comparing it with an id.
QString ownerIdOf(const std::optional<QVariantMap>& shop) {
    if (!shop || ownerEmpty(*shop)) return {};
    return shop->value(QStringLiteral("owner_id")).toString();
}

// Everything in a member document that affects what the member may do. status is among them
// because "pending" stops the document from counting as membership. The comparison is on raw
// values, so even a change of letter case in role counts.
const QStringList& standingFields() {
    static const QStringList f = {QStringLiteral("role"),           QStringLiteral("is_banned"),
                                  QStringLiteral("isBanned"),       QStringLiteral("permissions"),
                                  QStringLiteral("hidden_screens"), QStringLiteral("blocked_plans"),
                                  QStringLiteral("voucher_credit"), QStringLiteral("status")};
    return f;
}

// The owner's member document: never removed, never banned or disabled, and
// its standing changes only by the owner.
void checkOwnerMemberWrite(const AuthContext& auth, const QString& ownerId, const std::optional<QVariantMap>& before,
                           const std::optional<QVariantMap>& after) {
    // Must stay first, because the following lines dereference after. The refusals down to the
    // disabled role bind the owner as well; only then does the owner's own write return.
    if (!after) deny(QStringLiteral("the shop owner cannot be removed"));
    if (bannedOf(*after)) deny(QStringLiteral("the shop owner cannot be banned"));
    if (roleOf(*after) == QLatin1String("disabled")) deny(QStringLiteral("the shop owner cannot be disabled"));
    if (auth.uid == ownerId) return;
    // Without a stored document there is nothing to compare the standing fields with, so creation
    // is left to the owner altogether.
    if (!before) deny(QStringLiteral("only the owner writes the owner's member document"));
    for (const auto& f : standingFields()) {
        if (!sameField(before, after, f)) deny(QStringLiteral("only the owner changes the owner's ") + f);
    }
}

void checkMemberWrite(const AuthContext& auth, const QString& shopId, const QString& docId, const QString& path,
                      const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after,
                      RuleReader& r) {
    // Applies to admins too, since later standings and permission checks read these fields by type
    // whoever wrote them.
    if (after) requireMemberTypes(*after);
    const auto st = standingOf(auth, shopId, r);
    // Both states are looked at, so a write that gives a document the support address is covered
    // as well as one that takes the address away.
    const bool support = (before && isSupportAddress(before->value(QStringLiteral("email")))) ||
                         (after && isSupportAddress(after->value(QStringLiteral("email"))));
    if (support && auth.email != kSupportAccountEmail) {
        // Only the owner changes the support account's membership, and only by removing it.
        if (st.owner && before && !after) return;
        deny(QStringLiteral("the support account is changed only by its removal by the owner"));
    }
    // The owner is taken from the state after the commit, so a member document written together
    // with a claim of the shop is judged by the new owner.
    const QString ownerId = ownerIdOf(r.after(QStringLiteral("shops/") + shopId));
    if (!ownerId.isEmpty() && docId == ownerId) checkOwnerMemberWrite(auth, ownerId, before, after);
    // Everything above binds admins as well; everything below is for members and accounts that are
    // joining.
    if (st.admin) return;
    if (st.banned) deny(QStringLiteral("banned"));
    if (docId != auth.uid) {
        // The one foreign document an ordinary account may touch is the pending invite carrying
        // its own e-mail, and it may only delete it. This lets the invite go once the account has
        // a document under its own uid.
        const bool placeholderForMe = before && !after && isPending(*before) && !auth.email.isEmpty() &&
                                      lowerTrim(before->value(QStringLiteral("email"))) == auth.email;
        if (placeholderForMe) return;
        deny(QStringLiteral("only an admin changes another member"));
    }
    if (!after) deny(QStringLiteral("only an admin removes a member"));
    // An invite matters only when the document is being created; later writes are compared with
    // the stored document.
    const auto placeholder = before ? std::nullopt : placeholderFor(auth, shopId, r);
    // Creating one's own document needs one of three grounds: being a member already, for instance
    // through allowed_users, an entry in pending_invites, or a pending document with the account's
    // e-mail.
    if (!before && !st.member && !st.invited && !placeholder) deny(QStringLiteral("no invite for this account"));
    if (before && !st.member) deny(QStringLiteral("not a member"));
    // The field may be left out, but if present it must be the account's own, because invites and
    // reads are matched by this e-mail.
    if (after->contains(QStringLiteral("email")) && lowerTrim(after->value(QStringLiteral("email"))) != auth.email) {
        deny(QStringLiteral("a member document carries its own account's e-mail"));
    }
    // What the new state must agree with: the stored document, else the invite, else an empty map.
    // An invite with role "admin" thus lets the new document carry "admin", while without one only
    // "user", no ban and no protected fields pass.
    const std::optional<QVariantMap> reference =
        before ? before : std::optional<QVariantMap>(placeholder.value_or(QVariantMap{}));
    if (roleOf(*reference) != roleOf(*after)) deny(QStringLiteral("only an admin changes a role"));
    if (bannedOf(*reference) != bannedOf(*after)) deny(QStringLiteral("only an admin bans or unbans"));
    for (const auto& f : protectedScalarFields()) {
        if (!sameField(reference, after, f)) deny(QStringLiteral("only an admin changes ") + f);
    }
    // Gets before as well as reference, because spending and refunds are possible only on a stored
    // document, not when taking up an invite.
    checkOwnCredit(before, *after, reference, path, r);
}

void checkLogWrite(const AuthContext& auth, const QString& shopId, const QString& docId,
                   const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after, RuleReader& r) {
    // Rows are append-only for admins too, as this stands before the admin return. checkRefund
    // sums them and depends on their staying as written.
    if (before) deny(QStringLiteral("allowance log rows are never changed"));
    if (!after) return;
    const auto st = standingOf(auth, shopId, r);
    if (st.admin) return;
    if (!st.member || docId != auth.uid) deny(QStringLiteral("only an admin writes another member's allowance log"));
    const QString memberPath = QStringLiteral("shops/") + shopId + QStringLiteral("/users/") + docId;
    // One change of the allowance, one row: each row is matched to the whole change.
    const QString logPrefix = memberPath + QStringLiteral("/credit_log/");
    // Counts the rows this commit adds to the member's log. Two rows of -3 would each match a
    // change from 10 to 7, yet the log would then show 6 spent.
    int newRows = 0;
    for (const auto& p : r.changedPaths()) {
        if (p.startsWith(logPrefix) && !p.mid(logPrefix.size()).contains(QLatin1Char('/')) && !r.before(p) &&
            r.after(p))
            ++newRows;
    }
    if (newRows > 1) deny(QStringLiteral("one allowance change is logged by one row"));
    const auto pre = r.before(memberPath);
    const auto post = r.after(memberPath);
    const QString f = QStringLiteral("voucher_credit");
    const bool hasPre = pre && isNumber(pre->value(f));
    const bool hasPost = post && isNumber(post->value(f));
    const QString kind = after->value(QStringLiteral("kind")).toString();
    const qint64 delta = asInt(after->value(QStringLiteral("delta")));
    // A voucher row must record a spend equal to the change: from 10 to 7 the delta has to be -3.
    // Both states need a numeric allowance.
    if (kind == QLatin1String("voucher") && hasPre && hasPost && delta < 0 &&
        asInt(post->value(f)) - asInt(pre->value(f)) == delta)
        return;
    if (kind == QLatin1String("refund")) {
        if (!pre || !post) deny(QStringLiteral("no member document"));
        // A member without a limit has no allowance to raise, so a refund may be logged without a
        // matching change. Both states must lack the field, otherwise the amounts are compared
        // below.
        if (!pre->contains(f) && !post->contains(f)) return;
        // The mirror of the voucher case: from 7 to 10 the delta must be 3. checkRefund verifies
        // separately that the batch has paid for it.
        if (hasPre && hasPost && delta > 0 && asInt(post->value(f)) - asInt(pre->value(f)) == delta) return;
    }
    deny(QStringLiteral("an allowance log row must match the allowance change"));
}

// The permission names the rules read, as member documents store them.
namespace rule_permissions {
const QString kVoucherCreate = QStringLiteral("voucher.create");
const QString kVoucherPrint = QStringLiteral("voucher.print");
const QString kVoucherExtend = QStringLiteral("voucher.extend");
const QString kWifiDoorUse = QStringLiteral("wifidoor.use");
const QString kSalesView = QStringLiteral("sales.view");
const QString kRouterAdmin = QStringLiteral("router.admin");
} // namespace rule_permissions

// The permissions that write a sale: creating vouchers, extending one with a
// sale, the WiFi Door's voucher and renting a port (router.admin).
const QStringList& sellingPermissions() {
    static const QStringList p{rule_permissions::kVoucherCreate, rule_permissions::kVoucherExtend,
                               rule_permissions::kWifiDoorUse, rule_permissions::kRouterAdmin};
    return p;
}

// The member's permissions by wire name: every one for the owner and admins;
// else the stored list (each entry trimmed), or the defaults when the
// document holds no list at all. An empty list grants nothing.
bool holdsPermission(const Standing& st, const QString& wireName) {
    if (st.admin) return true;
    if (!st.member) return false;
    // A member known only through allowed_users or ownership may have no member document. The
    // invalid variant then leads to the defaults below, just as a document without the field does.
    const QVariant list = st.memberDoc ? st.memberDoc->value(QStringLiteral("permissions")) : QVariant();
    if (list.typeId() != QMetaType::QVariantList) {
        static const QStringList defaults{rule_permissions::kVoucherCreate, rule_permissions::kVoucherPrint,
                                          rule_permissions::kSalesView};
        return defaults.contains(wireName);
    }
    for (const auto& e : list.toList()) {
        if (e.typeId() == QMetaType::QString && e.toString().trimmed() == wireName) return true;
    }
    return false;
}

bool holdsAnyPermission(const Standing& st, const QStringList& wireNames) {
    for (const auto& w : wireNames) {
        if (holdsPermission(st, w)) return true;
    }
    return false;
}

const QStringList& reportCounterFields() {
    static const QStringList f = {QStringLiteral("printed"),      QStringLiteral("used"),
                                  QStringLiteral("total"),        QStringLiteral("virtual"),
                                  QStringLiteral("virtual_used"), QStringLiteral("virtual_total")};
    return f;
}

// A day's report counters: made with every counter at 0, then only raised; never removed.
void checkReportWrite(const AuthContext& auth, const QString& shopId, const std::optional<QVariantMap>& before,
                      const std::optional<QVariantMap>& after, RuleReader& r) {
    requireShopMember(auth, shopId, r, QStringLiteral("the report"));
    if (!after) deny(QStringLiteral("report counters are never removed"));
    // Every counter must be present and numeric on every write, even if it has not changed, so a
    // writer has to send all six. From a stored 4, both 4 and 5 pass and 3 is refused.
    for (const auto& f : reportCounterFields()) {
        const QVariant v = after->value(f);
        if (!isNumber(v)) deny(QStringLiteral("a report counter is a number: ") + f);
        if (!before) {
            if (asInt(v) != 0) deny(QStringLiteral("report counters start at 0"));
        } else if (!isNumber(before->value(f)) || asInt(v) < asInt(before->value(f))) {
            deny(QStringLiteral("report counters only rise"));
        }
    }
}

// How long after a sale's first write a retry may still land on it.
constexpr qint64 kSaleRetryWindowMs = 5 * 60 * 1000;

// A retry of the first write: every field as stored, `created_at` either as
// stored or the server time of this write, soon after the first one.
bool isSaleRetry(const QVariantMap& before, const QVariantMap& after, RuleReader& r) {
    const QString at = QStringLiteral("created_at");
    // An identical write has no changed keys and is accepted at any time; the time limit applies
    // only when created_at differs.
    for (const auto& k : changedKeys(before, after)) {
        if (k != at) return false;
        // Without a request time the new created_at cannot be shown to be the time of this write,
        // so the retry is refused.
        const auto now = r.requestTime();
        const QVariant was = before.value(at), is = after.value(at);
        if (!now || was.typeId() != QMetaType::QDateTime || is.typeId() != QMetaType::QDateTime) return false;
        const qint64 age = was.toDateTime().msecsTo(*now);
        // For a sale stored at 12:00, a retry at 12:04 carrying 12:04 has an age of 240000 ms and
        // passes, while one at 12:06 exceeds 300000 ms and fails. A negative age means the stored
        // time lies after this request.
        if (is.toDateTime() != *now || age < 0 || age > kSaleRetryWindowMs) return false;
    }
    return true;
}

// A sale record: written once, by a member allowed to sell (or an admin) of
// the router's shop, carrying its own e-mail and the router's shop; a retry
// of the same write is accepted; never changed or removed afterwards.
void checkSaleWrite(const AuthContext& auth, const QString& routerId, const std::optional<QVariantMap>& before,
                    const std::optional<QVariantMap>& after, RuleReader& r) {
    // Read from the state before the commit, so a sale cannot be written together with the
    // creation of its router.
    const auto shop = routerShop(r.before(QStringLiteral("routers/") + routerId));
    if (!shop) deny(QStringLiteral("no such router"));
    const auto st = standingOf(auth, *shop, r);
    if (!st.member) deny(QStringLiteral("the router belongs to a shop this account is not a member of"));
    if (!after) deny(QStringLiteral("sale records are never removed"));
    if (!holdsAnyPermission(st, sellingPermissions()))
        deny(QStringLiteral("a sale is written by a member allowed to sell"));
    const QString field = QStringLiteral("creator_email");
    // The empty test comes first because a missing creator_email reads as empty and would equal
    // the e-mail of an account that has none.
    if (auth.email.isEmpty() || lowerTrim(after->value(field)) != auth.email)
        deny(QStringLiteral("a sale record carries its creator's own e-mail"));
    const QVariant shopField = after->value(QStringLiteral("shop_id"));
    if (shopField.typeId() != QMetaType::QString || shopField.toString() != *shop)
        deny(QStringLiteral("a sale record names its router's shop"));
    // Comes last, so a retry has passed the same membership, permission, e-mail and shop checks as
    // a first write.
    if (before && !isSaleRetry(*before, *after, r)) deny(QStringLiteral("a sale record is never changed"));
}

// One sale, read: with "sales.view" (admins hold it), or its own creator's.
void checkSaleRead(const AuthContext& auth, const QString& routerId, const QVariantMap& data, RuleReader& r) {
    const auto shop = routerShop(r.before(QStringLiteral("routers/") + routerId));
    if (shop && holdsPermission(standingOf(auth, *shop, r), rule_permissions::kSalesView)) return;
    // checkRead has already required membership of the router's shop, so an account that has left
    // the shop does not get here through its old sales.
    if (!auth.email.isEmpty() && lowerTrim(data.value(QStringLiteral("creator_email"))) == auth.email) return;
    deny(QStringLiteral("the router's sales are read with sales.view"));
}

void checkShopWrite(const AuthContext& auth, const QString& shopId, const std::optional<QVariantMap>& before,
                    const std::optional<QVariantMap>& after, RuleReader& r) {
    if (after) requireShopTypes(*after);
    // An owner who was in allowed_users must stay there, whoever writes, the owner included. A
    // shop that never listed its owner is not affected.
    if (before && after) {
        const QString owner = ownerIdOf(before);
        if (!owner.isEmpty() && textListContains(before->value(QStringLiteral("allowed_users")), owner, false) &&
            !textListContains(after->value(QStringLiteral("allowed_users")), owner, false)) {
            deny(QStringLiteral("the shop owner cannot be removed"));
        }
    }
    // There is no standing to consult for a new shop, so the only condition is that the creator
    // names themself as owner. Deleting a shop that does not exist is refused here too.
    if (!before) {
        if (after && after->value(QStringLiteral("owner_id")).toString() == auth.uid) return;
        deny(QStringLiteral("a new shop is owned by its creator"));
    }
    const auto st = standingOf(auth, shopId, r);
    if (after && !st.owner && auth.email != kSupportAccountEmail) {
        // Finds the support account's uid through the member documents carrying its e-mail, since
        // allowed_users holds uids. Dropping that uid from the list is left to the owner and the
        // support account itself; admins are held to this as well.
        for (const auto& [path, data] : r.beforeWhere(QStringLiteral("shops/") + shopId + QStringLiteral("/users"),
                                                      QStringLiteral("email"), kSupportAccountEmail)) {
            Q_UNUSED(data);
            const QString supportUid = paths::lastSegment(path);
            if (textListContains(before->value(QStringLiteral("allowed_users")), supportUid, false) &&
                !textListContains(after->value(QStringLiteral("allowed_users")), supportUid, false))
                deny(QStringLiteral("only the owner removes the support account"));
        }
    }
    if (st.banned) deny(QStringLiteral("banned"));
    // Deletion is settled here, because the comparisons below need both states. An admin who is
    // not the owner cannot delete the shop.
    if (!after) {
        if (st.owner) return;
        deny(QStringLiteral("only the owner deletes a shop"));
    }
    const QStringList changed = changedKeys(*before, *after);
    const bool ownerChanged = changed.contains(QStringLiteral("owner_id"));
    // Ownership can only be taken for oneself, and a shop owned by someone else stays with its
    // owner. The check precedes the admin return so that it binds admins.
    if (ownerChanged &&
        !(after->value(QStringLiteral("owner_id")).toString() == auth.uid && (st.unowned || st.owner))) {
        deny(QStringLiteral("a shop's owner cannot be replaced"));
    }
    if (st.admin) return;
    if (!st.member && !st.invited && !st.unowned) deny(QStringLiteral("not a member of the shop"));
    // For everyone who is not an admin, each changed field must be excused by one of the cases
    // below; the first that is not refuses the whole write.
    for (const auto& k : changed) {
        if (k == QLatin1String("last_login")) continue;
        // Claiming an ownerless shop may set these three fields together, but only while owner_id
        // ends up as the account itself.
        if ((k == QLatin1String("owner_id") || k == QLatin1String("owner_email") || k == QLatin1String("owner_name")) &&
            st.unowned && after->value(QStringLiteral("owner_id")).toString() == auth.uid) {
            continue;
        }
        if (k == QLatin1String("allowed_users")) {
            auto b = textSet(before->value(k));
            const auto a = textSet(after->value(k));
            // No uid may disappear and the only new one may be the account's own: {a, b} to {a, b,
            // me} passes, while dropping b or adding c fails. subtract() alters b in place, which
            // is why the before set is built again for the second half.
            const bool onlySelfAdded =
                b.subtract(a).isEmpty() && (a - textSet(before->value(k))).subtract({auth.uid}).isEmpty();
            if (onlySelfAdded && (st.member || st.invited || st.unowned)) continue;
        }
        if (k == QLatin1String("pending_invites")) {
            // Builds the list as it would be with only this account's invites taken out, and
            // accepts exactly that: ["x", "me", "y"] may become ["x", "y"], while removing "x" is
            // refused.
            QVariantList expect;
            for (const auto& e : before->value(k).toList()) {
                if (!(e.typeId() == QMetaType::QString && e.toString().trimmed().toLower() == auth.email))
                    expect.append(e);
            }
            if (model::valuesEqual(expect, after->value(k))) continue;
        }
        deny(QStringLiteral("only an admin changes the shop's ") + k);
    }
}

void checkRouterWrite(const AuthContext& auth, const QString& path, const std::optional<QVariantMap>& before,
                      const std::optional<QVariantMap>& after, RuleReader& r) {
    // Probe documents skip the membership rules only while both states name no shop or the shop
    // "__probe__". One that names any other shop falls through to the rules for ordinary routers.
    if (AccessRules::isProbeDocument(path)) {
        const auto probeShop = [](const std::optional<QVariantMap>& d) {
            return !d || !d->contains(QStringLiteral("shop_id")) ||
                   d->value(QStringLiteral("shop_id")).toString() == QLatin1String("__probe__");
        };
        if (probeShop(before) && probeShop(after)) return;
    }
    if (!before) {
        // A new router's shop comes from the after state, the only one there is, and the account
        // must already belong to that shop.
        const auto shop = routerShop(after);
        if (!shop) deny(QStringLiteral("a router names its shop"));
        requireShopMember(auth, *shop, r, QStringLiteral("the router"));
        // On creation the mere presence of the field needs router.admin, even with the value
        // false; the same holds for traffic_tracking_enabled.
        if (after->contains(QStringLiteral("sale_tracking_enabled")) &&
            !holdsPermission(standingOf(auth, *shop, r), rule_permissions::kRouterAdmin))
            deny(QStringLiteral("only a router admin switches sale tracking"));
        if (after->contains(QStringLiteral("traffic_tracking_enabled")) &&
            !holdsPermission(standingOf(auth, *shop, r), rule_permissions::kRouterAdmin))
            deny(QStringLiteral("only a router admin switches data usage tracking"));
        if (!unassignedTunnel(*after, QStringLiteral("allowed_ip")) ||
            !unassignedTunnel(*after, QStringLiteral("remote_ip"))) {
            deny(QStringLiteral("tunnel addresses are assigned by the cloud"));
        }
        return;
    }
    const auto shop = routerShop(before);
    if (!shop) deny(QStringLiteral("the router names no shop"));
    requireShopMember(auth, *shop, r, QStringLiteral("the router"));
    // Membership is enough to delete a router. The comparisons below need an after state.
    if (!after) return;
    if (!sameField(before, after, QStringLiteral("sale_tracking_enabled")) &&
        !holdsPermission(standingOf(auth, *shop, r), rule_permissions::kRouterAdmin))
        deny(QStringLiteral("only a router admin switches sale tracking"));
    if (!sameField(before, after, QStringLiteral("traffic_tracking_enabled")) &&
        !holdsPermission(standingOf(auth, *shop, r), rule_permissions::kRouterAdmin))
        deny(QStringLiteral("only a router admin switches data usage tracking"));
    // Compares two optionals, so removing shop_id or leaving it empty is refused just like naming
    // another shop.
    if (routerShop(after) != shop) deny(QStringLiteral("a router cannot move to another shop"));
    if (!sameField(before, after, QStringLiteral("allowed_ip")) ||
        !sameField(before, after, QStringLiteral("remote_ip"))) {
        deny(QStringLiteral("tunnel addresses are assigned by the cloud"));
    }
}

// An admin of a shop that lists uid among its accounts, as the commit leaves it.
bool adminOfShopListing(const AuthContext& auth, const QString& uid, RuleReader& r) {
    QSet<QString> shops;
    for (const auto& [path, data] :
         r.beforeWhereContains(QStringLiteral("shops"), QStringLiteral("allowed_users"), uid)) {
        Q_UNUSED(data);
        shops.insert(path);
    }
    // The query above knows only the stored lists. Adding the shops this commit touches finds one
    // that lists uid for the first time, which is the case when staff are added together with
    // their profile.
    for (const auto& p : r.changedPaths()) {
        const auto s = paths::segments(p);
        if (s.size() == 2 && s[0] == QLatin1String("shops")) shops.insert(p);
    }
    for (const auto& path : shops) {
        const auto after = r.after(path);
        // The after state decides whether uid is listed, so a shop that drops uid in this commit
        // no longer counts. The admin standing below still comes from the before state, so a shop
        // created in this commit gives no rights.
        if (!after || !textListContains(after->value(QStringLiteral("allowed_users")), uid, false)) continue;
        if (standingOf(auth, paths::lastSegment(path), r).admin) return true;
    }
    return false;
}

bool adminOfAnyShop(const AuthContext& auth, RuleReader& r) {
    QSet<QString> shops;
    for (const auto& [path, data] :
         r.beforeWhereContains(QStringLiteral("shops"), QStringLiteral("allowed_users"), auth.uid)) {
        Q_UNUSED(data);
        shops.insert(path);
    }
    // An owner need not be in allowed_users, so owned shops are looked up separately. Each
    // candidate still goes through standingOf, so a ban in a shop rules that shop out.
    for (const auto& [path, data] : r.beforeWhere(QStringLiteral("shops"), QStringLiteral("owner_id"), auth.uid)) {
        Q_UNUSED(data);
        shops.insert(path);
    }
    for (const auto& path : shops) {
        if (standingOf(auth, paths::lastSegment(path), r).admin) return true;
    }
    return false;
}

// The invite's account lookup: profiles whose e-mail equals one address, one document at most.
bool isEmailLookup(const Query& q, const QVariantMap& data) {
    // The limit must be exactly 1, so that the exception yields one profile for a known address
    // and cannot be used to list accounts.
    if (q.collection != QLatin1String("users") || q.limitCount != 1) return false;
    for (const auto& f : q.filters) {
        if (f.kind == Filter::Kind::Equal && f.field == QLatin1String("email") &&
            f.value.typeId() == QMetaType::QString && model::valuesEqual(f.value, data.value(QStringLiteral("email"))))
            return true;
    }
    return false;
}

} // namespace

// Matches these three paths exactly; documents below them follow the ordinary router rules.
// checkRead lets every signed-in account read them.
bool AccessRules::isProbeDocument(const QString& path) {
    return path == QLatin1String("routers/qm-write-probe") || path == QLatin1String("routers/qm-write-probe-counter") ||
           path == QLatin1String("routers/qm-write-probe-absent");
}

// data is the document being read, and viaQuery is the query that found it, or null for a direct
// read. Paths under users, shops and routers need at least two segments, as s[1] is used without a
// test.
void AccessRules::checkRead(const AuthContext& auth, const QString& path, const QVariantMap& data, RuleReader& r,
                            const Query* viaQuery) const {
    if (!auth.signedIn()) deny(QStringLiteral("not signed in"));
    const auto s = paths::segments(path);
    const QString& top = s[0];
    if (top == QLatin1String("users")) {
        if (s[1] == auth.uid) return;
        if (s.size() == 2) {
            // Lets an admin find the account to invite by its e-mail, before any shop lists that
            // account. A direct read of the same profile has to pass the listing test below.
            if (viaQuery && isEmailLookup(*viaQuery, data) && adminOfAnyShop(auth, r)) return;
            if (adminOfShopListing(auth, s[1], r)) return;
        }
        deny(QStringLiteral("another account's data"));
    }
    if (top == QLatin1String("shops")) {
        const auto st = standingOf(auth, s[1], r);
        if (s.size() == 2) {
            if (st.banned) deny(QStringLiteral("banned"));
            // Besides members, anyone may read a shop without an owner, and an invited account may
            // read the shop it is invited to; both need the shop's data before they can claim or
            // join it.
            if (st.member || ownerEmpty(data) ||
                textListContains(data.value(QStringLiteral("pending_invites")), auth.email, true)) {
                return;
            }
            deny(QStringLiteral("not a member of the shop"));
        }
        if (s.size() == 4 && s[2] == QLatin1String("users")) {
            if (st.member || s[3] == auth.uid) return;
            // Lets an account that is not a member yet see the member document carrying its
            // e-mail, which is how it finds its invite.
            if (!st.banned && !auth.email.isEmpty() && lowerTrim(data.value(QStringLiteral("email"))) == auth.email)
                return;
            deny(QStringLiteral("not a member of the shop"));
        }
        if (s.size() == 6 && s[2] == QLatin1String("users") && s[4] == QLatin1String("credit_log")) {
            if (st.member && (st.admin || s[3] == auth.uid)) return;
            deny(QStringLiteral("another member's allowance log"));
        }
        if (st.member) return;
        deny(QStringLiteral("not a member of the shop"));
    }
    if (top == QLatin1String("routers")) {
        if (isProbeDocument(path)) return;
        if (s.size() == 2) {
            // The router's own data names the shop here, while documents below it have to look the
            // router up through the reader.
            const auto shop = routerShop(data);
            if (!shop) deny(QStringLiteral("the router names no shop"));
            requireShopMember(auth, *shop, r, QStringLiteral("the router"));
            return;
        }
        requireRouterMember(auth, s[1], r, false);
        // Membership has been established on the line above; a sale additionally needs sales.view
        // or the reader's own e-mail as its creator.
        if (s.size() == 4 && s[2] == QLatin1String("sales")) checkSaleRead(auth, s[1], data, r);
        return;
    }
}

namespace access_rules_detail {

// The part of a path whose standing decides the read of every document below
// it: "routers/{id}" for a router's sub-documents, "shops/{id}" for a shop's
// collections but its members; empty when the document's own data counts.
QStringView readScope(const QString& path) {
    // The result is a view into path, so the caller's string must outlive it.
    const QStringView p(path);
    // Gives the position of the slash after the id, or -1 if the prefix differs or nothing follows
    // the id. "routers/r1/devices/d1" therefore yields "routers/r1", while "routers/r1" itself
    // yields an empty view.
    const auto scopeOf = [&](QLatin1String top) -> qsizetype {
        if (!p.startsWith(top)) return -1;
        return p.indexOf(QLatin1Char('/'), top.size());
    };
    if (const qsizetype cut = scopeOf(QLatin1String("routers/")); cut > 0) {
        // A sale's read may turn on its own creator: each is checked.
        if (p.mid(cut + 1).startsWith(QLatin1String("sales/"))) return {};
        return p.left(cut);
    }
    if (const qsizetype cut = scopeOf(QLatin1String("shops/")); cut > 0) {
        // Member documents and their logs are left out because their reads depend on whose
        // document it is, so one allowed read says nothing about the next.
        const QStringView rest = p.mid(cut + 1);
        if (!rest.startsWith(QLatin1String("users/")) && rest != QLatin1String("users")) return p.left(cut);
    }
    return {};
}

QStringView saleRouter(const QString& path) {
    const QStringView p(path);
    static const QLatin1String top("routers/");
    static const QLatin1String sales("/sales/");
    if (!p.startsWith(top)) return {};
    // For "routers/r1/sales/s9" the cut is 10, the seven characters from there are "/sales/", and
    // the result is "r1". An empty router id, an empty sale id or a deeper path gives an empty
    // view. The view points into path.
    const qsizetype cut = p.indexOf(QLatin1Char('/'), top.size());
    if (cut <= top.size() || p.mid(cut, sales.size()) != sales) return {};
    const QStringView sale = p.mid(cut + sales.size());
    if (sale.isEmpty() || sale.contains(QLatin1Char('/'))) return {};
    return p.mid(top.size(), cut - top.size());
}

} // namespace access_rules_detail

void checkQueryReads(const AccessRules& rules, const AuthContext& auth, const std::vector<DocumentSnapshot>& docs,
                     RuleReader& r, const Query* viaQuery) {
    // One check object serves all the documents of the query. Each document's data is handed over
    // through a callable returning a reference, so no map is copied here and docs must stay
    // unchanged during the call.
    QueryReadCheck check(rules, auth, r, viaQuery);
    for (const auto& d : docs) check.check(d.path, [&d]() -> const QVariantMap& { return d.data; });
}

// Answers instead of throwing. False does not mean that no sale may be read: a member without the
// permission can still read the sales they created, one by one.
bool AccessRules::readsEverySale(const AuthContext& auth, const QString& routerId, RuleReader& r) const {
    // What checkRead of a sale allows without reading the sale: a member of
    // the router's shop holding "sales.view".
    if (!auth.signedIn()) return false;
    const auto shop = routerShop(r.before(QStringLiteral("routers/") + routerId));
    if (!shop) return false;
    const auto st = standingOf(auth, *shop, r);
    return st.member && holdsPermission(st, rule_permissions::kSalesView);
}

// The read rules for a document that does not exist, using the path and the standing alone. Rules
// that look at the document's own data, such as an invite's e-mail, cannot apply here.
void AccessRules::checkReadMissing(const AuthContext& auth, const QString& path, RuleReader& r) const {
    if (!auth.signedIn()) deny(QStringLiteral("not signed in"));
    const auto s = paths::segments(path);
    const QString& top = s[0];
    if (top == QLatin1String("users")) {
        if (s[1] == auth.uid) return;
        if (s.size() == 2 && adminOfShopListing(auth, s[1], r)) return;
        deny(QStringLiteral("another account's data"));
    }
    if (top == QLatin1String("shops") && s.size() > 2) {
        const auto st = standingOf(auth, s[1], r);
        // An account may always learn that it has no member document in a shop, even before
        // joining or while banned.
        if (s.size() == 4 && s[2] == QLatin1String("users") && s[3] == auth.uid) return;
        if (s.size() == 6 && s[2] == QLatin1String("users") && s[4] == QLatin1String("credit_log")) {
            if (st.member && (st.admin || s[3] == auth.uid)) return;
            deny(QStringLiteral("another member's allowance log"));
        }
        if (st.member) return;
        deny(QStringLiteral("not a member of the shop"));
    }
    if (top == QLatin1String("routers") && s.size() > 2) {
        // A missing router names no shop to be a member of, so there is nothing to check and the
        // absence may be reported.
        if (!r.before(QStringLiteral("routers/") + s[1])) return;
        requireRouterMember(auth, s[1], r, false);
    }
}

void AccessRules::checkList(const AuthContext& auth, const QString& collection, RuleReader& r) const {
    if (!auth.signedIn()) deny(QStringLiteral("not signed in"));
    // The list's rule turns on the account and the documents before() gives alone.
    const QString key = allowedKey(u'L', auth, collection);
    if (wasAllowed(r, key)) return;
    checkListOf(auth, collection, r);
    // Reached only if checkListOf did not throw, so the memo holds nothing but allowed lists.
    keepAllowed(r, key);
}

// The sign-in test stays outside the memo, so a kept entry never replaces it. False only means
// that the scope has not been allowed yet, and the documents must be checked.
bool AccessRules::allowedScope(const AuthContext& auth, const QString& scope, RuleReader& r) const {
    return auth.signedIn() && wasAllowed(r, allowedKey(u'S', auth, scope));
}

// Performs no check itself: call it only after a read decided by this scope's standing has been
// allowed for the same account and reader.
void AccessRules::keepAllowedScope(const AuthContext& auth, const QString& scope, RuleReader& r) const {
    keepAllowed(r, allowedKey(u'S', auth, scope));
}

void AccessRules::checkListOf(const AuthContext& auth, const QString& collection, RuleReader& r) const {
    const auto s = paths::segments(collection);
    if (s.size() < 3) return; // top-level collections: every document is checked
    if (s[0] == QLatin1String("users")) {
        if (s[1] == auth.uid) return;
        deny(QStringLiteral("another account's data"));
    }
    if (s[0] == QLatin1String("shops")) {
        const auto st = standingOf(auth, s[1], r);
        // Stands before the members case, so a banned account cannot list members, although it may
        // still read its own member document directly.
        if (st.banned) deny(QStringLiteral("banned"));
        if (s.size() == 3 && s[2] == QLatin1String("users")) return; // members, or invites addressed to the account
        if (s.size() == 5 && s[2] == QLatin1String("users") && s[4] == QLatin1String("credit_log")) {
            if (st.member && (st.admin || s[3] == auth.uid)) return;
            deny(QStringLiteral("another member's allowance log"));
        }
        if (st.member) return;
        deny(QStringLiteral("not a member of the shop"));
    }
    if (s[0] == QLatin1String("routers")) {
        requireRouterMember(auth, s[1], r, false);
    }
}

// A collection-group query spans all shops, so it must be tied by an equality filter on shop_id to
// a shop the account belongs to. The first such filter decides.
void AccessRules::checkGroupQuery(const AuthContext& auth, const Query& q, RuleReader& r) const {
    if (!auth.signedIn()) deny(QStringLiteral("not signed in"));
    for (const auto& f : q.filters) {
        if (f.kind != Filter::Kind::Equal || f.field != QLatin1String("shop_id") ||
            f.value.typeId() != QMetaType::QString || f.value.toString().isEmpty())
            continue;
        const auto st = standingOf(auth, f.value.toString(), r);
        // A filter naming some other shop is passed over and not refused at once; if no later
        // filter fits, the query ends in the denial below.
        if (!st.member) continue;
        // The shop-wide sales and voucher uses are the reports' reads.
        const bool salesRead = q.collection == QLatin1String("sales") || q.collection == QLatin1String("voucher_usage");
        if (salesRead && !holdsPermission(st, rule_permissions::kSalesView))
            deny(QStringLiteral("the shop's sales are read with sales.view"));
        return;
    }
    deny(QStringLiteral("a collection-group read names the reader's own shop"));
}

void AccessRules::checkFile(const AuthContext& auth, const QString& path, RuleReader& r) const {
    if (!auth.signedIn()) deny(QStringLiteral("not signed in"));
    const auto s = paths::segments(path);
    // Refused before the path is interpreted: in "shops/s1/../s2/f" the membership test would look
    // at s1 while the path leads elsewhere.
    for (const auto& seg : s) {
        if (seg.isEmpty() || seg == QLatin1String(".") || seg == QLatin1String(".."))
            deny(QStringLiteral("a malformed file path"));
    }
    // A file needs a root, an id and at least one further segment, which also makes the s[1] below
    // valid.
    if (s.size() < 3) deny(QStringLiteral("files live under a shop, a router or an account"));
    if (s[0] == QLatin1String("shops")) return requireShopMember(auth, s[1], r, QStringLiteral("the file"));
    if (s[0] == QLatin1String("routers")) return requireRouterMember(auth, s[1], r, false);
    if (s[0] == QLatin1String("users") && s[1] == auth.uid) return;
    deny(QStringLiteral("files live under a shop, a router or an account"));
}

// No before state means a creation and no after state a deletion. Each write of a commit is judged
// on its own, and the helpers use the reader where it must agree with another one.
void AccessRules::checkWrite(const AuthContext& auth, const QString& path, const std::optional<QVariantMap>& before,
                             const std::optional<QVariantMap>& after, RuleReader& r) const {
    if (!auth.signedIn()) deny(QStringLiteral("not signed in"));
    // The path's segments read in place; a callee gets its own copy of one.
    QVarLengthArray<QStringView, 8> s;
    const QStringView p(path);
    qsizetype at = 0;
    // For "shops/s1/users/u1" the cuts are 5, 8 and 14. The last segment has no slash after it and
    // is appended after the loop. The segments are views into path, hence the toString() calls for
    // the helpers.
    for (qsizetype cut; (cut = p.indexOf(u'/', at)) >= 0; at = cut + 1) s.append(p.sliced(at, cut - at));
    s.append(p.sliced(at));
    const QStringView top = s[0];
    if (top == QLatin1String("users")) {
        if (s[1] == auth.uid) return;
        // The profile of a staff account that a shop's admin has just added.
        if (s.size() == 2 && !before && after &&
            (!after->contains(QStringLiteral("uid")) || after->value(QStringLiteral("uid")).toString() == s[1]) &&
            adminOfShopListing(auth, s[1].toString(), r))
            return;
        // The exception above covers creation only, so an admin can neither change nor delete
        // another account's profile afterwards.
        deny(QStringLiteral("another account's data"));
    }
    if (top == QLatin1String("shops")) {
        if (s.size() == 2) return checkShopWrite(auth, s[1].toString(), before, after, r);
        if (s.size() == 4 && s[2] == QLatin1String("users"))
            return checkMemberWrite(auth, s[1].toString(), s[3].toString(), path, before, after, r);
        if (s.size() == 6 && s[2] == QLatin1String("users") && s[4] == QLatin1String("credit_log")) {
            return checkLogWrite(auth, s[1].toString(), s[3].toString(), before, after, r);
        }
        if (s.size() == 4 && s[2] == QLatin1String("reports"))
            return checkReportWrite(auth, s[1].toString(), before, after, r);
        // Collections of a shop without a rule of their own are open to every member; one that
        // needs more must be matched before this point.
        const auto st = standingOf(auth, s[1].toString(), r);
        if (st.member) return;
        deny(QStringLiteral("not a member of the shop"));
    }
    if (top == QLatin1String("routers")) {
        if (s.size() == 2) return checkRouterWrite(auth, path, before, after, r);
        if (s.size() == 4 && s[2] == QLatin1String("sales"))
            return checkSaleWrite(auth, s[1].toString(), before, after, r);
        // Refused without looking at the standing, so not even the shop's owner can write these;
        // the same goes for the usage records below.
        if (s.size() >= 3 && s[2] == QLatin1String("voucher_usage"))
            deny(QStringLiteral("voucher use records are written by the relay only"));
        if (s.size() >= 3 && (s[2] == QLatin1String("traffic_daily") || s[2] == QLatin1String("traffic_hourly") ||
                              s[2] == QLatin1String("traffic_meta")))
            deny(QStringLiteral("usage records are written by the relay only"));
        // The true lets a commit create a router together with documents below it, judged by the
        // shop the new router names.
        requireRouterMember(auth, s[1].toString(), r, true);
        return;
    }
    // Writes are closed by default: a top-level collection not handled above cannot be written
    // through these rules.
    deny(QStringLiteral("written by the cloud only"));
}

} // namespace qm::cloud
