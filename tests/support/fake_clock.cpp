#include "tests/support/fake_clock.h"

namespace qm {

class FakeClock::FakeTimer final : public Timer {
public:
    FakeTimer(FakeClock* clock, std::shared_ptr<bool> alive) : clock_(clock), alive_(std::move(alive)) {}
    ~FakeTimer() override { cancel(); }
    void start(std::chrono::milliseconds delay, std::function<void()> onFire) override {
        cancel();
        if (!*alive_) return;
        auto firedFlag = fired_;
        id_ = clock_->schedule(clock_->elapsed_ + delay, [fn = std::move(onFire), firedFlag] {
            *firedFlag = true;
            fn();
        });
        *fired_ = false;
    }
    void cancel() override {
        if (id_ != 0 && *alive_ && !*fired_) clock_->unschedule(id_);
        id_ = 0;
    }
    bool active() const override { return id_ != 0 && *alive_ && !*fired_; }

private:
    FakeClock* clock_;
    std::shared_ptr<bool> alive_;
    std::uint64_t id_ = 0;
    std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
};

FakeClock::FakeClock(QDateTime start) : wallStart_(std::move(start)), alive_(std::make_shared<bool>(true)) {}

FakeClock::~FakeClock() { *alive_ = false; }

QDateTime FakeClock::now() const { return wallStart_.addMSecs(elapsed_.count()); }

std::chrono::milliseconds FakeClock::monotonic() const { return elapsed_; }

std::unique_ptr<Timer> FakeClock::createTimer() { return std::make_unique<FakeTimer>(this, alive_); }

void FakeClock::setWallTime(const QDateTime& t) { wallStart_ = t.addMSecs(-elapsed_.count()); }

int FakeClock::pendingTimers() const { return static_cast<int>(queue_.size()); }

std::optional<std::chrono::milliseconds> FakeClock::nextDueIn() const {
    if (queue_.empty()) return std::nullopt;
    return std::chrono::milliseconds(queue_.begin()->first.first) - elapsed_;
}

std::uint64_t FakeClock::schedule(std::chrono::milliseconds due, std::function<void()> fn) {
    const auto id = nextId_++;
    queue_.emplace(std::make_pair(due.count(), id), std::move(fn));
    return id;
}

void FakeClock::unschedule(std::uint64_t id) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->first.second == id) {
            queue_.erase(it);
            return;
        }
    }
}

void FakeClock::advance(std::chrono::milliseconds by) {
    const auto target = elapsed_ + by;
    while (!queue_.empty() && queue_.begin()->first.first <= target.count()) {
        auto it = queue_.begin();
        elapsed_ = std::chrono::milliseconds(it->first.first);
        auto fn = std::move(it->second);
        queue_.erase(it);
        fn();
    }
    elapsed_ = target;
}

} // namespace qm
