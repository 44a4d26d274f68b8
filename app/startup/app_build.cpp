#include "app/startup/app_build.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "app/app_log.h"
#include "core/utils/failure_text.h"

#include <chrono>

using namespace std::chrono_literals;

namespace qm {

namespace {

struct BuildState {
    std::optional<QString> text;
    // Finished flag and result of the one read, shared by every waiter.
    struct Pending {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<Pending> pending;
    AppBuild::Provider provider;
    Clock* clock = nullptr;
    int generation = 0;
};

BuildState& bs() {
    static BuildState s;
    return s;
}

QCoro::Task<AppBuild::VersionInfo> builtInVersion() {
    co_return AppBuild::VersionInfo{QStringLiteral(QM_VERSION), QStringLiteral(QM_BUILD_NUMBER)};
}

QCoro::Task<> ask(std::shared_ptr<BuildState::Pending> pending, int generation) {
    auto& s = bs();
    Clock& clock = s.clock ? *s.clock : Clock::system();
    auto provider = s.provider ? s.provider : AppBuild::Provider(builtInVersion);
    try {
        const auto info = co_await withDeadline(clock, 5s, provider(), QStringLiteral("build version"));
        if (generation == bs().generation && !bs().text) bs().text = AppBuild::format(info.version, info.buildNumber);
    } catch (...) {
        // An unknown build is shown without its number.
        qCDebug(lcApp).noquote() << "[AppBuild] not known: " + failureText(std::current_exception());
    }
    pending->done = true;
    auto waiters = std::move(pending->waiters);
    for (auto h : waiters) h.resume();
}

struct PendingAwaiter {
    BuildState::Pending* pending;
    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> h) { pending->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

} // namespace

std::optional<QString> AppBuild::format(const QString& version, const QString& buildNumber) {
    const QString v = version.trimmed();
    const QString b = buildNumber.trimmed();
    if (v.isEmpty()) return std::nullopt;
    if (b.isEmpty()) return v;
    return v + QLatin1Char('+') + b;
}

QCoro::Task<std::optional<QString>> AppBuild::load() {
    auto& s = bs();
    // Copies: QCoro moves from an lvalue handed to co_return.
    if (s.text) {
        std::optional<QString> known = s.text;
        co_return known;
    }
    if (!s.pending) {
        s.pending = std::make_shared<BuildState::Pending>();
        ask(s.pending, s.generation);
    }
    auto pending = s.pending;
    co_await PendingAwaiter{pending.get()};
    std::optional<QString> result = bs().text;
    co_return result;
}

std::optional<QString> AppBuild::text() { return bs().text; }

void AppBuild::setProvider(Provider provider) { bs().provider = std::move(provider); }
void AppBuild::setClock(Clock* clock) { bs().clock = clock; }

void AppBuild::resetForTests() {
    auto& s = bs();
    s.text.reset();
    s.pending.reset();
    s.provider = nullptr;
    s.clock = nullptr;
    ++s.generation;
}

} // namespace qm
