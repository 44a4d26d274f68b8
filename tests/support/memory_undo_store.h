#pragma once

// The router's undo record folder and theme files in memory, for the undo
// service's tests and benchmarks.

#include "core/services/enforcement/undo_file_store.h"
#include "core/services/enforcement/upgrade_undo_record.h"
#include "core/utils/app_exception.h"

#include <QMap>

#include <functional>

namespace qm::test {

inline const QString kUndoFolder = QStringLiteral("flash/quillmeade-undo");

// The router's files, shared by every session opened on them.
struct MemoryDisk {
    QMap<QString, QByteArray> files;
    int opened = 0;
    int closed = 0;
    // Called before each operation with its name and path; may throw.
    std::function<void(const QString& op, const QString& path)> hook;

    QStringList records() const {
        QStringList out;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (it.key().startsWith(kUndoFolder + QLatin1Char('/'))) out << it.key().mid(kUndoFolder.size() + 1);
        return out;
    }
    std::optional<UpgradeUndoRecord> record(const QString& name) const {
        return UpgradeUndoRecord::decode(files.value(kUndoFolder + QLatin1Char('/') + name), name);
    }
};

class MemoryStore final : public UndoFileStore {
public:
    explicit MemoryStore(MemoryDisk& disk) : d_(disk) { ++d_.opened; }
    QCoro::Task<QStringList> listRecords() override {
        at(QStringLiteral("list"), kUndoFolder);
        co_return d_.records();
    }
    QCoro::Task<QByteArray> readRecord(QString name) override {
        const QString p = kUndoFolder + QLatin1Char('/') + name;
        at(QStringLiteral("readRecord"), p);
        if (!d_.files.contains(p)) throw AppException(QStringLiteral("no such file"));
        co_return d_.files.value(p);
    }
    QCoro::Task<> writeRecord(QString name, QByteArray bytes) override {
        const QString p = kUndoFolder + QLatin1Char('/') + name;
        at(QStringLiteral("writeRecord"), p);
        d_.files.insert(p, bytes);
        co_return;
    }
    QCoro::Task<> removeRecord(QString name) override {
        const QString p = kUndoFolder + QLatin1Char('/') + name;
        at(QStringLiteral("removeRecord"), p);
        d_.files.remove(p);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> readPath(QString path) override {
        at(QStringLiteral("readPath"), path);
        if (!d_.files.contains(path)) co_return std::nullopt;
        co_return d_.files.value(path);
    }
    QCoro::Task<> writePath(QString path, QByteArray bytes) override {
        at(QStringLiteral("writePath"), path);
        d_.files.insert(path, bytes);
        co_return;
    }
    QCoro::Task<> removePath(QString path) override {
        at(QStringLiteral("removePath"), path);
        d_.files.remove(path);
        co_return;
    }
    QCoro::Task<std::optional<qint64>> sizeOfPath(QString path) override {
        at(QStringLiteral("size"), path);
        if (!d_.files.contains(path)) co_return std::nullopt;
        co_return d_.files.value(path).size();
    }
    QCoro::Task<> close() override {
        ++d_.closed;
        co_return;
    }

private:
    void at(const QString& op, const QString& path) {
        if (d_.hook) d_.hook(op, path);
    }
    MemoryDisk& d_;
};

} // namespace qm::test
