/*
 * Gives the watch rules their shared tools: building findings without items, mapping a rule to its
 * action if it has one, sorting findings for display and reading typed values out of router rows.
 * The readers build on one another: intOf parses what strOf returns, and flagOf turns to
 * flagOfText when the value is not already a bool. Unreadable text becomes false or 0 without an
 * error, so a rule that must tell a missing key from a false one asks hasKey first.
 */
#include "features/watchtower/model/watch_finding.h"

#include <algorithm>

namespace qm {

QList<WatchRule> allWatchRules() {
    QList<WatchRule> out;
    // The cast relies on the enumerators running from 0 without gaps.
    for (int i = 0; i < kWatchRuleCount; ++i) out << WatchRule(i);
    return out;
}

QString watchTargetKindName(WatchTargetKind kind) {
    // There is no default branch, so a compiler that warns about incomplete switches points at a
    // kind left out here.
    switch (kind) {
    case WatchTargetKind::server: return QStringLiteral("server");
    case WatchTargetKind::garden: return QStringLiteral("garden");
    case WatchTargetKind::gardenIp: return QStringLiteral("gardenIp");
    case WatchTargetKind::address: return QStringLiteral("address");
    case WatchTargetKind::user: return QStringLiteral("user");
    case WatchTargetKind::session: return QStringLiteral("session");
    case WatchTargetKind::binding: return QStringLiteral("binding");
    case WatchTargetKind::lockoutRecord: return QStringLiteral("lockoutRecord");
    }
    return {};
}

// Leaves out extra, as operator== does, so two targets that differ only there print the same.
QString WatchTarget::toString() const {
    return QStringLiteral("WatchTarget(") + watchTargetKindName(kind) + QStringLiteral(", id: ") + id +
           QStringLiteral(", name: ") + name + QStringLiteral(", mac: ") + mac + QLatin1Char(')');
}

// Hashes exactly the four fields that operator== compares. Mixing in extra here would give equal
// targets different hashes and break lookups in hash containers.
size_t qHash(const WatchTarget& t, size_t seed) noexcept { return qHashMulti(seed, int(t.kind), t.id, t.name, t.mac); }

// Both halves are needed: an empty hotspot table gives a hotspotOff finding without targets, and
// freeNetworkDevices has no action at all.
bool WatchFinding::canAct() const { return !targets.isEmpty() && watchActionOf(rule).has_value(); }

namespace watch_finding_detail {
namespace {

// A finding with nothing to act on.
WatchFinding withoutItems(WatchRule rule, WatchSeverity severity, std::optional<WatchNote> note,
                          std::optional<QString> arg) {
    WatchFinding f;
    f.rule = rule;
    f.severity = severity;
    f.note = note;
    f.arg = std::move(arg);
    return f;
}

} // namespace
} // namespace watch_finding_detail

// Clean does not mean blank: the finding may still carry a note such as ipv6Off, or an arg such as
// the number of blocked bindings.
WatchFinding WatchFinding::clean(WatchRule rule, std::optional<WatchNote> note, std::optional<QString> arg) {
    return watch_finding_detail::withoutItems(rule, WatchSeverity::clean, note, std::move(arg));
}

WatchFinding WatchFinding::notChecked(WatchRule rule, WatchNote note, std::optional<QString> arg) {
    return watch_finding_detail::withoutItems(rule, WatchSeverity::notChecked, note, std::move(arg));
}

std::optional<RouterRows> WatchTables::qmWanMembers() const {
    // Unread members stay absent and do not become an empty list, because countersOf takes an
    // empty list as proof that there is no WAN and then judges the DNS counter alone.
    if (!wanMembers) return std::nullopt;
    RouterRows out;
    for (const RouterRow& row : *wanMembers)
        if (strOf(row, QStringLiteral("list")) == QLatin1String("QM_WAN")) out << row;
    return out;
}

const WatchThresholds& watchThresholds() {
    // Built once on first use and never changed, so callers may keep the reference.
    static const WatchThresholds kThresholds{};
    return kThresholds;
}

std::optional<WatchAction> watchActionOf(WatchRule rule) {
    switch (rule) {
    case WatchRule::hotspotOff: return WatchAction::turnOn;
    case WatchRule::walledGarden: return WatchAction::removeEntry;
    case WatchRule::ipv6Door: return WatchAction::disableAddress;
    case WatchRule::unmanagedAccount: return WatchAction::deleteAccount;
    case WatchRule::expiredNotCut: return WatchAction::disableVoucher;
    case WatchRule::possibleSharing: return WatchAction::endSession;
    case WatchRule::vvipDevices: return WatchAction::removeVvip;
    case WatchRule::lockedOut: return WatchAction::unlock;
    case WatchRule::freePlanSessions: return WatchAction::endSession;
    // These rules only report; canAct is false for them whatever targets they carry.
    case WatchRule::trafficThrough:
    case WatchRule::watchCounters:
    case WatchRule::dnsHeavy:
    case WatchRule::freeNetworkDevices: return std::nullopt;
    }
    return std::nullopt;
}

namespace watch_finding_detail {
namespace {

// The enum's own order cannot serve for sorting: notChecked has the highest value there but ranks
// between warning and info here.
int rankOf(WatchSeverity severity) {
    switch (severity) {
    case WatchSeverity::serious: return 0;
    case WatchSeverity::warning: return 1;
    case WatchSeverity::notChecked: return 2;
    case WatchSeverity::info: return 3;
    case WatchSeverity::clean: return 4;
    }
    return 4;
}

} // namespace
} // namespace watch_finding_detail

QList<WatchFinding> orderedForDisplay(const QList<WatchFinding>& findings) {
    QList<WatchFinding> out = findings;
    // Two warnings from possibleSharing (8) and lockedOut (10) come out in that order, after any
    // serious finding. Being stable, the sort leaves findings with the same severity and rule in
    // their incoming order.
    std::stable_sort(out.begin(), out.end(), [](const WatchFinding& a, const WatchFinding& b) {
        const int ra = watch_finding_detail::rankOf(a.severity);
        const int rb = watch_finding_detail::rankOf(b.severity);
        if (ra != rb) return ra < rb;
        return int(a.rule) < int(b.rule);
    });
    return out;
}

QString strOf(const RouterRow& row, const QString& key) {
    const QString text = row.text(key);
    // Trims only when a blank stands at either end, so the usual text is returned without building
    // a new string.
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace())) return text.trimmed();
    return text;
}

