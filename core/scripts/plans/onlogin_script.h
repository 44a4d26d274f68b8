#pragma once

// The on-login script of a hotspot plan: the router runs it at every login of
// a user of the plan. At a voucher's first login it stamps the activation, end,
// data and uptime limits into the user's comment ("-at:", "-et:", "-dl:",
// "-ut:"), an uptime plan's expiry into its e-mail ("batch_<id>-e<14 digits>@..."),
// sets the user's limits, binds the first device's MAC when the plan says so,
// reports the first use to the relay (sale form only), and keeps a small
// status file for the portal pages. Its comment and e-mail go in one write that matches only what it read, so a
// rewrite by the program landing meanwhile is never overwritten: the script reads again and computes anew (a few
// times at most). The first line carries the version,
// "# qm-onlogin-v13", followed by " nosale" in the no-sale form.

#include <QString>

#include <optional>

namespace qm {

inline constexpr const char* kOnLoginVersion = "qm-onlogin-v13";

struct OnLoginScriptParams {
    // The window added to the activation time (validity of a time plan, expiry
    // of an uptime plan); decimal texts, "0" for none.
    QString months = QStringLiteral("0");
    QString days = QStringLiteral("0");
    QString hours = QStringLiteral("0");
    QString minutes = QStringLiteral("0");
    // MB, "0" for none.
    QString dataLimit = QStringLiteral("0");
    // Seconds, "0" for none.
    QString uptimeLimit = QStringLiteral("0");
    // "1" for an uptime plan, "0" otherwise.
    QString uptimeMode = QStringLiteral("0");
    bool macBinding = false;
    // The relay's address inside the tunnel, where voucher-used reports go.
    QString relayAddress;
    bool salePush = true;
    bool operator==(const OnLoginScriptParams&) const = default;
};

// The whole script, header line first. Numeric parameters that are not whole
// non-negative numbers are written as 0.
QString buildOnLoginScript(const OnLoginScriptParams& params);
// The version tag of the script's first line ("qm-onlogin-v13"), or none.
std::optional<QString> onLoginVersionOf(const QString& script);
// False only when the first line is a version header followed by "nosale".
bool onLoginSalePushOf(const QString& script);
// The script in the wanted form, or unchanged when it cannot be converted
// exactly (another version, a hand-edited body). The sale form reports to `relayAddress`.
QString onLoginWithSalePush(const QString& script, bool salePush, const QString& relayAddress);
// The parameters a plan name gives (sale form), or none when its encoded part
// is not complete and numeric.
std::optional<OnLoginScriptParams> onLoginParamsFromPlanName(const QString& fullName, const QString& relayAddress);

} // namespace qm
