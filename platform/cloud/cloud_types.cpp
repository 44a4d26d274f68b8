#include "platform/cloud/cloud_types.h"

#include <QRandomGenerator>

namespace qm::cloud {

namespace cloud_types_detail {
namespace {

// The kind of a cloud code.
FailureKind kindOfCode(const QString& code) {
    if (code == QLatin1String("unavailable") || code == QLatin1String("network-request-failed"))
        return FailureKind::unavailable;
    if (code == QLatin1String("deadline-exceeded")) return FailureKind::timeout;
    if (code == QLatin1String("not-found") || code == QLatin1String("object-not-found")) return FailureKind::notFound;
    if (code == QLatin1String("invalid-argument")) return FailureKind::invalidInput;
    return FailureKind::general;
}

} // namespace
} // namespace cloud_types_detail

CloudException::CloudException(QString service, QString code, QString detail)
    : AppException(QStringLiteral("[") + service + QStringLiteral("/") + code + QStringLiteral("] ") + detail,
                   cloud_types_detail::kindOfCode(code)),
      code_(std::move(code)), detail_(std::move(detail)) {}

CloudException documentError(const QString& code, const QString& detail) {
    return CloudException(QStringLiteral("cloud_firestore"), code, detail);
}

namespace {
QVariant wrapFieldValue(FieldValue::Kind kind, QVariant operand) {
    FieldValue fv;
    fv.kind = kind;
    fv.operand = std::move(operand);
    return QVariant::fromValue(fv);
}
} // namespace

QVariant FieldValue::serverTimestamp() { return wrapFieldValue(Kind::ServerTimestamp, {}); }
QVariant FieldValue::increment(qint64 by) { return wrapFieldValue(Kind::Increment, QVariant::fromValue(by)); }
QVariant FieldValue::increment(double by) { return wrapFieldValue(Kind::Increment, QVariant::fromValue(by)); }
QVariant FieldValue::arrayUnion(QVariantList elements) { return wrapFieldValue(Kind::ArrayUnion, elements); }
QVariant FieldValue::arrayRemove(QVariantList elements) { return wrapFieldValue(Kind::ArrayRemove, elements); }
QVariant FieldValue::deleteField() { return wrapFieldValue(Kind::Delete, {}); }

bool FieldValue::isFieldValue(const QVariant& v) { return v.metaType() == QMetaType::fromType<FieldValue>(); }
FieldValue FieldValue::of(const QVariant& v) { return v.value<FieldValue>(); }

namespace {

Filter fieldFilter(Filter::Kind kind, QString field, QVariant value) {
    Filter f;
    f.kind = kind;
    f.field = std::move(field);
    f.value = std::move(value);
    return f;
}

} // namespace

Filter Filter::equal(QString field, QVariant value) {
    return fieldFilter(Kind::Equal, std::move(field), std::move(value));
}

Filter Filter::arrayContains(QString field, QVariant value) {
    return fieldFilter(Kind::ArrayContains, std::move(field), std::move(value));
}

Filter Filter::atLeast(QString field, QVariant value) {
    return fieldFilter(Kind::AtLeast, std::move(field), std::move(value));
}

Filter Filter::atMost(QString field, QVariant value) {
    return fieldFilter(Kind::AtMost, std::move(field), std::move(value));
}

bool Query::covers(const QString& docPath) const {
    const qsizetype cut = docPath.lastIndexOf(QLatin1Char('/'));
    const QStringView parent = cut < 0 ? QStringView() : QStringView(docPath).left(cut);
    if (!group) return parent == collection;
    const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
    return parent.mid(slash + 1) == collection;
}

Filter Filter::documentIdIn(QStringList ids) {
    Filter f;
    f.kind = Kind::DocumentIdIn;
    f.ids = std::move(ids);
    return f;
}

Filter Filter::allOf(std::vector<Filter> filters) {
    Filter f;
    f.kind = Kind::And;
    f.children = std::move(filters);
    return f;
}

Filter Filter::anyOf(std::vector<Filter> filters) {
    Filter f;
    f.kind = Kind::Or;
    f.children = std::move(filters);
    return f;
}

namespace paths {

QStringList segments(const QString& path) {
    // As split() gives them, made at their count.
    const QStringView p(path);
    QStringList out;
    out.reserve(p.count(u'/') + 1);
    qsizetype at = 0;
    for (qsizetype cut; (cut = p.indexOf(u'/', at)) >= 0; at = cut + 1) out.append(p.sliced(at, cut - at).toString());
    out.append(p.sliced(at).toString());
    return out;
}

namespace {
// The number of segments of a well-formed path (none empty, none "." or ".."), 0 for any other.
qsizetype wellFormedSegments(QStringView path) {
    if (path.isEmpty()) return 0;
    qsizetype n = 0;
    for (qsizetype at = 0;;) {
        qsizetype cut = path.indexOf(u'/', at);
        if (cut < 0) cut = path.size();
        const QStringView s = path.sliced(at, cut - at);
        if (s.isEmpty() || s == u"." || s == u"..") return 0;
        ++n;
        if (cut == path.size()) return n;
        at = cut + 1;
    }
}
} // namespace

bool isDocumentPath(const QString& path) {
    const qsizetype n = wellFormedSegments(path);
    return n > 0 && n % 2 == 0;
}
bool isCollectionPath(const QString& path) { return wellFormedSegments(path) % 2 == 1; }

QString parentCollection(const QString& docPath) {
    const int cut = docPath.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : docPath.left(cut);
}

QString lastSegment(const QString& path) {
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? path : path.mid(cut + 1);
}

void requireDocument(const QString& path) {
    if (!isDocumentPath(path)) {
        throw documentError(codes::kInvalidArgument,
                            QStringLiteral("Not a document path: \"") + path + QStringLiteral("\""));
    }
}

void requireCollection(const QString& path) {
    if (!isCollectionPath(path)) {
        throw documentError(codes::kInvalidArgument,
                            QStringLiteral("Not a collection path: \"") + path + QStringLiteral("\""));
    }
}

QString newId() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    auto* rng = QRandomGenerator::system();
    for (int i = 0; i < 20; ++i) id.append(QLatin1Char(kAlphabet[rng->bounded(62)]));
    return id;
}

} // namespace paths

} // namespace qm::cloud
