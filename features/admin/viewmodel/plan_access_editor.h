#pragma once

// The working copy of one member's plan access on the selected router: the
// router's plans ticked when the member may sell them, and the barred list to
// write (or none when nothing changed that the router can show).

#include "core/utils/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

enum class PlanAccessLoad { loading, ready, unreachable };

class PlanAccessEditor : public QObject {
    Q_OBJECT
public:
    using PlanReader = std::function<QCoro::Task<QStringList>()>;
    static constexpr std::chrono::milliseconds kReadLimit{15000};

    PlanAccessEditor(QString routerId, QString routerName, QSet<QString> initiallyBlocked, PlanReader reader,
                     Clock& clock = Clock::system(), QObject* parent = nullptr);

    // The editor for the stored router (id and name; none or an empty id gives
    // none), its load started and not awaited.
    static std::unique_ptr<PlanAccessEditor> openFor(const QString& routerId, const QString& routerName,
                                                     const std::function<QSet<QString>(QString)>& blockedFor,
                                                     PlanReader reader, Clock& clock = Clock::system());

    const QString& routerId() const { return routerId_; }
    const QString& routerName() const { return routerName_; }
    const QSet<QString>& initiallyBlocked() const { return initiallyBlocked_; }
    PlanAccessLoad state() const { return state_; }
    const QStringList& plans() const { return plans_; }
    const QSet<QString>& ticked() const { return ticked_; }

    QCoro::Task<> start();
    void toggle(const QString& plan, bool on);
    void setAll(bool on);
    QStringList blocked() const;
    std::optional<QStringList> toWrite() const;
    bool noneTicked() const;
    // false: none ticked (or no plans); true: all; none: some.
    std::optional<bool> allTicked() const;
    void dispose() { disposed_ = true; }

signals:
    void changed();

private:
    QString routerId_;
    QString routerName_;
    QSet<QString> initiallyBlocked_;
    PlanReader reader_;
    Clock& clock_;
    PlanAccessLoad state_ = PlanAccessLoad::loading;
    QStringList plans_;
    QSet<QString> ticked_;
    bool disposed_ = false;
};

} // namespace qm
