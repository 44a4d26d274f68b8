#include "tools/routersim/sim_resource.h"

namespace qm::sim {

void setRouterOsVersion(SimRouter& router, const QString& version, const QString& channel) {
    const QString path = QStringLiteral("/system/resource");
    if (!router.hasMenu(path)) {
        MenuSpec spec;
        spec.single = true;
        router.defineMenu(path, spec);
    }
    router.setValues(path,
                     {{QStringLiteral("version"),
                       channel.isEmpty() ? version : version + QStringLiteral(" (") + channel + QLatin1Char(')')}});
}

void defineIpServices(SimRouter& router, std::optional<int> maxSessions) {
    const QString path = QStringLiteral("/ip/service");
    router.defineMenu(path);
    router.clearMenu(path);
    struct Row {
        const char* name;
        const char* port;
    };
    const Row rows[] = {{"telnet", "23"},   {"ftp", "21"},   {"www", "80"},      {"ssh", "22"},
                        {"www-ssl", "443"}, {"api", "8728"}, {"winbox", "8291"}, {"api-ssl", "8729"}};
    for (const Row& r : rows) {
        SimItem item{{QStringLiteral("name"), QLatin1String(r.name)},
                     {QStringLiteral("port"), QLatin1String(r.port)},
                     {QStringLiteral("disabled"), QStringLiteral("false")},
                     {QStringLiteral("invalid"), QStringLiteral("false")}};
        if (maxSessions) item.insert(QStringLiteral("max-sessions"), QString::number(*maxSessions));
        router.addItem(path, item);
    }
}

std::optional<int> simApiMaxSessions(const SimRouter& router) {
    for (const SimItem& row : router.items(QStringLiteral("/ip/service"))) {
        if (row.value(QStringLiteral("name")) != QLatin1String("api")) continue;
        if (row.value(QStringLiteral("dynamic")) == QLatin1String("true")) continue;
        bool ok = false;
        const int n = row.value(QStringLiteral("max-sessions")).toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace qm::sim
