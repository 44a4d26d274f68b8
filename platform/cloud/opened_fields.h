#pragma once

// The write of a form opened on a document read earlier: it lands only while
// the document still holds what the form showed, checked and made in one
// transaction, so a save made on another device in between is never put back
// without a word.
//
//   const cloud::OpenedFields opened{{QStringLiteral("name"), shownName}};
//   QVariantMap edited{{QStringLiteral("name"), typedName}};
//   co_await cloud::updateUnchanged(store, path, opened, edited); // throws DocumentChanged

#include "platform/cloud/cloud_types.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariantMap>

namespace qm::cloud {

class DocumentStore;

// The fields a form shows, as it read them. A dotted name reaches into maps
// ("blocked_plans.r1"); an invalid value stands for a field that was absent
// (absent and null count as the same).
using OpenedFields = QVariantMap;

// The document no longer holds what the form was opened on: code
// "failed-precondition", `fields` the names that changed.
class DocumentChanged : public CloudException {
public:
    DocumentChanged(QString path, QStringList fields);
    const QString& path() const noexcept { return path_; }
    const QStringList& fields() const noexcept { return fields_; }

private:
    QString path_;
    QStringList fields_;
};

// The names of `opened` whose value in `stored` is another, in name order.
QStringList changedFields(const QVariantMap& stored, const OpenedFields& opened);

// Reads `path` in a transaction and, while every field of `opened` still
// holds its value there, updates the document with `fields` in the same
// transaction. Throws "not-found" when the document is gone and
// DocumentChanged when a field was changed meanwhile; nothing is written then.
QCoro::Task<> updateUnchanged(DocumentStore& store, QString path, OpenedFields opened, QVariantMap fields);

} // namespace qm::cloud
