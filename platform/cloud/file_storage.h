#pragma once

// Cloud file storage: bytes by slash path ("shops/{shopId}/topology/{nodeId}.jpg").
// Failures are CloudException of the service "firebase_storage"
// ("object-not-found", "unauthorized", "unavailable").

#include "platform/cloud/cloud_types.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

namespace qm::cloud {

CloudException storageError(const QString& code, const QString& detail);

class FileStorage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FileStorage() override = default;

    virtual QCoro::Task<> put(QString path, QByteArray bytes, QString contentType = {}) = 0;
    // Fails with "object-not-found" when there is no such file.
    virtual QCoro::Task<QByteArray> get(QString path) = 0;
    // Removing a missing file fails with "object-not-found".
    virtual QCoro::Task<> remove(QString path) = 0;
};

} // namespace qm::cloud
