/*
 * Decides from a router's own replies whether it can be set up, and words the messages shown when
 * it cannot. Version, device-mode and uptime texts are parsed into numbers or yes/no answers, and
 * an unreadable version or uptime gives no value instead of a guess. The device-mode messages
 * share one explanation, built from the list of features found switched off. Apart from constants
 * built on first use, the functions keep no state, so they can be called in any order.
 */
#include "core/services/enrolment/router_readiness.h"

#include "core/scripts/quillmeade_subnets.h"

#include <QRegularExpression>

namespace qm::readiness {

// The order here is also the order in which switched-off features are named to the user.
const QStringList& neededFeatures() {
    static const QStringList names{QStringLiteral("hotspot"), QStringLiteral("scheduler"), QStringLiteral("fetch")};
    return names;
}

bool routerTrue(const QString& value) {
    const QString v = value.toLower();
    return v == QLatin1String("true") || v == QLatin1String("yes");
}

// Reads the digits before the first dot: "7.14.2" gives 7, and leading spaces are skipped. A bare
// "7" gives none because the dot is required, as does a number too large for an int.
std::optional<int> routerOsMajor(const QString& version) {
    qsizetype i = 0;
    while (i < version.size() && version[i] == QLatin1Char(' ')) ++i;
    const qsizetype start = i;
    while (i < version.size() && version[i].isDigit() && version[i].unicode() < 128) ++i;
    if (i == start || i >= version.size() || version[i] != QLatin1Char('.')) return std::nullopt;
    bool ok = false;
    const int major = version.mid(start, i - start).toInt(&ok);
    if (!ok) return std::nullopt;
    return major;
}

QString routerOsTooOld(const QString& version) {
    return QStringLiteral("This router runs RouterOS ") + version.trimmed() +
           QStringLiteral(". Quillmeade needs RouterOS 7, so nothing was changed on it. Upgrade it first: in WinBox "
                          "open System > Packages, press Check For Updates, set Channel to \"upgrade\" and press "
                          "Download&Install. When it has restarted on RouterOS 7, try again.");
}

// Only an explicit "false" or "no" counts as off. Any other value, an empty one included, is not
// held against the router.
QStringList deviceModeFeaturesOff(const RouterRow& row) {
    QStringList off;
    for (const QString& f : neededFeatures()) {
        const QString v = rowText(row, f).toLower();
        if (v == QLatin1String("false") || v == QLatin1String("no")) off << f;
    }
    return off;
}

// A flagged router is refused whatever its mode. An empty mode passes the mode test, so the
// feature list alone decides then; a named mode outside the three fails even with every feature
// on.
bool deviceModeAcceptable(const RouterRow& row) {
    if (routerTrue(rowText(row, QStringLiteral("flagged")))) return false;
    const QString mode = rowText(row, QStringLiteral("mode")).trimmed().toLower();
    if (!mode.isEmpty() && mode != QLatin1String("advanced") && mode != QLatin1String("enterprise") &&
        mode != QLatin1String("rose"))
        return false;
    return deviceModeFeaturesOff(row).isEmpty();
}

// With no feature to blame, the reason falls back to the mode itself, so the sentence built around
// it stays complete.
QString deviceModeWhy(const QStringList& off) {
    if (off.isEmpty()) return QStringLiteral("Quillmeade needs \"advanced\" mode");
    return QStringLiteral("it switches off ") + off.join(QStringLiteral(", ")) +
           QStringLiteral(", which Quillmeade needs");
}

QString deviceModeRefused(const QString& mode, const QStringList& off) {
    return QStringLiteral("This router is in \"") + mode + QStringLiteral("\" mode: ") + deviceModeWhy(off) +
           QStringLiteral(" - and it did not take the change to \"advanced\" mode. RouterOS allows three tries, and "
                          "switching the router off and on again clears that count for certain. Unplug its power for "
                          "10 seconds, plug it back in, wait about a minute for it to start, then try again. The "
                          "setup did not run.");
}

QString deviceModeStillRestricted(const QString& mode, const QStringList& off) {
    return QStringLiteral("The router restarted, but it is still in \"") + mode + QStringLiteral("\" mode: ") +
           deviceModeWhy(off) +
           QStringLiteral(". The setup did not run on it. The power has to go off within 5 minutes of the app asking, "
                          "while the app is waiting, and stay off for 10 seconds. Try again, and unplug it as soon as "
                          "the app says so.");
}

QString deviceModeUnreadable() {
    return QStringLiteral("The app could not read this router's device-mode, so it did not change anything on it. "
                          "Check the connection to the router and try again.");
}

QString routerFlagged() {
    return QStringLiteral("RouterOS has flagged this router as possibly tampered with, and a flagged router switches "
                          "off what Quillmeade needs. Nothing was changed on it. Have it checked (WinBox: System > "
                          "Device Mode) before using it.");
}

QString missedPowerCycle() {
    return QStringLiteral("The app asked this router to change to \"advanced\" mode and waited, but did not see it "
                          "switched off and on again, so the setup did not run on it. Try again: as soon as the app "
                          "says so, unplug the router's power for 10 seconds and plug it back in (within 5 minutes).");
}

// Minutes are not folded into hours and seconds are padded to two digits: 65 gives "1:05", 3600
// gives "60:00", and a negative count gives "0:00".
QString minutesSeconds(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// An empty offSeconds means that the router has not been seen going off yet, and only then are the
// mode, the features and the remaining time used. Afterwards the text counts up from the loss, and
// near chooses between waiting for the router and reconnecting this device.
QString powerCycleWaitStatus(const QString& mode, const QStringList& off, std::optional<qint64> offSeconds,
                             qint64 secondsLeft, bool near) {
    if (!offSeconds) {
        return QStringLiteral("This router is in \"") + mode + QStringLiteral("\" mode: ") + deviceModeWhy(off) +
               QStringLiteral(". To change it to \"advanced\", unplug the router's power now, wait 10 seconds and "
                              "plug it back in. The app carries on by itself when the router is back - keep this "
                              "device on its network. Waiting... ") +
               minutesSeconds(secondsLeft);
    }
    if (near) {
        return QStringLiteral("The router went off ") + minutesSeconds(*offSeconds) +
               QStringLiteral(" ago. Plug it back in after 10 seconds; it needs about a minute to start, and the app "
                              "carries on by itself when it answers. If this device loses its network meanwhile, the "
                              "app says when to reconnect it.");
    }
    return QStringLiteral("This device has lost its network - expected while the router is off or starting. Plug the "
                          "router back in after 10 seconds; about a minute later, when it has started, turn this "
                          "device's Wi-Fi off and on again (or re-plug its network cable). The app carries on by "
                          "itself. The router went off ") +
           minutesSeconds(*offSeconds) + QStringLiteral(" ago.");
}

// Accepts unit form, clock form or both together. "1d1h1m1s" gives 86400 + 3600 + 60 + 1 = 90061,
// and "2d03:04:05" gives 172800 + 11045 = 183845. Empty text or a stray character gives none.
std::optional<qint64> routerUptime(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression clock(QStringLiteral("(\\d+):(\\d\\d):(\\d\\d)$"));
    qint64 total = 0;
    bool found = false;
    qsizetype end = text.size();
    const auto m = clock.match(text);
    if (m.hasMatch()) {
        total += m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong();
        // The clock part is anchored to the end of the text, so what is left for the unit loop is
        // exactly the part before it.
        end = m.capturedStart(0);
        found = true;
    }
    qsizetype i = 0;
    while (i < end) {
        const qsizetype start = i;
        while (i < end && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) ++i;
        // Each unit needs digits before it and each number a unit after it, so "12", "h" and "1h
        // 5m", with its inner space, are refused.
        if (i == start || i >= end) return std::nullopt;
        const qint64 n = text.mid(start, i - start).toLongLong();
        qint64 unit = 0;
        // Milliseconds must be tested before the single letters, or "5ms" would be read as five
        // minutes followed by an "s" without a number. They add nothing to the total but count as
        // found, so "500ms" gives 0, not none.
        if (i + 1 < end && text[i] == QLatin1Char('m') && text[i + 1] == QLatin1Char('s')) {
            unit = 0;
            i += 2;
        } else {
            switch (text[i].unicode()) {
            case 'w': unit = 604800; break;
            case 'd': unit = 86400; break;
            case 'h': unit = 3600; break;
            case 'm': unit = 60; break;
            case 's': unit = 1; break;
            default: return std::nullopt;
            }
            ++i;
        }
        total += n * unit;
        found = true;
    }
    if (!found) return std::nullopt;
    return total;
}

// The fourth number is ignored. If either text does not parse as an address the answer is false,
// so two unreadable addresses never match each other.
bool sameSlash24(const QString& a, const QString& b) {
    const auto x = ipv4Numbers(a);
    const auto y = ipv4Numbers(b);
    return x && y && (*x)[0] == (*y)[0] && (*x)[1] == (*y)[1] && (*x)[2] == (*y)[2];
}

// Matches on the wording of the error in any letter case; the second phrase is the broader one, as
// it names no cause.
bool routerMenuMissing(const QString& error) {
    const QString e = error.toLower();
    return e.contains(QLatin1String("no such command")) || e.contains(QLatin1String("returned an error"));
}

} // namespace qm::readiness

namespace qm {

// Replaces every address in the text, not just the first. The pattern counts digits without
// checking that a group is at most 255, so any four dotted groups of one to three digits are
// masked.
QString maskedAddresses(const QString& text) {
    static const QRegularExpression address(QStringLiteral("\\b\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\b"));
    QString out = text;
    out.replace(address, QStringLiteral("<addr>"));
    return out;
}

} // namespace qm
