#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace qm {

class Clock;

// The step log of one router add (or another traced run): every step with its
// time since the start, to the debug output and to a file in the log folder,
// rewritten at each begin. The trace never fails its caller.
class AddRouterTrace {
public:
    static constexpr const char* kDefaultFileName = "add_router_trace.log";

    // `logsDir` empty: the application's log folder.
    explicit AddRouterTrace(Clock& clock, QString logsDir = {});
    ~AddRouterTrace();

    void begin(const QString& title, const QString& fileName = QString::fromLatin1(kDefaultFileName));
    void step(const QString& text, const std::optional<QString>& detail = std::nullopt);
    void end(const QString& outcome, const std::optional<QString>& detail = std::nullopt);
    // Dumps document fields, one step each, when the payload switch is on.
    void payload(const QString& title, const QVariantMap& fields);
    // QM_ADDROUTER_PAYLOAD set to something that, trimmed, is neither empty nor "0".
    static bool payloadEnabled();
    // The open trace file, or none.
    std::optional<QString> path() const;

    // The kind and the shown value of one payload field.
    static QString kindOf(const QVariant& value);
    static QString shownValue(const QString& key, const QVariant& value);

private:
    Clock& clock_;
    QString logsDir_;
    std::unique_ptr<QFile> file_;
    std::optional<std::chrono::milliseconds> start_;
};

} // namespace qm
