/*
 * Builds the look-up record of a voucher from router rows and derives its totals, times and
 * status. fromUserRow() starts a fresh record with the user row's counters kept as text, so
 * takeSessions() has to come after it to add the live figures. The totals join both parts on each
 * call, and the times, the reset check and the status build on these fields. The lease functions
 * form the query for a phone's MAC and turn the reply into a name and Android version.
 */
#include "features/users/model/voucher_info.h"

#include "core/scripts/auto_delete_script.h"
#include "core/scripts/plans/plan_name.h"
#include "core/utils/whole_number.h"
#include "core/vouchers/voucher_stamps.h"

#include <QRegularExpression>

namespace qm {

namespace voucher_info_detail {
namespace {

std::optional<qint64> integerOf(const QString& text) { return wholeNumberIn<qint64>(text); }

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

} // namespace
} // namespace voucher_info_detail

// Separators do not matter: "aa-bb-cc-dd-ee-ff" gives "AA:BB:CC:DD:EE:FF". Hexadecimal letters in
// surrounding words count too, so "mac aabbccddeeff" has 14 digits and gives none.
std::optional<QString> normaliseMac(const QString& text) {
    const QString upper = text.toUpper();
    QString digits;
    for (const QChar c : upper)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            digits += c;
    if (digits.size() != 12) return std::nullopt;
    QStringList pairs;
    for (int i = 0; i < 12; i += 2) pairs << digits.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}

// Unlike normaliseMac(), this keeps separators and length as found.
QString boundMacOf(const std::optional<QString>& value) {
    const QString mac = value.value_or(QString()).trimmed().toUpper();
    return mac == QLatin1String("00:00:00:00:00:00") ? QString() : mac;
}

// Without a lease the MAC is still kept and the state stays at its default, notConnected. unread
// is not set here.
VoucherPhone VoucherPhone::fromLease(const QString& mac, const std::optional<RouterRow>& lease) {
    VoucherPhone p;
    p.mac = mac.trimmed().toUpper();
    if (!lease) return p;
    p.state = VoucherPhoneState::found;
    p.hostName = rowText(*lease, QStringLiteral("host-name")).trimmed();
    p.androidVersion = androidVersionOf(rowText(*lease, QStringLiteral("class-id")));
    return p;
}

std::optional<int> VoucherPhone::androidVersionOf(const QString& classId) {
    // At most three digits, so toInt() cannot overflow. The anchors reject any text before or
    // after the number.
    static const QRegularExpression re(QStringLiteral("^android-dhcp-([0-9]{1,3})$"));
    const auto m = re.match(classId.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt();
}

bool VoucherPhone::isPrivateMac(const QString& mac) {
    QString digits;
    for (const QChar c : mac)
        if (voucher_info_detail::isHex(c)) digits += c;
    if (digits.size() != 12) return false;
    bool ok = false;
    const int first = digits.left(2).toInt(&ok, 16);
    // 0x02 is the locally administered bit of the first octet: DA has it set and counts as
    // private, 3C does not.
    return ok && (first & 0x02) != 0;
}

// The query word makes the router select by MAC, and .proplist limits the reply to the address and
// the two fields fromLease() reads.
QStringList phoneLeaseWords(const QString& mac) {
    return {QStringLiteral("/ip/dhcp-server/lease/print"), QStringLiteral("?mac-address=") + mac,
            QStringLiteral("=.proplist=mac-address,host-name,class-id")};
}

VoucherInfo VoucherInfo::fromUserRow(const RouterRow& row) {
    VoucherInfo v;
    v.id = rowText(row, QStringLiteral(".id"));
    v.name = rowText(row, QStringLiteral("name"));
    // Only an absent key keeps "default"; a profile that is present but empty overwrites it.
    if (row.contains(QStringLiteral("profile"))) v.profile = rowText(row, QStringLiteral("profile"));
    v.comment = rowText(row, QStringLiteral("comment"));
    v.boundMac = boundMacOf(row.contains(QStringLiteral("mac-address"))
                                ? std::optional<QString>(rowText(row, QStringLiteral("mac-address")))
                                : std::nullopt);
    v.uptime = rowText(row, QStringLiteral("uptime"));
    v.limitUptime = rowText(row, QStringLiteral("limit-uptime"));
    v.bytesIn = rowText(row, QStringLiteral("bytes-in"));
    v.bytesOut = rowText(row, QStringLiteral("bytes-out"));
    v.limitBytesTotal = rowText(row, QStringLiteral("limit-bytes-total"));
    v.disabled = rowText(row, QStringLiteral("disabled")) == QLatin1String("true");
    v.email = rowText(row, QStringLiteral("email"));
    return v;
}

void VoucherInfo::takeSessions(const RouterRows& sessions) {
    // An empty list changes nothing, so it does not set a record that is already online back to
    // offline.
    if (sessions.isEmpty()) return;
    online = true;
    const RouterRow& first = sessions.first();
    sessionAddress = rowText(first, QStringLiteral("address"));
    sessionMac = rowText(first, QStringLiteral("mac-address"));
    sessionUptime = rowText(first, QStringLiteral("uptime"));
    // The sums start from zero, so a repeated call replaces the earlier figures instead of
    // doubling them.
    sessionBytesIn = 0;
    sessionBytesOut = 0;
    qint64 seconds = 0;
    for (const RouterRow& s : sessions) {
        sessionBytesIn += voucher_info_detail::integerOf(rowText(s, QStringLiteral("bytes-in"))).value_or(0);
        sessionBytesOut += voucher_info_detail::integerOf(rowText(s, QStringLiteral("bytes-out"))).value_or(0);
        // Sessions of 1h and 30m add up to 5,400 seconds, while sessionUptime keeps the first
        // one's "1h".
        seconds += parseRouterOsDuration(rowText(s, QStringLiteral("uptime")));
    }
    sessionUptimeSeconds = seconds;
}

QString VoucherInfo::shownComment() const { return withoutAutoDeleteStamp(comment); }

// A counter that is no whole number counts as 0, leaving just the session bytes.
qint64 VoucherInfo::totalBytesIn() const {
    return voucher_info_detail::integerOf(bytesIn).value_or(0) + sessionBytesIn;
}

qint64 VoucherInfo::totalBytesOut() const {
    return voucher_info_detail::integerOf(bytesOut).value_or(0) + sessionBytesOut;
}

qint64 VoucherInfo::totalUptimeSeconds() const {
    const qint64 own = parseRouterOsDuration(uptime);
    // The sum over all sessions takes precedence; the single session text serves only when no sum
    // was stored.
    if (sessionUptimeSeconds) return own + *sessionUptimeSeconds;
    return own + parseRouterOsDuration(sessionUptime);
}

VoucherTimes VoucherInfo::times(std::optional<QDateTime> now) const {
    return VoucherTimes::of(comment, disabled, email, profile, totalUptimeSeconds(), std::nullopt, online, now);
}

bool VoucherInfo::notStartedByRouter() const {
    if (!online) return false;
    // One marker of the four is enough to count as started.
    for (const char* marker : {kEndMarker, kDataLimitMarker, kUptimeLimitMarker, kActivationMarker})
        if (comment.contains(QLatin1String(marker))) return false;
    return true;
}

// The checks go from flag to stamps to counters, and a single byte or second of use suffices.
bool VoucherInfo::hasSomethingToReset() const {
    if (disabled) return true;
    if (VoucherStamps::parse(comment, email).started) return true;
    return totalBytesIn() + totalBytesOut() >= 1 || totalUptimeSeconds() >= 1;
}

// The first match wins: a disabled voucher with a live session reads "Disabled", and an online one
// whose comment says expired reads "Online".
QString VoucherInfo::status() const {
    if (disabled) return QStringLiteral("Disabled");
    if (online) return QStringLiteral("Online");
    // Matches the word anywhere in the comment, in any letter case.
    if (comment.toLower().contains(QLatin1String("expired"))) return QStringLiteral("Expired");
    // Goes by the row's uptime alone; traffic without uptime still reads "Unused".
    if (!uptime.isEmpty() && uptime != QLatin1String("0s")) return QStringLiteral("Used (offline)");
    return QStringLiteral("Unused");
}

} // namespace qm
