#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// Queue menus: simple queues.

// A row of /queue/simple.
struct SimpleQueue {
    QString id;
    QString name;
    QString target;
    QString maxLimit;
    QString comment;
    QString disabled;
    static SimpleQueue from(const RouterRow& row);
};

// /queue/simple
class Queues : public TypedMenu<SimpleQueue> {
public:
    static constexpr const char* kPath = "/queue/simple";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Queues(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /queue/type.
struct QueueType {
    QString id;
    QString name;
    QString kind;
    QString pfifoLimit;
    QString bfifoLimit;
    static QueueType from(const RouterRow& row);
};

// /queue/type
class QueueTypes : public TypedMenu<QueueType> {
public:
    static constexpr const char* kPath = "/queue/type";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit QueueTypes(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm
