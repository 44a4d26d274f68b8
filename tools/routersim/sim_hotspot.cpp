#include "tools/routersim/sim_hotspot.h"

#include "tools/routersim/sim_hotspot_servers.h"

namespace qm::sim {

namespace sim_hotspot_detail {
namespace {

const QString kClock = QStringLiteral("/system/clock");
const QString kUsers = QStringLiteral("/ip/hotspot/user");
const QString kProfiles = QStringLiteral("/ip/hotspot/user/profile");
const QString kActive = QStringLiteral("/ip/hotspot/active");
const QString kCookies = QStringLiteral("/ip/hotspot/cookie");
const QString kPing = QStringLiteral("/sim/ping");
const QString kFetch = QStringLiteral("/sim/fetch");

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// Tables without a unique name.
void ensureTable(SimRouter& router, const QString& path) {
    if (router.hasMenu(path)) return;
    MenuSpec spec;
    spec.keyField.clear();
    router.defineMenu(path, spec);
}

qint64 numberOf(const SimItem& row, const QString& field) { return row.value(field).toLongLong(); }

qint64 secondsOf(const SimItem& row, const QString& field) { return simDurationSeconds(row.value(field)); }

// The user's limit reached: data (bytes in and out) or uptime.
QString limitReached(const SimItem& user) {
    const qint64 bytes = numberOf(user, QStringLiteral("limit-bytes-total"));
    if (bytes > 0 && numberOf(user, QStringLiteral("bytes-in")) + numberOf(user, QStringLiteral("bytes-out")) >= bytes)
        return QStringLiteral("traffic limit reached");
    const qint64 uptime = secondsOf(user, QStringLiteral("limit-uptime"));
    if (uptime > 0 && secondsOf(user, QStringLiteral("uptime")) >= uptime)
        return QStringLiteral("uptime limit reached");
    return QString();
}

bool isTrue(const QString& value) { return value == QLatin1String("true") || value == QLatin1String("yes"); }

} // namespace
} // namespace sim_hotspot_detail

QString simDurationText(qint64 seconds) {
    if (seconds <= 0) return QStringLiteral("0s");
    QString out;
    const qint64 w = seconds / 604'800, d = (seconds % 604'800) / 86'400, h = (seconds % 86'400) / 3'600,
                 m = (seconds % 3'600) / 60, s = seconds % 60;
    if (w) out += QString::number(w) + QLatin1Char('w');
    if (d) out += QString::number(d) + QLatin1Char('d');
    if (h) out += QString::number(h) + QLatin1Char('h');
    if (m) out += QString::number(m) + QLatin1Char('m');
    if (s) out += QString::number(s) + QLatin1Char('s');
    return out;
}

qint64 simDurationSeconds(const QString& text) {
    const RosValue v = rosValueOfField(QStringLiteral("uptime"), text.trimmed());
    if (v.type == RosValue::Type::time || v.type == RosValue::Type::num) return v.number;
    return 0;
}

QDateTime routerClock(const SimRouter& router) {
    const SimItem v = router.values(sim_hotspot_detail::kClock);
    const QString date = v.value(QStringLiteral("date")).trimmed().toLower();
    const QTime time = QTime::fromString(v.value(QStringLiteral("time")), QStringLiteral("HH:mm:ss"));
    QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() && date.size() >= 10 && date.at(3) == QLatin1Char('/')) {
        for (int m = 0; m < 12; ++m)
            if (date.startsWith(QLatin1String(sim_hotspot_detail::kMonths[m])))
                day = QDate(date.mid(7).toInt(), m + 1, date.mid(4, 2).toInt());
    }
    if (!day.isValid() || !time.isValid()) return {};
    return QDateTime(day, time, Qt::UTC);
}

void advanceRouterClock(SimRouter& router, qint64 seconds) {
    const QDateTime now = routerClock(router);
    if (!now.isValid()) return;
    const bool legacy =
        router.values(sim_hotspot_detail::kClock).value(QStringLiteral("date")).contains(QLatin1Char('/'));
    setRouterClock(router, now.addSecs(seconds), legacy ? SimDateForm::v6 : SimDateForm::v7);
}

