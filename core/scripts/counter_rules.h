#pragma once

#include "core/scripts/rent_network.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace qm {

enum class WatchCounter { dns, out, log };
enum class UsageCounter {
    hsIn,
    hsInLogin,
    hsInBcast,
    hsOut,
    hsOutLogin,
    hsOutBcast,
    hsNoauthUp,
    hsNoauthDown,
    selfOut,
    selfIn
};

struct WatchCounterRule {
    WatchCounter counter;
    QString comment;
    RowBody body;
    bool needsQmWan = false;
};

struct UsageCounterRule {
    UsageCounter counter;
    QString key;
    QString comment;
    RowBody body;
    bool needsQmWan = false;
};

QList<WatchCounter> allWatchCounters();
QList<UsageCounter> allUsageCounters();

WatchCounterRule watchCounterRuleFor(WatchCounter counter);
UsageCounterRule usageCounterRuleFor(UsageCounter counter);
// The earlier ("[qm-us-v1]") comment of a usage counter.
QString usageCounterV1Comment(UsageCounter counter);

// The fields that must be empty unless a body sets them (watch counters' match).
const QStringList& watchCounterExtraFields();
// Every field a usage counter row is matched on.
const QStringList& usageCounterReadFields();

// Whether a router row is exactly that body (see the matching rules in the source).
bool counterBodyMatches(const RowBody& body, const QVariantMap& row, const QStringList& extraFields);
bool watchCounterBodyMatches(const WatchCounterRule& rule, const QVariantMap& row);

bool isToleratedWatchCounterComment(const QString& comment);
bool isRetiredWatchCounterComment(const QString& comment);

} // namespace qm
