#include "features/admin/viewmodel/plan_access_editor.h"

#include "core/services/membership/plan_access.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"

#include <QLoggingCategory>
#include <QPointer>

namespace qm {

namespace plan_access_editor_detail {
namespace {
Q_LOGGING_CATEGORY(lcPlanAccess, "qm.admin")
} // namespace
} // namespace plan_access_editor_detail

using namespace plan_access_editor_detail;

PlanAccessEditor::PlanAccessEditor(QString routerId, QString routerName, QSet<QString> initiallyBlocked,
                                   PlanReader reader, Clock& clock, QObject* parent)
    : QObject(parent), routerId_(std::move(routerId)), routerName_(std::move(routerName)),
      initiallyBlocked_(std::move(initiallyBlocked)), reader_(std::move(reader)), clock_(clock) {}

std::unique_ptr<PlanAccessEditor> PlanAccessEditor::openFor(const QString& routerId, const QString& routerName,
                                                            const std::function<QSet<QString>(QString)>& blockedFor,
                                                            PlanReader reader, Clock& clock) {
    if (routerId.isEmpty()) return nullptr;
    auto editor =
        std::make_unique<PlanAccessEditor>(routerId, routerName, blockedFor(routerId), std::move(reader), clock);
    detach(editor->start(), QStringLiteral("PLAN ACCESS"));
    return editor;
}

QCoro::Task<> PlanAccessEditor::start() {
    QPointer<PlanAccessEditor> self(this);
    QStringList plans;
    bool read = false;
    try {
        const QStringList names =
            co_await withDeadline(clock_, kReadLimit, reader_(), QStringLiteral("the router's plans"));
        plans = planNamesForAccess(names);
        read = true;
    } catch (const std::exception&) {
        // Without the router's plans the editor keeps its empty list.
        qCDebug(lcPlanAccess).noquote() << QStringLiteral("⚠️ [PLAN ACCESS] could not read the plans:")
                                        << failureText(std::current_exception());
    }
    if (!self) co_return;
    if (read) {
        plans_ = plans;
        ticked_.clear();
        for (const auto& p : plans_) {
            if (!initiallyBlocked_.contains(p)) ticked_.insert(p);
        }
        state_ = PlanAccessLoad::ready;
    } else {
        plans_.clear();
        state_ = PlanAccessLoad::unreachable;
    }
    if (!disposed_) emit changed();
}

void PlanAccessEditor::toggle(const QString& plan, bool on) {
    if (state_ != PlanAccessLoad::ready || !plans_.contains(plan)) return;
    if (on)
        ticked_.insert(plan);
    else
        ticked_.remove(plan);
    if (!disposed_) emit changed();
}

void PlanAccessEditor::setAll(bool on) {
    if (state_ != PlanAccessLoad::ready) return;
    ticked_.clear();
    if (on) {
        for (const auto& p : plans_) ticked_.insert(p);
    }
    if (!disposed_) emit changed();
}

QStringList PlanAccessEditor::blocked() const {
    QStringList out;
    for (const auto& p : plans_) {
        if (!ticked_.contains(p)) out << p;
    }
    return out;
}

std::optional<QStringList> PlanAccessEditor::toWrite() const {
    if (state_ != PlanAccessLoad::ready) return std::nullopt;
    const QStringList now = blocked();
    QSet<QString> stillThere;
    for (const auto& p : initiallyBlocked_) {
        if (plans_.contains(p)) stillThere.insert(p);
    }
    bool differs = now.size() != stillThere.size();
    for (const auto& p : now) differs = differs || !stillThere.contains(p);
    if (differs) return now;
    return std::nullopt;
}

bool PlanAccessEditor::noneTicked() const {
    return state_ == PlanAccessLoad::ready && !plans_.isEmpty() && ticked_.isEmpty();
}

std::optional<bool> PlanAccessEditor::allTicked() const {
    if (plans_.isEmpty() || ticked_.isEmpty()) return false;
    if (ticked_.size() == plans_.size()) return true;
    return std::nullopt;
}

} // namespace qm
