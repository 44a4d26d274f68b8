#include "app/probe/firestore_write_probe.h"

#include "core/services/enrolment/add_router_trace.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "platform/cloud/cloud.h"

#include <cstdlib>

namespace qm {

namespace {

const QString kProbeDoc = QStringLiteral("routers/qm-write-probe");
const QString kProbeCounter = QStringLiteral("routers/qm-write-probe-counter");
const QString kProbeAbsent = QStringLiteral("routers/qm-write-probe-absent");

QString probeEnv() { return qEnvironmentVariable("QM_FIRESTORE_PROBE").trimmed(); }
cloud::DocumentStore& probeDocs() { return cloud::Cloud::instance().documents(); }

QVariantMap probePayload() {
    QVariantMap p;
    p.insert(QStringLiteral("shop_id"), QStringLiteral("__probe__"));
    p.insert(QStringLiteral("name"), QStringLiteral("probe"));
    p.insert(QStringLiteral("router_ip"), QStringLiteral("10.10.10.254"));
    p.insert(QStringLiteral("remote_ip"), QStringLiteral("0.0.0.0"));
    p.insert(QStringLiteral("allowed_ip"), QStringLiteral("0.0.0.1"));
    p.insert(QStringLiteral("username"), QStringLiteral("admin"));
    p.insert(QStringLiteral("password"), QStringLiteral("probe"));
    p.insert(QStringLiteral("serial_number"), QStringLiteral("__PROBE__"));
    p.insert(QStringLiteral("hardware_serial"), QStringLiteral("__PROBE__"));
    p.insert(QStringLiteral("hardware_model"), QStringLiteral("probe"));
    p.insert(QStringLiteral("is_active"), false);
    p.insert(QStringLiteral("created_at"), QStringLiteral("2026-08-27T00:00:00.000Z"));
    p.insert(QStringLiteral("public_key"), QStringLiteral("probe"));
    p.insert(QStringLiteral("private_key"), QStringLiteral("probe"));
    return p;
}

QVariantMap probeFields(const char* key, const QVariant& value) {
    QVariantMap m;
    m.insert(QString::fromUtf8(key), value);
    return m;
}

QCoro::Task<> probeSet(QString path, QVariantMap data) { co_await probeDocs().set(path, data); }
QCoro::Task<> probeUpdate(QString path, QVariantMap data) { co_await probeDocs().update(path, data); }
QCoro::Task<> probeRemove(QString path) { co_await probeDocs().remove(path); }
QCoro::Task<> probeTx(QString setName, QString updatePath) {
    co_await probeDocs().runTransaction([setName, updatePath](cloud::Transaction& tx) -> QCoro::Task<> {
        tx.set(kProbeDoc, probeFields("name", setName));
        if (!updatePath.isEmpty())
            tx.update(updatePath, probeFields("qm_probe_counter", cloud::FieldValue::increment(qint64(1))));
        co_return;
    });
}
QStringList probeCleanupPaths() { return QStringList{kProbeDoc, kProbeCounter, kProbeAbsent}; }
QCoro::Task<> probeFlush() { co_await probeDocs().waitForPendingWrites(); }

} // namespace

bool FirestoreWriteProbe::requested() {
    const QString v = probeEnv();
    return !v.isEmpty() && v != QLatin1String("0");
}

bool FirestoreWriteProbe::cleanupOnly() { return probeEnv().toLower() == QLatin1String("cleanup"); }

void FirestoreWriteProbe::hardExit() { std::_Exit(0); }

QCoro::Task<bool> FirestoreWriteProbe::step(AddRouterTrace* trace, QString label,
                                            std::function<QCoro::Task<>()> action) {
    trace->step(label + QString::fromUtf8(" — start"));
    try {
        co_await withDeadline(clock_, kStepLimit, action(), label);
        trace->step(label + QString::fromUtf8(" — ok"));
        co_return true;
    } catch (const TimeoutException&) {
        // The probe's trace names a time-out apart from a throw.
        trace->step(label + QString::fromUtf8(" — TIMED OUT after ") + QString::number(kStepLimit.count() / 1000) +
                    QString::fromUtf8("s"));
        trace->end(QString::fromUtf8("STOPPED"), QString::fromUtf8("Step timed out (did NOT crash): ") + label);
    } catch (...) {
        // Any other failure is the step's trace line.
        trace->step(label + QString::fromUtf8(" — FAILED (an exception was thrown)"),
                    failureText(std::current_exception()));
        trace->end(QString::fromUtf8("STOPPED"), QString::fromUtf8("Step threw: ") + label);
    }
    co_return false;
}

QCoro::Task<> FirestoreWriteProbe::run() {
    AddRouterTrace trace(clock_);
    trace.begin(QString::fromUtf8("Firestore write probe"), traceFileName());
    const auto shop = SharedPrefsService::isOpen() ? SharedPrefsService::shopDocId() : std::nullopt;
    trace.step(QString::fromUtf8("shopId"), shop ? *shop : QString::fromUtf8("<null>"));
    if (!shop || shop->isEmpty()) {
        trace.end(QString::fromUtf8("ABORTED"),
                  QString::fromUtf8(
                      "No shop id is stored. Sign in first: the probe writes into this shop and cannot invent one."));
        co_return;
    }
    trace.step(
        QString::fromUtf8("NOTE"),
        QString::fromUtf8(
            "This file is the whole record — the Windows runner attaches no console, so redirecting stdout captures "
            "nothing. A step with no \"ok\" died; a step with \"TIMED OUT\" hung."));
    const QString shopPath = QString::fromUtf8("shops/") + *shop;
    try {
        const auto snap =
            co_await withDeadline(clock_, kStepLimit, probeDocs().get(shopPath, cloud::Source::Server), shopPath);
        QString detail =
            QString::fromUtf8("exists=") + (snap.exists ? QString::fromUtf8("true") : QString::fromUtf8("false")) +
            QString::fromUtf8(" fields=") + QString::number(snap.data.size()) + QString::fromUtf8(" isFromCache=") +
            (snap.fromCache ? QString::fromUtf8("true") : QString::fromUtf8("false"));
        if (!snap.exists) detail += QString::fromUtf8("   <== a tx.update on this HANGS");
        trace.step(QString::fromUtf8("0 server get  ") + shopPath, detail);
    } catch (...) {
        // The probe's trace records the failed read and goes on.
        trace.step(QString::fromUtf8("0 server get  ") + shopPath + QString::fromUtf8(" — FAILED"),
                   failureText(std::current_exception()));
    }

    if (!co_await step(&trace, QString::fromUtf8("1 plain set  routers/qm-write-probe"),
                       [] { return probeSet(kProbeDoc, probeFields("name", QStringLiteral("probe"))); }))
        co_return;
    if (!co_await step(&trace, QString::fromUtf8("2 plain update  routers/qm-write-probe"),
                       [] { return probeUpdate(kProbeDoc, probeFields("name", QStringLiteral("probe2"))); }))
        co_return;
    if (!co_await step(&trace, QString::fromUtf8("2b plain set  routers/qm-write-probe-counter (sentinel target)"),
                       [] { return probeSet(kProbeCounter, probeFields("qm_probe_counter", qint64(0))); }))
        co_return;
    if (!co_await step(&trace,
                       QString::fromUtf8("3 plain update + FieldValue.increment  routers/qm-write-probe-counter"), [] {
                           return probeUpdate(kProbeCounter,
                                              probeFields("qm_probe_counter", cloud::FieldValue::increment(qint64(1))));
                       }))
        co_return;
    if (!co_await step(&trace, QString::fromUtf8("4 runTransaction { set }"),
                       [] { return probeTx(QStringLiteral("probe4"), QString()); }))
        co_return;
    if (!co_await step(&trace,
                       QString::fromUtf8("5 runTransaction { set + increment }  (addRouter shape, targets EXIST)"),
                       [] { return probeTx(QStringLiteral("probe5"), kProbeCounter); }))
        co_return;
    if (!co_await step(
            &trace,
            QString::fromUtf8(
                "5b runTransaction { set + increment on a MISSING doc }  (addRouter shape, update target ABSENT)"),
            [] { return probeTx(QStringLiteral("probe5b"), kProbeAbsent); }))
        co_return;
    // The payload's fields are written only with the add-router payload switch on.
    trace.payload(QString::fromUtf8("6 payload about to be written"), probePayload());
    if (!co_await step(&trace, QString::fromUtf8("6 plain set  FULL RouterModel.toMap() payload"),
                       [] { return probeSet(kProbeDoc, probePayload()); }))
        co_return;
    co_await step(&trace, QString::fromUtf8("7 cleanup  delete routers/qm-write-probe"),
                  [] { return probeRemove(kProbeDoc); });
    co_await step(&trace, QString::fromUtf8("7 cleanup  delete routers/qm-write-probe-counter"),
                  [] { return probeRemove(kProbeCounter); });
    trace.step(QString::fromUtf8("7 cleanup  waiting for pending writes"));
    try {
        co_await withDeadline(clock_, kStepLimit, probeFlush(), QString::fromUtf8("pending writes"));
        trace.step(QString::fromUtf8("7 cleanup  pending writes flushed"));
    } catch (...) {
        // The probe's trace records the flush that failed.
        trace.step(QString::fromUtf8("7 cleanup  pending writes did NOT flush"), failureText(std::current_exception()));
    }
    trace.end(QString::fromUtf8("ALL STEPS PASSED"),
              QString::fromUtf8("Every write shape survived. The crash is NOT in this ladder."));
}

QCoro::Task<> FirestoreWriteProbe::cleanup() {
    AddRouterTrace trace(clock_);
    trace.begin(QString::fromUtf8("Firestore write probe — CLEANUP"), cleanupFileName());
    const QStringList paths = probeCleanupPaths();
    for (const QString& path : paths) {
        const QString p = path;
        co_await step(&trace, QString::fromUtf8("cleanup  delete ") + p, [p] { return probeRemove(p); });
    }
    trace.step(QString::fromUtf8("cleanup  waiting for pending writes to reach the server"));
    try {
        co_await withDeadline(clock_, kStepLimit, probeFlush(), QString::fromUtf8("pending writes"));
        trace.step(QString::fromUtf8("cleanup  pending writes flushed"));
    } catch (const TimeoutException&) {
        // The probe's trace names a time-out apart from a throw.
        trace.step(
            QString::fromUtf8("cleanup  pending writes did NOT flush within 20s — the documents may still exist"));
    } catch (...) {
        // Any other failure is the step's trace line.
        trace.step(QString::fromUtf8("cleanup  waitForPendingWrites failed"), failureText(std::current_exception()));
    }
    trace.end(QString::fromUtf8("CLEANUP DONE"));
}

} // namespace qm
