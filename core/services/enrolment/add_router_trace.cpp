/*
 * Writes timed lines about one run to the debug log and, when it can be opened, to a private file.
 * begin sets the start time and opens the file, step formats and writes each line, and end writes
 * the outcome and stops the clock; payload turns a map of fields into such steps. A file that
 * cannot be opened costs only the file: the same lines still go to the debug log.
 */
#include "core/services/enrolment/add_router_trace.h"

#include "core/services/enrolment/enrolment_log.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/private_file.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace qm {

AddRouterTrace::AddRouterTrace(Clock& clock, QString logsDir) : clock_(clock), logsDir_(std::move(logsDir)) {}

AddRouterTrace::~AddRouterTrace() = default;

void AddRouterTrace::begin(const QString& title, const QString& fileName) {
    start_ = clock_.monotonic();
    // The former file is let go before the new one is tried, so that after a failed open the steps
    // of this run cannot end up in the file of the last one.
    file_.reset();
    const QString dir = logsDir_.isEmpty() ? AppPaths::logsDir() : logsDir_;
    if (!makePrivateFolder(dir)) {
        qCDebug(lcEnrolment).noquote() << "[Trace] could not open the trace file: cannot make" << dir;
    } else {
        auto f = std::make_unique<QFile>(QDir(dir).filePath(fileName));
        if (!openPrivateFile(*f, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            qCDebug(lcEnrolment).noquote() << "[Trace] could not open the trace file:" << f->errorString();
        } else {
            const QString first = QStringLiteral("=== ") + title + QStringLiteral(" — ") +
                                  clock_.now().toString(Qt::ISODateWithMs) + QStringLiteral(" ===\n");
            f->write(first.toUtf8());
            f->flush();
            // The file is kept only once it is open and has its heading, so a non-null file_ means
            // that step may write to it.
            file_ = std::move(f);
        }
    }
    step(QStringLiteral("begin"));
}

// Before begin and after end there is no start time and the line shows +0ms. A step 1250 ms into
// the run with a detail reads "[+1250ms] text — detail". The file is flushed after each line, so
// the steps so far are in it even if the run breaks off.
void AddRouterTrace::step(const QString& text, const std::optional<QString>& detail) {
    const qint64 ms = start_ ? (clock_.monotonic() - *start_).count() : 0;
    QString line = QStringLiteral("[+%1ms] ").arg(ms) + text;
    if (detail) line += QStringLiteral(" — ") + *detail;
    qCDebug(lcEnrolment).noquote() << QStringLiteral("[AddRouter] ") + line;
    if (file_) {
        file_->write((line + QLatin1Char('\n')).toUtf8());
        file_->flush();
    }
}

void AddRouterTrace::end(const QString& outcome, const std::optional<QString>& detail) {
    step(QStringLiteral("END: ") + outcome, detail);
    // Only the clock is cleared. The file stays open, so path still names it and a later step is
    // still written there.
    start_.reset();
}

bool AddRouterTrace::payloadEnabled() {
    const QString v = qEnvironmentVariable("QM_ADDROUTER_PAYLOAD").trimmed();
    return !v.isEmpty() && v != QLatin1String("0");
}

std::optional<QString> AddRouterTrace::path() const {
    if (!file_) return std::nullopt;
    return file_->fileName();
}

// Names the kind of a value for the payload dump. Whole numbers are told apart by size and not by
// their declared type: a 64-bit 5 is "int", while 3000000000 lies above the 32-bit maximum of
// 2147483647 and is "int(>32bit)".
QString AddRouterTrace::kindOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("null");
    switch (value.typeId()) {
    case QMetaType::Bool: return QStringLiteral("bool");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong v = value.toLongLong(&ok);
        const bool wide = !ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max();
        return wide ? QStringLiteral("int(>32bit)") : QStringLiteral("int");
    }
    case QMetaType::Double:
    case QMetaType::Float: return QStringLiteral("double");
    case QMetaType::QString: return QStringLiteral("String");
    case QMetaType::QDateTime: return QStringLiteral("DateTime");
    case QMetaType::QVariantMap: return QStringLiteral("Map");
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return QStringLiteral("List");
    default: break;
    }
    // Types outside the switch are known by a part of their name, so that this code needs none of
    // their headers. A type that matches neither word is shown under its full name.
    const QString name = QString::fromLatin1(value.typeName());
    if (name.contains(QLatin1String("FieldValue"))) return QStringLiteral("FieldValue");
    if (name.contains(QLatin1String("Timestamp"))) return QStringLiteral("Timestamp");
    return name;
}

// Whether a value is hidden depends on the field's name alone, matched as part of the lower-cased
// key: a 32-character value under "apiToken" becomes "<redacted, 32 chars>". A map has no string
// form in QVariant, so its text here is empty.
QString AddRouterTrace::shownValue(const QString& key, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("null");
    const QString text =
        value.typeId() == QMetaType::QDateTime ? value.toDateTime().toString(Qt::ISODateWithMs) : value.toString();
    const QString lower = key.toLower();
    for (const char* word : {"password", "secret", "token", "private", "key"}) {
        if (lower.contains(QLatin1String(word))) return QStringLiteral("<redacted, %1 chars>").arg(text.size());
    }
    // The cut text keeps to the same limit: 57 characters and three dots make 60.
    if (text.size() > 60) return text.left(57) + QStringLiteral("...");
    return text;
}

void AddRouterTrace::payload(const QString& title, const QVariantMap& fields) {
    if (!payloadEnabled()) return;
    step(QStringLiteral("%1 - %2 fields").arg(title).arg(fields.size()));
    // Kinds that get a mark at the end of their line. They are compared as text with what kindOf
    // returns, so a kind renamed there has to be renamed here.
    static const QStringList marked{QStringLiteral("null"), QStringLiteral("DateTime"), QStringLiteral("Timestamp"),
                                    QStringLiteral("Map"),  QStringLiteral("List"),     QStringLiteral("int(>32bit)")};
    QStringList keys = fields.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& k : keys) {
        // value returns a temporary, and binding it to a const reference keeps it alive until the
        // end of this pass of the loop.
        const QVariant& v = fields.value(k);
        const QString kind = kindOf(v);
        QString line =
            QStringLiteral("    ") + k + QStringLiteral(" : ") + kind + QStringLiteral(" = ") + shownValue(k, v);
        if (marked.contains(kind)) line += QStringLiteral("  <== CHECK");
        step(line);
    }
}

} // namespace qm
