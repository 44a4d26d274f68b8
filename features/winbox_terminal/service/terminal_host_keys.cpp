/*
 * Stores SSH host keys in one JSON file and hands them out as pins. A pin carries the key read at
 * that moment and a callback that writes a newly seen one. Nothing is cached: reads and writes
 * load the file again.
 */
#include "features/winbox_terminal/service/terminal_host_keys.h"

#include "core/utils/private_file.h"
#include "features/winbox_terminal/winbox_terminal_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm::terminal_host_keys_detail {
namespace {

QJsonObject readAll(const QString& path) {
    QFile f(path);
    // A file that can't be opened, or holds no JSON object, counts as having no keys.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace
} // namespace qm::terminal_host_keys_detail

namespace qm {

TerminalHostKeys::TerminalHostKeys(QString filePath) : path_(std::move(filePath)) {}

// Port 22 of "router" through the relay becomes "relay/router:22".
QString TerminalHostKeys::keyOf(const QString& address, quint16 port, bool remote) {
    return (remote ? QStringLiteral("relay/") : QStringLiteral("direct/")) + address.trimmed() + QLatin1Char(':') +
           QString::number(port);
}

QString TerminalHostKeys::keptFor(const QString& address, quint16 port, bool remote) const {
    return terminal_host_keys_detail::readAll(path_).value(keyOf(address, port, remote)).toString();
}

bool TerminalHostKeys::store(const QString& key, const QString& fingerprint) const {
    // The whole file is rewritten, so the other entries are loaded first to be kept.
    QJsonObject all = terminal_host_keys_detail::readAll(path_);
    all.insert(key, fingerprint);
    QFile f(path_);
    if (!openPrivateFile(f, QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(QJsonDocument(all).toJson(QJsonDocument::Compact)) >= 0;
}

RouterHostKeyPin TerminalHostKeys::pinFor(const QString& address, quint16 port, bool remote) const {
    RouterHostKeyPin pin;
    pin.kept = keptFor(address, port, remote);
    const QString key = keyOf(address, port, remote);
    const QString path = path_;
    // Captures copies, so the pin may outlive this object. A failed write is only logged.
    pin.remember = [path, key](QString seen) -> QCoro::Task<> {
        if (!TerminalHostKeys(path).store(key, seen)) qCWarning(lcTerminal) << "[Terminal] host key not recorded";
        co_return;
    };
    return pin;
}

} // namespace qm