HotspotLoginResult hotspotLogin(SimRouter& router, const HotspotLogin& login) {
    HotspotLoginResult result;
    sim_hotspot_detail::ensureTable(router, sim_hotspot_detail::kActive);
    sim_hotspot_detail::ensureTable(router, sim_hotspot_detail::kCookies);
    const std::optional<SimItem> user = router.findItem(sim_hotspot_detail::kUsers, QStringLiteral("name"), login.user);
    if (!user) {
        result.refusal = QStringLiteral("invalid username or password");
        return result;
    }
    if (sim_hotspot_detail::isTrue(user->value(QStringLiteral("disabled")))) {
        result.refusal = QStringLiteral("user disabled");
        return result;
    }
    const QString boundMac = user->value(QStringLiteral("mac-address"));
    if (!boundMac.isEmpty() && boundMac != QLatin1String("00:00:00:00:00:00") &&
        boundMac.compare(login.macAddress, Qt::CaseInsensitive) != 0) {
        result.refusal = QStringLiteral("your MAC address is not allowed");
        return result;
    }
    if (const QString reached = sim_hotspot_detail::limitReached(*user); !reached.isEmpty()) {
        result.refusal = reached;
        return result;
    }
    const QString profileName = user->value(QStringLiteral("profile"), QStringLiteral("default"));
    const std::optional<SimItem> profile =
        router.findItem(sim_hotspot_detail::kProfiles, QStringLiteral("name"), profileName);
    const qint64 shared =
        profile ? profile->value(QStringLiteral("shared-users"), QStringLiteral("1")).toLongLong() : 1;
    int sessions = 0;
    for (const SimItem& a : router.items(sim_hotspot_detail::kActive))
        if (a.value(QStringLiteral("user")) == login.user) ++sessions;
    if (shared > 0 && sessions >= shared) {
        result.refusal = QStringLiteral("no more sessions are allowed for user");
        return result;
    }

    // A user that was never online reads 0 uptime and 0 bytes.
    const QString userId = user->value(QStringLiteral(".id"));
    SimItem counters;
    for (const QString& field : {QStringLiteral("uptime"), QStringLiteral("bytes-in"), QStringLiteral("bytes-out")})
        if (!user->contains(field))
            counters.insert(field, field == QLatin1String("uptime") ? QStringLiteral("0s") : QStringLiteral("0"));
    if (!counters.isEmpty()) router.updateItem(sim_hotspot_detail::kUsers, userId, counters);

    // A login lands on the server of the interface it came in on.
    const QString server = hotspotServerOn(router, login.interface).value_or(login.server);
    result.activeId =
        router.addItem(sim_hotspot_detail::kActive, {{QStringLiteral("user"), login.user},
                                                     {QStringLiteral("address"), login.address},
                                                     {QStringLiteral("mac-address"), login.macAddress},
                                                     {QStringLiteral("server"), server},
                                                     {QStringLiteral("uptime"), QStringLiteral("0s")},
                                                     {QStringLiteral("bytes-in"), QStringLiteral("0")},
                                                     {QStringLiteral("bytes-out"), QStringLiteral("0")},
                                                     {QStringLiteral("login-by"), QStringLiteral("http-chap")}});
    result.accepted = true;
    const QString script = profile ? profile->value(QStringLiteral("on-login")) : QString();
    if (script.trimmed().isEmpty()) return result;
    RosScriptInterpreter interpreter(router);
    RosRunOptions options;
    options.scriptName = QStringLiteral("on-login");
    options.variables = {{QStringLiteral("user"), login.user},
                         {QStringLiteral("address"), login.address},
                         {QStringLiteral("mac-address"), login.macAddress},
                         {QStringLiteral("interface"), login.interface}};
    const RosRunResult run = interpreter.run(script, options);
    result.scriptError = run.error;
    result.log = run.log;
    return result;
}

bool advanceHotspotSession(SimRouter& router, const QString& user, qint64 seconds, qint64 bytesIn, qint64 bytesOut) {
    bool active = false;
    for (const SimItem& a : router.items(sim_hotspot_detail::kActive)) {
        if (a.value(QStringLiteral("user")) != user) continue;
        active = true;
        router.updateItem(sim_hotspot_detail::kActive, a.value(QStringLiteral(".id")),
                          {{QStringLiteral("uptime"),
                            simDurationText(sim_hotspot_detail::secondsOf(a, QStringLiteral("uptime")) + seconds)},
                           {QStringLiteral("bytes-in"),
                            QString::number(sim_hotspot_detail::numberOf(a, QStringLiteral("bytes-in")) + bytesIn)},
                           {QStringLiteral("bytes-out"),
                            QString::number(sim_hotspot_detail::numberOf(a, QStringLiteral("bytes-out")) + bytesOut)}});
    }
    const std::optional<SimItem> row = router.findItem(sim_hotspot_detail::kUsers, QStringLiteral("name"), user);
    if (!row) return false;
    const QString id = row->value(QStringLiteral(".id"));
    if (active) {
        router.updateItem(
            sim_hotspot_detail::kUsers, id,
            {{QStringLiteral("uptime"),
              simDurationText(sim_hotspot_detail::secondsOf(*row, QStringLiteral("uptime")) + seconds)},
             {QStringLiteral("bytes-in"),
              QString::number(sim_hotspot_detail::numberOf(*row, QStringLiteral("bytes-in")) + bytesIn)},
             {QStringLiteral("bytes-out"),
              QString::number(sim_hotspot_detail::numberOf(*row, QStringLiteral("bytes-out")) + bytesOut)}});
    }
    if (!active) return false;
    if (!sim_hotspot_detail::limitReached(*router.findItem(sim_hotspot_detail::kUsers, QStringLiteral("name"), user))
             .isEmpty()) {
        hotspotLogout(router, user);
        return false;
    }
    return true;
}

