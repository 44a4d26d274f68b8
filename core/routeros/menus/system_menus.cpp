#include "core/routeros/menus/system_menus.h"

namespace qm {

SchedulerEntry SchedulerEntry::from(const RouterRow& row) {
    SchedulerEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.onEvent = rowText(row, QStringLiteral("on-event"));
    out.startDate = rowText(row, QStringLiteral("start-date"));
    out.startTime = rowText(row, QStringLiteral("start-time"));
    out.interval = rowText(row, QStringLiteral("interval"));
    out.policy = rowText(row, QStringLiteral("policy"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

ScriptEntry ScriptEntry::from(const RouterRow& row) {
    ScriptEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.source = rowText(row, QStringLiteral("source"));
    out.policy = rowText(row, QStringLiteral("policy"));
    out.comment = rowText(row, QStringLiteral("comment"));
    return out;
}

FileEntry FileEntry::from(const RouterRow& row) {
    FileEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.type = rowText(row, QStringLiteral("type"));
    out.size = rowText(row, QStringLiteral("size"));
    out.contents = rowText(row, QStringLiteral("contents"));
    return out;
}

SystemClockRow SystemClockRow::from(const RouterRow& row) {
    SystemClockRow out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.time = rowText(row, QStringLiteral("time"));
    out.date = rowText(row, QStringLiteral("date"));
    out.timeZoneName = rowText(row, QStringLiteral("time-zone-name"));
    out.gmtOffset = rowText(row, QStringLiteral("gmt-offset"));
    return out;
}

IdentityReading IdentityReading::from(const RouterRow& row) {
    IdentityReading out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    return out;
}

ResourceReading ResourceReading::from(const RouterRow& row) {
    ResourceReading out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.version = rowText(row, QStringLiteral("version"));
    out.uptime = rowText(row, QStringLiteral("uptime"));
    out.cpuLoad = rowText(row, QStringLiteral("cpu-load"));
    out.freeMemory = rowText(row, QStringLiteral("free-memory"));
    out.totalMemory = rowText(row, QStringLiteral("total-memory"));
    out.boardName = rowText(row, QStringLiteral("board-name"));
    out.architectureName = rowText(row, QStringLiteral("architecture-name"));
    return out;
}

PackageEntry PackageEntry::from(const RouterRow& row) {
    PackageEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.version = rowText(row, QStringLiteral("version"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

RouterboardReading RouterboardReading::from(const RouterRow& row) {
    RouterboardReading out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.model = rowText(row, QStringLiteral("model"));
    out.serialNumber = rowText(row, QStringLiteral("serial-number"));
    out.currentFirmware = rowText(row, QStringLiteral("current-firmware"));
    out.upgradeFirmware = rowText(row, QStringLiteral("upgrade-firmware"));
    return out;
}

LogEntry LogEntry::from(const RouterRow& row) {
    LogEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.time = rowText(row, QStringLiteral("time"));
    out.topics = rowText(row, QStringLiteral("topics"));
    out.message = rowText(row, QStringLiteral("message"));
    return out;
}

QCoro::Task<> Scripts::run(QString name) const {
    const QStringList words{command(QStringLiteral("run")), QStringLiteral("=number=") + name};
    co_await channel().execute(words);
}

QCoro::Task<> Scripts::removeNamed(QString name) const {
    const QStringList words{command(QStringLiteral("remove")), QStringLiteral("=numbers=") + name};
    co_await channel().execute(words);
}

QCoro::Task<> runTemporaryScript(CommandExecutorService& channel, QString name, QString source,
                                 CommandExecutorService* finishing) {
    const Scripts scripts(channel);
    const Scripts finish(finishing ? *finishing : channel);
    const MenuAttributes script{{QStringLiteral("name"), name}, {QStringLiteral("source"), source}};
    std::exception_ptr failure;
    bool added = false;
    try {
        co_await scripts.add(script);
        added = true;
        co_await finish.run(name);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // A script whose add failed goes on the caller's channel, which refuses once another router is selected.
        co_await (added ? finish : scripts).removeNamed(name);
    } catch (...) {
        // Dropped: the caller wants the failure of the add or the run.
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace qm