bool flagOf(const RouterRow& row, const QString& key) {
    const QVariant v = row.value(key);
    // A value stored as a real bool is taken as it is; anything else is judged by its text.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    return flagOfText(v.toString());
}

bool flagOfText(const QString& text) {
    // The trimmed text lower-cased is "true" or "yes": only ASCII letters
    // lower-case to these, so they are compared in place.
    const QStringView t = QStringView(text).trimmed();
    // The word must match in full: " Yes " is trimmed and accepted, while "1", "on" and empty text
    // are false.
    const auto is = [t](QLatin1String word) {
        if (t.size() != word.size()) return false;
        for (qsizetype i = 0; i < t.size(); ++i) {
            char16_t c = t[i].unicode();
            if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
            if (c != char16_t(word[i].unicode())) return false;
        }
        return true;
    };
    return is(QLatin1String("true")) || is(QLatin1String("yes"));
}

std::int64_t intOf(const RouterRow& row, const QString& key) { return intOfText(strOf(row, key)); }

std::int64_t intOfText(const QString& text) {
    // Plain digits, as counters nearly always read, without the locale's parser.
    if (!text.isEmpty() && text.size() <= 18) {
        // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so this
        // loop cannot overflow. Signed, longer or mixed texts go to the parser below.
        std::int64_t n = 0;
        bool digits = true;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < u'0' || u > u'9') {
                digits = false;
                break;
            }
            n = n * 10 + (u - u'0');
        }
        if (digits) return n;
    }
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    // Text that is no whole 64-bit number counts as 0, so "12 kB" adds nothing to a sum.
    return ok ? n : 0;
}

bool hasKey(const RouterRow& row, const QString& key) { return row.contains(key); }

bool isDisabledRow(const RouterRow& row) { return flagOf(row, QStringLiteral("disabled")); }

// Makes a comparison key, so that the same MAC in different case lands on one hash entry.
QString macKeyOf(const QString& mac) { return mac.trimmed().toUpper(); }

} // namespace qm