void hotspotLogout(SimRouter& router, const QString& user) {
    for (const SimItem& a : router.items(sim_hotspot_detail::kActive))
        if (a.value(QStringLiteral("user")) == user)
            router.removeItem(sim_hotspot_detail::kActive, a.value(QStringLiteral(".id")));
}

void restartRouter(SimRouter& router) {
    if (router.hasMenu(sim_hotspot_detail::kActive)) router.clearMenu(sim_hotspot_detail::kActive);
    router.scriptGlobals().values.clear();
}

void setPingAnswers(SimRouter& router, bool answers) {
    router.setValues(sim_hotspot_detail::kPing,
                     {{QStringLiteral("answers"), answers ? QStringLiteral("true") : QStringLiteral("false")}});
}

QList<SimItem> fetchRequests(const SimRouter& router) { return router.items(sim_hotspot_detail::kFetch); }

namespace sim_hotspot_detail {
namespace {

// A profile renamed: its users follow it, as RouterOS keeps them by reference.
SimReply setUserProfile(SimRouter& r, const SimRequest& req) {
    const QString ref =
        req.attribute(QStringLiteral(".id")).value_or(req.attribute(QStringLiteral("numbers")).value_or(QString()));
    std::optional<SimItem> row = r.item(sim_hotspot_detail::kProfiles, ref);
    if (!row) row = r.findItem(sim_hotspot_detail::kProfiles, QStringLiteral("name"), ref);
    if (!row) throw SimTrap(QStringLiteral("no such item"));
    const QString id = row->value(QStringLiteral(".id"));
    const QString oldName = row->value(QStringLiteral("name"));
    SimItem values;
    for (const auto& [k, v] : req.attributes)
        if (k != QLatin1String(".id") && k != QLatin1String("numbers")) values.insert(k, v);
    const QString newName = values.value(QStringLiteral("name"), oldName);
    if (newName != oldName) {
        if (const auto other = r.findItem(sim_hotspot_detail::kProfiles, QStringLiteral("name"), newName);
            other && other->value(QStringLiteral(".id")) != id)
            throw SimTrap(QStringLiteral("failure: item with such name already exists"));
    }
    r.updateItem(sim_hotspot_detail::kProfiles, id, values);
    if (newName != oldName)
        for (const SimItem& u : r.items(sim_hotspot_detail::kUsers))
            if (u.value(QStringLiteral("profile")) == oldName)
                r.updateItem(sim_hotspot_detail::kUsers, u.value(QStringLiteral(".id")),
                             {{QStringLiteral("profile"), newName}});
    r.notifyChanged();
    return SimRouter::doneReply();
}

} // namespace
} // namespace sim_hotspot_detail

void installHotspotHandlers(SimRouter& router) {
    router.setHandler(QStringLiteral("/ip/hotspot/user/profile/set"), &sim_hotspot_detail::setUserProfile);
    router.setHandler(QStringLiteral("/ping"), [](SimRouter& r, const SimRequest&) {
        const bool answers =
            r.values(sim_hotspot_detail::kPing).value(QStringLiteral("answers"), QStringLiteral("true")) != "false";
        return SimRouter::doneReply({{QStringLiteral("ret"), answers ? QStringLiteral("1") : QStringLiteral("0")}});
    });
    router.setHandler(QStringLiteral("/tool/fetch"), [](SimRouter& r, const SimRequest& req) {
        sim_hotspot_detail::ensureTable(r, sim_hotspot_detail::kFetch);
        SimItem row;
        for (const auto& [k, v] : req.attributes) row.insert(k, v);
        r.addItem(sim_hotspot_detail::kFetch, row);
        r.notifyChanged();
        return SimRouter::doneReply({{QStringLiteral("status"), QStringLiteral("finished")}});
    });
}

} // namespace qm::sim
