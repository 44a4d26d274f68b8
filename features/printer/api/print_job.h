#pragma once

// The print history: one row of the table `print_jobs` in the voucher
// database per piece of a print run (POS slips or a PDF card sheet), with its
// plans, codes, how far it got and its later reprints.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace qm {

enum class PrintJobKind { pos, pdf };
enum class PrintJobStatus { done, partial, failed };

QString printJobKindWire(PrintJobKind kind);
// "pdf" is pdf; anything else, null included, is pos.
PrintJobKind printJobKindFromWire(const QVariant& value);
QString printJobStatusWire(PrintJobStatus status);
// "done" and "partial" as they are; anything else is failed.
PrintJobStatus printJobStatusFromWire(const QVariant& value);

// The reading rules of stored values.
namespace print_job_read {
// Integers as they are, other numbers truncated, texts parsed; 0 otherwise.
qint64 toInt(const QVariant& value);
// A time as it is, a number as milliseconds since the epoch; none otherwise.
std::optional<QDateTime> toTime(const QVariant& value);
// None when missing or empty; else the value's text.
std::optional<QString> toStr(const QVariant& value);
// The elements of a JSON array text; empty for anything else.
QVariantList toJsonList(const QVariant& value);
} // namespace print_job_read

// {"plan", "profile", "count"}
struct PrintJobPlan {
    QString plan;
    QString profile;
    qint64 count = 0;
    static PrintJobPlan fromMap(const QVariant& element);
    friend bool operator==(const PrintJobPlan&, const PrintJobPlan&) = default;
};

// {"n", "i", "p"}: the code, the router row id of its hotspot user, its plan line.
struct PrintJobCode {
    QString n;
    std::optional<QString> i;
    qint64 p = 0;
    static PrintJobCode fromMap(const QVariant& element);
    friend bool operator==(const PrintJobCode&, const PrintJobCode&) = default;
};

// {"at", "by", "count", "kind"}
struct PrintJobReprint {
    QDateTime at;
    QString by;
    qint64 count = 0;
    PrintJobKind kind = PrintJobKind::pos;
    static PrintJobReprint fromMap(const QVariant& element);
    friend bool operator==(const PrintJobReprint&, const PrintJobReprint&) = default;
};

struct PrintJob {
    QString id;
    QString routerId;
    QDateTime createdAt;
    QString creatorEmail;
    QString creatorUid;
    QString device;
    PrintJobKind kind = PrintJobKind::pos;
    std::optional<QString> reprintOf;
    QList<PrintJobPlan> plans;
    QList<PrintJobCode> codes;
    qint64 sent = 0;
    PrintJobStatus status = PrintJobStatus::failed;
    std::optional<QString> printer;
    std::optional<QString> pdfFile;
    std::optional<QString> error;
    QList<PrintJobReprint> reprints;

    qsizetype total() const { return codes.size(); }
    // Never fails: missing and ill-formed values follow the reading rules;
    // a created_at that is no time reads as `readTime`.
    static PrintJob fromRow(const QVariantMap& row, const QDateTime& readTime = QDateTime::currentDateTime());
    // The sixteen columns; null for a text column without a value.
    QVariantMap toRow() const;
    PrintJob copyWith(QList<PrintJobReprint> newReprints) const;
    friend bool operator==(const PrintJob&, const PrintJob&) = default;
};

// The compact JSON texts of the three lists, keys in their fixed order.
QString printJobPlansJson(const QList<PrintJobPlan>& plans);
QString printJobCodesJson(const QList<PrintJobCode>& codes);
QString printJobReprintsJson(const QList<PrintJobReprint>& reprints);

// What a caller hands the recorder to start recording a run.
struct PrintJobDraft {
    PrintJobKind kind = PrintJobKind::pos;
    QList<PrintJobPlan> plans; // of the whole run; counts are recomputed per row
    QList<PrintJobCode> codes; // of the whole run, in print order
    std::optional<QString> reprintOf;
    std::optional<QString> printer;
    std::optional<QString> pdfFile;
};

// The recorder's answer for a started run.
struct PrintJobHandle {
    struct Row {
        qsizetype count = 0;
        QString id;
        qsizetype offset = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };
    QString routerId;
    QList<Row> rows;
    // The id of the first row: the run's job id.
    QString id() const { return rows.isEmpty() ? QString() : rows.first().id; }
};

// One page of history.
struct PrintJobPage {
    QList<PrintJob> jobs;
    bool hasMore = false;
    qsizetype nextOffset = 0;
};

// A run cut into rows of at most this many codes.
inline constexpr qsizetype kPrintJobRowCodes = 3000;

struct PrintRunPiece {
    QList<PrintJobCode> codes;
    qsizetype offset = 0;
};
// Pieces of at most 3000 consecutive codes; one empty piece for an empty run.
QList<PrintRunPiece> splitPrintRun(const QList<PrintJobCode>& codes);
// The run's plan lines, each counting the piece's codes of its position.
QList<PrintJobPlan> plansForPiece(const QList<PrintJobPlan>& plans, const QList<PrintJobCode>& codes);

} // namespace qm
