#include "core/utils/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace qm {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer() : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
    }
    // The QTimer may be mid-signal when its owner goes, so it is released later.
    ~QtTimer() override {
        timer_->stop();
        QObject::disconnect(conn_);
        timer_->deleteLater();
    }
    void start(std::chrono::milliseconds delay, std::function<void()> onFire) override {
        QObject::disconnect(conn_);
        conn_ = QObject::connect(timer_, &QTimer::timeout, [fn = std::move(onFire)] {
            auto copy = fn;
            copy();
        });
        timer_->start(delay);
    }
    void cancel() override { timer_->stop(); }
    bool active() const override { return timer_->isActive(); }

private:
    QTimer* timer_;
    QMetaObject::Connection conn_;
};

QElapsedTimer& processTimer() {
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

std::chrono::milliseconds SystemClock::monotonic() const { return std::chrono::milliseconds(processTimer().elapsed()); }

std::unique_ptr<Timer> SystemClock::createTimer() { return std::make_unique<QtTimer>(); }

} // namespace qm
