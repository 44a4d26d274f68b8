#pragma once

#include <QDateTime>
#include <QString>

namespace qm {

class Clock;

// The app's one log file, "logs/quillmeade.log" in the application-support
// folder, rotated to ".1" past 524,287 bytes. Every entry is redacted first.
class DesktopLog {
public:
    static constexpr qint64 kRotateAt = 524'288;

    // Opens the log and writes the session-start entry. Never fails.
    static void init();
    // Opens the log in `folder` (tests, or a known application-support folder).
    static void initIn(const QString& folder);
    // Appends one entry; does nothing while the log is closed; never throws.
    static void write(const QString& text);
    // "<source>: <error>\n<stack>".
    static void writeError(const QString& source, const QString& error, const QString& stack);
    // Opens the log folder in the file browser; false when it is not known or failed.
    static bool openFolder();

    static QString folder();
    static QString filePath();
    static bool isOpen();

    // The clock whose local time stamps the entries (the system clock by default).
    static void setClock(Clock* clock);
    // Forgets the open log (tests).
    static void resetForTests();

    // ISO-8601 local time without zone: milliseconds, plus microseconds when not zero.
    static QString isoLocal(const QDateTime& t, int microseconds = 0);

private:
    static void rotateIfNeeded();
};

} // namespace qm
