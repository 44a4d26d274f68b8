#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// One session of the router's undo record folder and of the router files a
// record snapshots. The undo service opens one per operation and closes it.
class UndoFileStore {
public:
    virtual ~UndoFileStore() = default;
    // The names in the record folder, as the router lists them.
    virtual QCoro::Task<QStringList> listRecords() = 0;
    virtual QCoro::Task<QByteArray> readRecord(QString name) = 0;
    virtual QCoro::Task<> writeRecord(QString name, QByteArray bytes) = 0;
    // A missing record is no failure.
    virtual QCoro::Task<> removeRecord(QString name) = 0;
    // None when the file does not exist.
    virtual QCoro::Task<std::optional<QByteArray>> readPath(QString path) = 0;
    virtual QCoro::Task<> writePath(QString path, QByteArray bytes) = 0;
    // A missing file is no failure.
    virtual QCoro::Task<> removePath(QString path) = 0;
    // None when the file does not exist.
    virtual QCoro::Task<std::optional<qint64>> sizeOfPath(QString path) = 0;
    virtual QCoro::Task<> close() = 0;
};

using OpenUndoFileStore = std::function<QCoro::Task<std::unique_ptr<UndoFileStore>>()>;

} // namespace qm
