/*
 * Appends time-stamped, redacted entries to one log file and keeps a single older copy beside it.
 * The folder, path and clock live in one shared state; initIn sets the paths, and until then write
 * drops its entries. An entry first triggers the size check and any rotation, then the file is
 * opened, appended to and closed, so no handle stays open between entries. Folder and rotation
 * failures go to the logging category instead of the caller.
 */
#include "core/services/log/desktop_log.h"

#include "core/utils/private_file.h"

#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "core/services/log/log_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace qm {

namespace {

struct LogState {
    QString folder;
    QString file;
    // Not owned: it must outlive its use here or be replaced through setClock. Null means the
    // system clock.
    Clock* clock = nullptr;
};

LogState& state() {
    static LogState s;
    return s;
}

Clock& logClock() { return state().clock ? *state().clock : Clock::system(); }

} // namespace

// Appends the last three digits of the microseconds, zero-padded: 45 after 12.123 seconds gives
// 12.123045.
QString DesktopLog::isoLocal(const QDateTime& t, int microseconds) {
    QString s = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int micros = microseconds % 1000;
    if (micros != 0) s += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return s;
}

void DesktopLog::init() {
    const QString support = AppPaths::appSupportDir();
    if (support.isEmpty()) {
        qCDebug(lcLogFile).noquote() << "DesktopLog: could not open a log file: no application-support folder";
        return;
    }
    initIn(QDir(support).filePath(QStringLiteral("logs")));
}

void DesktopLog::initIn(const QString& folder) {
    auto& s = state();
    if (!makePrivateFolder(folder)) {
        qCDebug(lcLogFile).noquote() << "DesktopLog: could not open a log file: cannot create" << folder;
        return;
    }
    s.folder = folder;
    s.file = QDir(folder).filePath(QStringLiteral("quillmeade.log"));
    write(QStringLiteral("--- session start ") + isoLocal(logClock().now()) + QStringLiteral(" ---"));
    // write reports no failure, so a missing file is what shows that the first entry was not
    // stored.
    if (!QFileInfo::exists(s.file)) {
        qCDebug(lcLogFile).noquote() << "DesktopLog: could not open a log file:" << s.file << "is not writable";
    }
}

// The old copy is removed first because QFile::rename does not overwrite. When either step fails,
// the current file stays in place and write goes on appending to it.
void DesktopLog::rotateIfNeeded() {
    const auto& s = state();
    QFileInfo info(s.file);
    if (!info.exists() || info.size() < kRotateAt) return;
    const QString rotated = s.file + QStringLiteral(".1");
    if (QFileInfo::exists(rotated) && !QFile::remove(rotated)) {
        qCDebug(lcLogFile).noquote() << "DesktopLog: rotation failed: cannot remove" << rotated;
        return;
    }
    if (!QFile::rename(s.file, rotated)) {
        qCDebug(lcLogFile).noquote() << "DesktopLog: rotation failed: cannot rename" << s.file;
    }
}

void DesktopLog::write(const QString& text) {
    const auto& s = state();
    if (s.file.isEmpty()) return;
    try {
        rotateIfNeeded();
        // Comes after rotation, which may have just moved the file away from this path.
        makePrivateFile(s.file);
        QFile f(s.file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        const QByteArray line =
            (isoLocal(logClock().now()) + QStringLiteral("  ") + redactSecrets(text) + QLatin1Char('\n')).toUtf8();
        f.write(line);
        f.flush();
        f.close();
    } catch (...) {
        // A lost entry must never disturb the app.
    }
}

// Passes through write as one entry, so the stack is redacted too and shares the single time stamp
// at the start.
void DesktopLog::writeError(const QString& source, const QString& error, const QString& stack) {
    write(source + QStringLiteral(": ") + error + QLatin1Char('\n') + stack);
}

bool DesktopLog::openFolder() {
    const auto& s = state();
    if (s.folder.isEmpty()) return false;
    const bool ok = QDesktopServices::openUrl(QUrl::fromLocalFile(s.folder));
    if (!ok) qCDebug(lcLogFile).noquote() << "DesktopLog: could not open" << s.folder << ": the link opener refused";
    return ok;
}

QString DesktopLog::folder() { return state().folder; }
QString DesktopLog::filePath() { return state().file; }
bool DesktopLog::isOpen() { return !state().file.isEmpty(); }
void DesktopLog::setClock(Clock* clock) { state().clock = clock; }

// Keeps the clock, so a test that set one must clear it separately.
void DesktopLog::resetForTests() {
    state().folder.clear();
    state().file.clear();
}

} // namespace qm
