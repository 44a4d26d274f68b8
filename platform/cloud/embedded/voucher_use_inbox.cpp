#include "platform/cloud/embedded/voucher_use_inbox.h"

#include "platform/cloud/cloud_log.h"
#include "platform/cloud/cloud_types.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace qm::cloud {

namespace voucher_use_inbox_detail {

constexpr qsizetype kMaxRequestBytes = 8 * 1024;

void answer(QTcpSocket* socket, int status, const QByteArray& body) {
    const QByteArray reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QByteArray resultBody(const QString& word) { return "{\"result\":\"" + word.toUtf8() + "\"}"; }

} // namespace voucher_use_inbox_detail

VoucherUseInbox::VoucherUseInbox(EmbeddedDocumentStore& docs, QObject* parent)
    : QObject(parent), docs_(docs), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &VoucherUseInbox::onConnection);
}

VoucherUseInbox::~VoucherUseInbox() = default;

bool VoucherUseInbox::listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }

quint16 VoucherUseInbox::port() const { return server_->serverPort(); }

QString VoucherUseInbox::errorString() const { return server_->errorString(); }

QString VoucherUseInbox::usageId(const QString& batchId, const QString& code) {
    return QString::fromLatin1(
        QCryptographicHash::hash(batchId.toUtf8() + '\n' + code.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString VoucherUseInbox::record(const QString& batchId, const QString& code, const QString& port,
                                const QString& server) {
    if (batchId.isEmpty() || code.isEmpty()) return QStringLiteral("invalid");
    Query sales = Query::collectionGroup(QStringLiteral("sales"));
    sales.whereEqual(QStringLiteral("batch_id"), batchId);
    const QuerySnapshot found = docs_.queryTrusted(sales);
    if (found.size() != 1) {
        qCDebug(lcCloud).noquote() << "[Cloud] voucher use of an unknown batch:" << batchId;
        return QStringLiteral("unknown");
    }
    const QVariantMap& sale = found.docs.front().data;
    // The router the sale is stored under (routers/{id}/sales/{sale}): its
    // "router_id" is the seller's own text.
    const QStringList at = found.docs.front().path.split(QLatin1Char('/'));
    if (at.size() != 4 || at[0] != QLatin1String("routers") || at[2] != QLatin1String("sales") || at[1].isEmpty())
        return QStringLiteral("unknown");
    const QString routerId = at[1];
    const QString path =
        QStringLiteral("routers/") + routerId + QStringLiteral("/voucher_usage/") + usageId(batchId, code);
    if (docs_.readTrusted(path)) return QStringLiteral("duplicate");
    QVariantMap use;
    for (const char* field : {"shop_id", "creator_email", "plan_name", "type", "unit_price"})
        use.insert(QString::fromLatin1(field), sale.value(QString::fromLatin1(field)));
    use.insert(QStringLiteral("batch_id"), batchId);
    use.insert(QStringLiteral("username"), code);
    use.insert(QStringLiteral("router_id"), routerId);
    use.insert(QStringLiteral("port"), port);
    use.insert(QStringLiteral("point_server"), server);
    use.insert(QStringLiteral("used_at"), FieldValue::serverTimestamp());
    WriteBatch write;
    write.set(path, use);
    docs_.commitTrusted(write);
    return QStringLiteral("recorded");
}

void VoucherUseInbox::onConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void VoucherUseInbox::onReadable(QTcpSocket* socket) {
    using namespace voucher_use_inbox_detail;
    if (socket->property("answered").toBool()) return;
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        if (request.size() > kMaxRequestBytes) {
            socket->setProperty("answered", true);
            answer(socket, 400, resultBody(QStringLiteral("invalid")));
            return;
        }
        socket->setProperty("request", request);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QUrl url(QStringLiteral("http://relay") + QString::fromLatin1(line.value(1)));
    if (line.value(0) != "GET" || !url.isValid() || url.path() != QLatin1String("/voucher-used")) {
        answer(socket, 404, resultBody(QStringLiteral("unknown")));
        return;
    }
    const QUrlQuery q(url);
    const auto item = [&q](const char* key) {
        return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).trimmed();
    };
    QString result;
    try {
        result = record(item("b"), q.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded), item("p"), item("s"));
    } catch (const CloudException& e) {
        qCWarning(lcCloud).noquote() << "[Cloud] voucher use not recorded:" << e.what();
        result = QStringLiteral("failed");
    }
    answer(socket, result == QLatin1String("invalid") ? 400 : 200, resultBody(result));
}

} // namespace qm::cloud
