#include "platform/cloud/opened_fields.h"

#include "platform/cloud/document_model.h"
#include "platform/cloud/document_store.h"

namespace qm::cloud {

DocumentChanged::DocumentChanged(QString path, QStringList fields)
    : CloudException(QStringLiteral("cloud_firestore"), codes::kFailedPrecondition,
                     QStringLiteral("Changed since it was read: ") + fields.join(QStringLiteral(", "))),
      path_(std::move(path)), fields_(std::move(fields)) {}

QStringList changedFields(const QVariantMap& stored, const OpenedFields& opened) {
    QStringList changed;
    for (auto it = opened.constBegin(); it != opened.constEnd(); ++it) {
        if (!model::valuesEqual(model::fieldAt(stored, it.key()), it.value())) changed << it.key();
    }
    return changed;
}

QCoro::Task<> updateUnchanged(DocumentStore& store, QString path, OpenedFields opened, QVariantMap fields) {
    // The body is run again from the start when the document changes under it:
    // its next read then sees the change.
    TransactionBody body = [&path, &opened, &fields](Transaction& tx) -> QCoro::Task<> {
        const DocumentSnapshot now = co_await tx.get(path);
        if (!now.exists) throw documentError(codes::kNotFound, QStringLiteral("No document to update: ") + path);
        QStringList changed = changedFields(now.data, opened);
        if (!changed.isEmpty()) throw DocumentChanged(path, std::move(changed));
        tx.update(path, fields);
    };
    co_await store.runTransaction(body);
}

} // namespace qm::cloud
