#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// System menus: scheduler, scripts, files, clock, identity, resource, packages, routerboard, log.

// A row of /system/scheduler.
struct SchedulerEntry {
    QString id;
    QString name;
    QString onEvent;
    QString startDate;
    QString startTime;
    QString interval;
    QString policy;
    QString comment;
    QString disabled;
    static SchedulerEntry from(const RouterRow& row);
};

// /system/scheduler
class Scheduler : public TypedMenu<SchedulerEntry> {
public:
    static constexpr const char* kPath = "/system/scheduler";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Scheduler(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /system/script.
struct ScriptEntry {
    QString id;
    QString name;
    QString source;
    QString policy;
    QString comment;
    static ScriptEntry from(const RouterRow& row);
};

// /system/script
class Scripts : public TypedMenu<ScriptEntry> {
public:
    static constexpr const char* kPath = "/system/script";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Scripts(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}

    // "/system/script/run =number=<name>".
    QCoro::Task<> run(QString name) const;
    // "/system/script/remove =numbers=<name>".
    QCoro::Task<> removeNamed(QString name) const;
};

// A row of /log.
struct LogEntry {
    QString id;
    QString time;
    QString topics;
    QString message;
    static LogEntry from(const RouterRow& row);
};

// /log
class RouterLog : public TypedMenu<LogEntry> {
public:
    static constexpr const char* kPath = "/log";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit RouterLog(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// Adds the script, runs it and removes it again; the removal runs when the add
// or the run failed too, and its own failure is dropped. The add's or the
// run's failure is passed on. With `finishing`, the run and the removal go on
// that lane once the add is through (a script added is never left behind).
QCoro::Task<> runTemporaryScript(CommandExecutorService& channel, QString name, QString source,
                                 CommandExecutorService* finishing = nullptr);

// A row of /file.
struct FileEntry {
    QString id;
    QString name;
    QString type;
    QString size;
    QString contents;
    static FileEntry from(const RouterRow& row);
};

// /file
class Files : public TypedMenu<FileEntry> {
public:
    static constexpr const char* kPath = "/file";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Files(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /system/clock.
struct SystemClockRow {
    QString id;
    QString time;
    QString date;
    QString timeZoneName;
    QString gmtOffset;
    static SystemClockRow from(const RouterRow& row);
};

// /system/clock
class SystemClockMenu : public TypedMenu<SystemClockRow> {
public:
    static constexpr const char* kPath = "/system/clock";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit SystemClockMenu(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /system/identity.
struct IdentityReading {
    QString id;
    QString name;
    static IdentityReading from(const RouterRow& row);
};

// /system/identity
class SystemIdentity : public TypedMenu<IdentityReading> {
public:
    static constexpr const char* kPath = "/system/identity";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit SystemIdentity(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /system/resource.
struct ResourceReading {
    QString id;
    QString version;
    QString uptime;
    QString cpuLoad;
    QString freeMemory;
    QString totalMemory;
    QString boardName;
    QString architectureName;
    static ResourceReading from(const RouterRow& row);
};

// /system/resource
class SystemResource : public TypedMenu<ResourceReading> {
public:
    static constexpr const char* kPath = "/system/resource";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit SystemResource(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /system/package.
struct PackageEntry {
    QString id;
    QString name;
    QString version;
    QString disabled;
    static PackageEntry from(const RouterRow& row);
};

// /system/package
class SystemPackages : public TypedMenu<PackageEntry> {
public:
    static constexpr const char* kPath = "/system/package";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit SystemPackages(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /system/routerboard.
struct RouterboardReading {
    QString id;
    QString model;
    QString serialNumber;
    QString currentFirmware;
    QString upgradeFirmware;
    static RouterboardReading from(const RouterRow& row);
};

// /system/routerboard
class Routerboard : public TypedMenu<RouterboardReading> {
public:
    static constexpr const char* kPath = "/system/routerboard";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Routerboard(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm
