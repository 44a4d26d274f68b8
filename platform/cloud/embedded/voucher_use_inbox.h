#pragma once

// The relay's voucher-used endpoint for routers whose relay is this computer:
// a router's on-login script fetches
//   GET /voucher-used?b=<batch id>&u=<code>[&p=<port>&s=<server>]
// at a voucher's first use, and the hosted side writes the voucher-used
// document. Here that document goes into the embedded store, under the router
// whose sale document holds the batch, with the sale's seller, plan, type and
// price. Answers {"result":"recorded"}, "duplicate" (the voucher was reported
// before), "unknown" (no sale holds the batch) or "invalid" (no batch or code).

#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace qm::cloud {

class EmbeddedDocumentStore;

class VoucherUseInbox final : public QObject {
    Q_OBJECT
public:
    explicit VoucherUseInbox(EmbeddedDocumentStore& docs, QObject* parent = nullptr);
    ~VoucherUseInbox() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    // One report: the result word of the answer.
    QString record(const QString& batchId, const QString& code, const QString& port, const QString& server);
    // routers/<routerId>/voucher_usage/<this>: one document per batch and code.
    static QString usageId(const QString& batchId, const QString& code);

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);

    EmbeddedDocumentStore& docs_;
    QTcpServer* server_;
};

} // namespace qm::cloud
