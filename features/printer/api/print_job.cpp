#include "features/printer/api/print_job.h"
#include "core/utils/variant_number.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace qm {

namespace print_job_detail {
namespace {

// A JSON string literal, escaped as a standard encoder does.
QString jsonText(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonArray{QJsonValue(s)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QString jsonInt(qint64 v) { return QString::number(v); }

QVariantMap objectOf(const QVariant& element) {
    return element.typeId() == QMetaType::QVariantMap ? element.toMap() : QVariantMap{};
}

QVariant valueOf(const QVariantMap& m, const char* key) {
    const auto it = m.constFind(QString::fromLatin1(key));
    return it == m.cend() ? QVariant() : it.value();
}

QString columnText(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// NULL for none; an empty text stays an empty text (a null QString would bind as NULL).
QVariant nullable(const std::optional<QString>& v) {
    if (!v) return QVariant(QMetaType(QMetaType::QString));
    return v->isNull() ? QVariant(QStringLiteral("")) : QVariant(*v);
}

} // namespace
} // namespace print_job_detail

using namespace print_job_detail;

QString printJobKindWire(PrintJobKind kind) {
    return kind == PrintJobKind::pdf ? QStringLiteral("pdf") : QStringLiteral("pos");
}

PrintJobKind printJobKindFromWire(const QVariant& value) {
    return !value.isNull() && value.toString() == QLatin1String("pdf") ? PrintJobKind::pdf : PrintJobKind::pos;
}

QString printJobStatusWire(PrintJobStatus status) {
    switch (status) {
    case PrintJobStatus::done: return QStringLiteral("done");
    case PrintJobStatus::partial: return QStringLiteral("partial");
    case PrintJobStatus::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

PrintJobStatus printJobStatusFromWire(const QVariant& value) {
    const QString s = value.isNull() ? QString() : value.toString();
    if (s == QLatin1String("done")) return PrintJobStatus::done;
    if (s == QLatin1String("partial")) return PrintJobStatus::partial;
    return PrintJobStatus::failed;
}

namespace print_job_read {

qint64 toInt(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return 0;
    if (isWholeVariant(value)) return value.toLongLong();
    if (isNumberVariant(value)) {
        const double d = value.toDouble();
        return std::isfinite(d) ? static_cast<qint64>(std::trunc(d)) : 0;
    }
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok, 10);
    return ok ? n : 0;
}

std::optional<QDateTime> toTime(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
    if (isWholeVariant(value)) return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
    if (isNumberVariant(value)) {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::trunc(d)));
    }
    return std::nullopt;
}

std::optional<QString> toStr(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return std::nullopt;
    const QString s = value.toString();
    if (s.isEmpty()) return std::nullopt;
    return s;
}

QVariantList toJsonList(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    return doc.array().toVariantList();
}

} // namespace print_job_read

using namespace print_job_read;

PrintJobPlan PrintJobPlan::fromMap(const QVariant& element) {
    const QVariantMap m = objectOf(element);
    PrintJobPlan p;
    p.plan = columnText(valueOf(m, "plan"));
    const QVariant profile = valueOf(m, "profile");
    p.profile = m.contains(QStringLiteral("profile")) ? columnText(profile) : p.plan;
    p.count = toInt(valueOf(m, "count"));
    return p;
}

PrintJobCode PrintJobCode::fromMap(const QVariant& element) {
    const QVariantMap m = objectOf(element);
    PrintJobCode c;
    c.n = columnText(valueOf(m, "n"));
    c.i = toStr(valueOf(m, "i"));
    c.p = toInt(valueOf(m, "p"));
    return c;
}

PrintJobReprint PrintJobReprint::fromMap(const QVariant& element) {
    const QVariantMap m = objectOf(element);
    PrintJobReprint r;
    r.at = toTime(valueOf(m, "at")).value_or(QDateTime::fromMSecsSinceEpoch(0));
    r.by = columnText(valueOf(m, "by"));
    r.count = toInt(valueOf(m, "count"));
    r.kind = printJobKindFromWire(valueOf(m, "kind"));
    return r;
}

QString printJobPlansJson(const QList<PrintJobPlan>& plans) {
    QStringList items;
    for (const PrintJobPlan& p : plans)
        items << QStringLiteral("{\"plan\":") + jsonText(p.plan) + QStringLiteral(",\"profile\":") +
                     jsonText(p.profile) + QStringLiteral(",\"count\":") + jsonInt(p.count) + QLatin1Char('}');
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString printJobCodesJson(const QList<PrintJobCode>& codes) {
    QStringList items;
    items.reserve(codes.size());
    for (const PrintJobCode& c : codes)
        items << QStringLiteral("{\"n\":") + jsonText(c.n) + QStringLiteral(",\"i\":") +
                     (c.i ? jsonText(*c.i) : QStringLiteral("null")) + QStringLiteral(",\"p\":") + jsonInt(c.p) +
                     QLatin1Char('}');
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString printJobReprintsJson(const QList<PrintJobReprint>& reprints) {
    QStringList items;
    for (const PrintJobReprint& r : reprints)
        items << QStringLiteral("{\"at\":") + jsonInt(r.at.toMSecsSinceEpoch()) + QStringLiteral(",\"by\":") +
                     jsonText(r.by) + QStringLiteral(",\"count\":") + jsonInt(r.count) + QStringLiteral(",\"kind\":") +
                     jsonText(printJobKindWire(r.kind)) + QLatin1Char('}');
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

PrintJob PrintJob::fromRow(const QVariantMap& row, const QDateTime& readTime) {
    auto col = [&row](const char* key) { return valueOf(row, key); };
    PrintJob j;
    j.id = columnText(col("id"));
    j.routerId = columnText(col("router_id"));
    j.createdAt = toTime(col("created_at")).value_or(readTime);
    j.creatorEmail = columnText(col("creator_email"));
    j.creatorUid = columnText(col("creator_uid"));
    j.device = columnText(col("device"));
    j.kind = printJobKindFromWire(col("kind"));
    j.reprintOf = toStr(col("reprint_of"));
    for (const QVariant& e : toJsonList(col("plans"))) j.plans << PrintJobPlan::fromMap(e);
    for (const QVariant& e : toJsonList(col("codes"))) j.codes << PrintJobCode::fromMap(e);
    j.sent = toInt(col("sent"));
    j.status = printJobStatusFromWire(col("status"));
    j.printer = toStr(col("printer"));
    j.pdfFile = toStr(col("pdf_file"));
    j.error = toStr(col("error"));
    for (const QVariant& e : toJsonList(col("reprints"))) j.reprints << PrintJobReprint::fromMap(e);
    return j;
}

QVariantMap PrintJob::toRow() const {
    QVariantMap row;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("router_id"), routerId);
    row.insert(QStringLiteral("created_at"), createdAt.toMSecsSinceEpoch());
    row.insert(QStringLiteral("creator_email"), creatorEmail);
    row.insert(QStringLiteral("creator_uid"), creatorUid);
    row.insert(QStringLiteral("device"), device);
    row.insert(QStringLiteral("kind"), printJobKindWire(kind));
    row.insert(QStringLiteral("reprint_of"), nullable(reprintOf));
    row.insert(QStringLiteral("plans"), printJobPlansJson(plans));
    row.insert(QStringLiteral("codes"), printJobCodesJson(codes));
    row.insert(QStringLiteral("sent"), sent);
    row.insert(QStringLiteral("status"), printJobStatusWire(status));
    row.insert(QStringLiteral("printer"), nullable(printer));
    row.insert(QStringLiteral("pdf_file"), nullable(pdfFile));
    row.insert(QStringLiteral("error"), nullable(error));
    row.insert(QStringLiteral("reprints"), printJobReprintsJson(reprints));
    return row;
}

PrintJob PrintJob::copyWith(QList<PrintJobReprint> newReprints) const {
    PrintJob j = *this;
    j.reprints = std::move(newReprints);
    return j;
}

QList<PrintRunPiece> splitPrintRun(const QList<PrintJobCode>& codes) {
    QList<PrintRunPiece> pieces;
    for (qsizetype at = 0; at < codes.size(); at += kPrintJobRowCodes)
        pieces << PrintRunPiece{codes.mid(at, kPrintJobRowCodes), at};
    if (pieces.isEmpty()) pieces << PrintRunPiece{};
    return pieces;
}

QList<PrintJobPlan> plansForPiece(const QList<PrintJobPlan>& plans, const QList<PrintJobCode>& codes) {
    QList<qint64> counts(plans.size(), 0);
    for (const PrintJobCode& c : codes)
        if (c.p >= 0 && c.p < plans.size()) ++counts[c.p];
    QList<PrintJobPlan> out;
    for (qsizetype i = 0; i < plans.size(); ++i) out << PrintJobPlan{plans[i].plan, plans[i].profile, counts[i]};
    return out;
}

} // namespace qm
