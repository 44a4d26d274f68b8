#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace qm {

// The byte stream under the API client: connect, read what is there, write a
// whole sentence at once. Events come through the handlers on the thread's
// event loop; a handler may destroy the socket.
class ApiSocket {
public:
    enum class Kind {
        // Our own non-blocking descriptor with its own notifiers (where the
        // platform has one); each write goes straight to the kernel.
        native,
        // Qt's QTcpSocket.
        qt,
    };

    struct Handlers {
        std::function<void()> connected;
        // Bytes (or the end of the stream) are ready for read().
        std::function<void()> readable;
        // The connection failed: Qt's socket error code and its text.
        std::function<void(int code, const QString& text)> failed;
    };

    struct ReadResult {
        enum class Status { data, nothing, closed, failed };
        Status status = Status::nothing;
        qint64 bytes = 0;
        // For failed: Qt's socket error code and its text.
        int code = 0;
        QString text;
    };

    virtual ~ApiSocket() = default;
    virtual void connectTo(const QString& host, quint16 port) = 0;
    // Reads up to `max` bytes of what has arrived; never waits.
    virtual ReadResult read(char* into, qint64 max) = 0;
    // Sends all of `bytes` (what the kernel does not take now follows as soon
    // as it can); false with `code`/`text` set when the connection failed.
    virtual bool write(QByteArrayView bytes, int& code, QString& text) = 0;
    // Closes the connection at once; no handler runs after it.
    virtual void shutdown() = 0;

    static std::unique_ptr<ApiSocket> create(Kind kind, QObject* context, Handlers handlers);
};

} // namespace qm
