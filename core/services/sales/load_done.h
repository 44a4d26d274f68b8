#pragma once

#include <QObject>

namespace qm::sales_load {

// The end of one shared load: later callers of the same load wait for it.
class LoadDone final : public QObject {
    Q_OBJECT
public:
    bool done() const { return done_; }
    bool result() const { return result_; }
    void finish(bool result = false) {
        if (done_) return;
        done_ = true;
        result_ = result;
        emit finished();
    }

signals:
    void finished();

private:
    bool done_ = false;
    bool result_ = false;
};

} // namespace qm::sales_load
