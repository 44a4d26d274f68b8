#pragma once

// The period read of the sales view models: a load of the same key joins the
// running one, a finished one is reused for a minute unless forced, the newest
// load wins, and a failed one leaves an error text and no rows.

#include "core/services/sales/load_done.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/report/report_log.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

// "A Firestore index is still building. Try again shortly." when the failure's
// text names an index, else `otherwise`.
QString salesLoadFailureText(const QString& failure, const QString& otherwise);

class PeriodLoad {
public:
    static constexpr std::chrono::seconds kReuseFor{60};

    // One load: what it reads and where the rows go.
    template <typename Rows>
    struct Request {
        QString key;                    // loads of one key are joined and reused
        std::optional<QString> refused; // set: nothing is read, the load ends with this error
        std::function<QCoro::Task<Rows>()> read;
        std::function<void(Rows&)> apply; // keeps the rows; a throw fails the load
        std::function<void()> clear;      // drops the rows of a failed load
        QString failureText;              // the error of a failed load
    };

    // `owner` names the view model in log lines; `changed` is called on every change.
    PeriodLoad(Clock& clock, QString owner, std::function<void()> changed)
        : clock_(clock), owner_(std::move(owner)), changed_(std::move(changed)) {}
    ~PeriodLoad() {
        *alive_ = false;
        if (inFlight_) inFlight_->finish();
    }
    PeriodLoad(const PeriodLoad&) = delete;
    PeriodLoad& operator=(const PeriodLoad&) = delete;

    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    // Sets the error outside a load (the kept rows turned out unreadable).
    void fail(QString text) { error_ = std::move(text); }
    // Forgets the loaded key and the load in flight, whose result is then
    // dropped (its waiters still end with it); the next fetch reads again.
    void drop() {
        ++generation_;
        loading_ = false;
        error_.reset();
        loadedKey_.reset();
        inFlight_.reset();
        inFlightKey_.clear();
    }

    // Completes when the key's rows are in place; never fails (see error()).
    template <typename Rows>
    QCoro::Task<> fetch(Request<Rows> request, bool force) {
        std::shared_ptr<sales_load::LoadDone> done;
        if (!force && inFlight_ && inFlightKey_ == request.key) {
            done = inFlight_;
        } else if (!force && loadedKey_ == request.key && clock_.monotonic() - loadedAt_ < kReuseFor) {
            co_return;
        } else {
            done = std::make_shared<sales_load::LoadDone>();
            inFlight_ = done;
            inFlightKey_ = request.key;
            detach(run(std::move(request), done), owner_);
        }
        if (!done->done()) co_await qCoro(done.get(), &sales_load::LoadDone::finished);
    }

private:
    template <typename Rows>
    QCoro::Task<> run(Request<Rows> request, std::shared_ptr<sales_load::LoadDone> done) {
        const std::shared_ptr<bool> alive = alive_;
        const quint64 generation = ++generation_;
        loading_ = true;
        error_.reset();
        changed_();
        if (request.refused) {
            error_ = *request.refused;
            loadedKey_.reset();
            loading_ = false;
            changed_();
            finish(done);
            co_return;
        }
        Rows rows{};
        std::optional<QString> failure;
        try {
            rows = co_await request.read();
        } catch (...) {
            // The read's failure becomes the period's error below.
            failure = failureText(std::current_exception());
        }
        if (!*alive) co_return;
        if (generation != generation_) {
            finish(done);
            co_return;
        }
        if (!failure) {
            try {
                request.apply(rows);
                loadedKey_ = request.key;
                loadedAt_ = clock_.monotonic();
            } catch (...) {
                // Rows that cannot be applied are the period's error too.
                failure = failureText(std::current_exception());
            }
        }
        if (failure) {
            qCDebug(lcReport).noquote() << owner_ + QStringLiteral(": fetch failed: ") + *failure;
            error_ = salesLoadFailureText(*failure, request.failureText);
            loadedKey_.reset();
            request.clear();
        }
        loading_ = false;
        changed_();
        finish(done);
    }

    void finish(const std::shared_ptr<sales_load::LoadDone>& done) {
        if (inFlight_ == done) {
            inFlight_.reset();
            inFlightKey_.clear();
        }
        done->finish();
    }

    Clock& clock_;
    QString owner_;
    std::function<void()> changed_;
    bool loading_ = false;
    std::optional<QString> error_;
    std::optional<QString> loadedKey_;
    std::chrono::milliseconds loadedAt_{0};
    QString inFlightKey_;
    std::shared_ptr<sales_load::LoadDone> inFlight_;
    quint64 generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm
