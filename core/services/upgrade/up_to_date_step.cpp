#include "core/services/upgrade/up_to_date_step.h"

namespace qm {

namespace {

struct StepRow {
    const char* name;
    UpToDateKind kind;
    bool light;
};

constexpr StepRow kStepRows[kUpToDateStepCount] = {
    {"checking", UpToDateKind::upgrade, true},       {"script", UpToDateKind::upgrade, true},
    {"coreScheduler", UpToDateKind::repair, true},   {"autoDelete", UpToDateKind::upgrade, true},
    {"pppoe", UpToDateKind::upgrade, true},          {"policies", UpToDateKind::repair, true},
    {"orphans", UpToDateKind::repair, true},         {"tunnel", UpToDateKind::repair, false},
    {"plans", UpToDateKind::upgrade, true},          {"firewall", UpToDateKind::upgrade, true},
    {"subscriberPage", UpToDateKind::upgrade, true}, {"watchCounters", UpToDateKind::upgrade, true},
    {"usageCounters", UpToDateKind::upgrade, true},  {"lockout", UpToDateKind::upgrade, true},
    {"portLimit", UpToDateKind::upgrade, true},      {"customerQueues", UpToDateKind::upgrade, true},
    {"hotspotIdle", UpToDateKind::upgrade, true},    {"leaseScript", UpToDateKind::upgrade, true},
    {"hotspotPools", UpToDateKind::repair, false},   {"loginMethods", UpToDateKind::repair, true},
    {"theme", UpToDateKind::upgrade, true},          {"voucherExpiry", UpToDateKind::upgrade, true},
    {"clock", UpToDateKind::upgrade, true},          {"rechecking", UpToDateKind::upgrade, true},
};

const StepRow& stepRow(UpToDateStep step) { return kStepRows[static_cast<int>(step)]; }

} // namespace

UpToDateKind upToDateKind(UpToDateStep step) { return stepRow(step).kind; }

bool upToDateLight(UpToDateStep step) { return stepRow(step).light; }

QList<UpToDateStep> upToDateHeavy() {
    QList<UpToDateStep> out;
    for (int i = 0; i < kUpToDateStepCount; ++i) {
        if (!kStepRows[i].light) out << static_cast<UpToDateStep>(i);
    }
    return out;
}

QString upToDateStepValueName(UpToDateStep step) { return QString::fromLatin1(stepRow(step).name); }

} // namespace qm
