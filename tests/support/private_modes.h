#pragma once

// Checks that the program's files are the user's alone.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

namespace qm::test {

// The entries at and under `root` that are not private: files not 0600,
// folders not 0700 (links are skipped). Empty when `root` does not exist.
inline QStringList openEntriesUnder(const QString& root) {
    QStringList open;
    if (!QFileInfo::exists(root)) return open;
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions folder = file | QFileDevice::ExeOwner;
    const auto check = [&](const QString& path) {
        const QFileInfo info(path);
        if (info.isSymLink()) return;
        const auto mode = info.permissions() & all;
        if (mode != (info.isDir() ? folder : file)) open << path + QStringLiteral(" (%1)").arg(mode.toInt(), 0, 16);
    };
    check(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) check(it.next());
    return open;
}

} // namespace qm::test
