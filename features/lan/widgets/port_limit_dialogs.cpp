/*
 * Builds the limit, extend and confirm dialogs of a rented port and runs the caller's work from
 * inside them. A subclass of PldWorkDialog gathers the input and sets the primary action, which
 * passes a work step to run(); runWork() awaits it, then accepts the dialog or shows the failure
 * so the user can try again. busy_ is the state they share: refresh() reads it to lock the
 * controls, and it blocks closing. runPortLimitAction() ties an action to view model calls on the
 * router bound at the start.
 */
#include "features/lan/widgets/port_limit_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/router_error_text.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/plans/api/plan_limit_pickers.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/widgets/rent_limit_fields.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace qm {

namespace port_limit_dialogs_detail {
namespace {

const AppLocalizations& pldL10n() { return AppLocalizations::current(); }

QLabel* pldPortsLine(const QStringList& ports) {
    auto* l = new WrappingLabel(portLimitPortsLine(pldL10n(), ports));
    l->setObjectName(QStringLiteral("portLimitPorts"));
    l->setTextFormat(Qt::PlainText);
    DesktopTheme::style(l, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
    return l;
}

QLabel* pldFailureLine() {
    auto* l = new WrappingLabel;
    l->setObjectName(QStringLiteral("portLimitFailed"));
    l->setTextFormat(Qt::PlainText);
    DesktopTheme::style(l, DesktopTheme::Type::caption, DesktopTheme::Tone::error);
    l->hide();
    return l;
}

// The shell of the three dialogs: busy while its work runs, not closed by
// Escape then, a failure shown under the content.
class PldWorkDialog : public PlanLimitDialogShell {
public:
    PldWorkDialog(const QString& title, const QString& primaryId, const QString& primaryLabel, QWidget* parent)
        : PlanLimitDialogShell(title, primaryId, primaryLabel, parent) {}

    bool busy() const { return busy_; }

    // Starts one piece of work at a time: a second press while busy_, or an empty function, does
    // nothing. busy_ is set before refresh() because the subclasses read it there to disable their
    // controls and drop the primary action. failure_ is dereferenced here, so a subclass must have
    // created it before any work can start.
    void run(PortLimitWork work) {
        if (busy_ || !work) return;
        busy_ = true;
        failure_->hide();
        setBusy(true);
        refresh();
        detach(runWork(QPointer<PldWorkDialog>(this), std::move(work)), QStringLiteral("portLimit"));
    }

    // Brings the controls and the primary action in line with the input and busy_. The base
    // constructor can't call it, as the subclass part doesn't exist yet, so each subclass calls it
    // at the end of its own constructor, once the widgets it touches are made.
    virtual void refresh() = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (busy_ && e->key() == Qt::Key_Escape) return;
        PlanLimitDialogShell::keyPressEvent(e);
    }
    // QDialog routes the window's close button here as well as Escape, so this check also keeps
    // the dialog open when the title bar is used during work.
    void reject() override {
        if (!busy_) PlanLimitDialogShell::reject();
    }

    QLabel* failure_ = nullptr;

private:
    static QCoro::Task<> runWork(QPointer<PldWorkDialog> dialog, PortLimitWork work);
    bool busy_ = false;
};

// Static with a guarded pointer, since the dialog may be destroyed while the work is awaited; a
// member coroutine would go on with a dangling this. The work is held by value in the coroutine
// frame, so its captures last until it has ended.
QCoro::Task<> PldWorkDialog::runWork(QPointer<PldWorkDialog> dialog, PortLimitWork work) {
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    // With the dialog gone there is nowhere to show a failure, so the outcome is dropped; the work
    // itself has already ended.
    if (!dialog) co_return;
    if (!failure) {
        dialog->busy_ = false;
        dialog->accept();
        co_return;
    }
    // busy_ must be off before refresh(), or the fields would stay disabled and the primary action
    // empty, with no way to retry. The input is left as typed.
    dialog->busy_ = false;
    dialog->setBusy(false);
    dialog->failure_->setText(pldL10n().format("rentCouldNotSave", {routerErrorSummary(failureText(failure))}));
    dialog->failure_->show();
    dialog->refresh();
}

// Keeps two copies of the input: input_ follows the fields, initial_ stays as opened, so
// portLimitDialogProblem() can tell an untouched end from a changed one. now_ is also fixed at
// opening, and ends are judged against that moment however long the dialog stays open.
class PldLimitDialog : public PldWorkDialog {
public:
    PldLimitDialog(QStringList ports, RentLimitInput initial, std::int64_t now, PortLimitSave save,
                   PortLimitWork remove, bool keepPastEnd, QWidget* parent)
        : PldWorkDialog(pldL10n().text("rentLimitTitle"), QStringLiteral("portLimitSave"), pldL10n().text("rentSave"),
                        parent),
          initial_(initial), input_(initial), now_(now), save_(std::move(save)), remove_(std::move(remove)),
          keepPastEnd_(keepPastEnd) {
        setObjectName(QStringLiteral("portLimitDialog"));
        content()->addWidget(pldPortsLine(ports));
        fields_ = new RentLimitFields(
            input_, now_,
            [this](const RentLimitInput& next) {
                // Stored before refresh(), which judges input_ and hands it back to the fields.
                // That setState() call reports nothing, so the two do not loop.
                input_ = next;
                refresh();
            },
            QStringLiteral("portLimit"), true, false);
        content()->addWidget(fields_);
        if (remove_) {
            removeButton_ = new QPushButton(AppIcons::icon(QStringLiteral("delete"), DesktopTheme::error),
                                            pldL10n().text("lanLimitRemove"));
            removeButton_->setObjectName(QStringLiteral("portLimitRemove"));
            removeButton_->setFlat(true);
            DesktopTheme::setTextColour(removeButton_, DesktopTheme::error);
            connect(removeButton_, &QPushButton::clicked, this, [this] { run(remove_); });
            content()->addWidget(removeButton_, 0, Qt::AlignLeft);
        }
        failure_ = pldFailureLine();
        content()->addWidget(failure_);
        refresh();
    }

    void refresh() override {
        const std::optional<PortLimitProblem> problem = portLimitDialogProblem(input_, initial_, now_, keepPastEnd_);
        // An end problem colours the end button only once an end has been picked; with none chosen
        // it just keeps the primary action empty.
        fields_->setState(input_, !busy(), problem == PortLimitProblem::endAt && input_.endAt.has_value());
        if (removeButton_) removeButton_->setEnabled(!busy());
        if (busy() || problem) {
            setPrimaryAction({});
        } else {
            // The form is read at the press, and the work owns copies of it and of the save step,
            // so later changes to the dialog can't alter a save under way.
            setPrimaryAction([this] {
                const PortLimitForm form = input_.toForm();
                PortLimitSave save = save_;
                run([save, form] { return save(form); });
            });
        }
    }

private:
    RentLimitInput initial_;
    RentLimitInput input_;
    std::int64_t now_;
    PortLimitSave save_;
    PortLimitWork remove_;
    bool keepPastEnd_;
    RentLimitFields* fields_ = nullptr;
    QPushButton* removeButton_ = nullptr;
};

// The pattern limits what can be typed, not what it means: "1.,2" passes "[0-9.,]*" and is left to
// PortLimitExtension::problem(). The validator is a child of the field and goes with it.
QLineEdit* pldExtendField(const QString& key, const QString& pattern, Qt::InputMethodHints hints) {
    auto* e = new QLineEdit;
    e->setObjectName(key);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
    e->setInputMethodHints(hints);
    return e;
}

class PldExtendDialog : public PldWorkDialog {
public:
    PldExtendDialog(QStringList ports, PortLimitApply apply, QWidget* parent)
        : PldWorkDialog(pldL10n().text("rentExtendTitle"), QStringLiteral("portLimitExtendDone"),
                        pldL10n().text("rentExtendTitle"), parent),
          apply_(std::move(apply)) {
        setObjectName(QStringLiteral("portLimitExtendDialog"));
        content()->addWidget(pldPortsLine(ports));
        // Fills the matching error member through the reference. Each text change runs refresh(),
        // which reads all three fields; no text is set while the dialog is being built, so it does
        // not meet one that is still null.
        const auto labelled = [this](const char* label, QLineEdit* field, QLabel*& error) {
            auto* box = new QWidget;
            auto* col = new QVBoxLayout(box);
            col->setContentsMargins(DesktopTheme::noMargins);
            col->setSpacing(DesktopTheme::spaceXxs);
            auto* caption = new QLabel(pldL10n().text(label));
            caption->setTextFormat(Qt::PlainText);
            DesktopTheme::style(caption, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
            col->addWidget(caption);
            col->addWidget(field);
            error = new QLabel;
            error->setObjectName(field->objectName() + QStringLiteral("Error"));
            DesktopTheme::style(error, DesktopTheme::Type::caption, DesktopTheme::Tone::error);
            col->addWidget(error);
            connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
            return box;
        };
        data_ = pldExtendField(QStringLiteral("portLimitExtendData"), QStringLiteral("[0-9.,]*"),
                               Qt::ImhFormattedNumbersOnly);
        content()->addWidget(labelled("rentExtendData", data_, dataError_));
        auto* addTime = new QLabel(pldL10n().text("rentExtendTime"));
        addTime->setTextFormat(Qt::PlainText);
        DesktopTheme::style(addTime, DesktopTheme::Type::label);
        content()->addWidget(addTime);
        auto* row = new QHBoxLayout;
        days_ = pldExtendField(QStringLiteral("portLimitExtendDays"), QStringLiteral("[0-9]*"), Qt::ImhDigitsOnly);
        hours_ = pldExtendField(QStringLiteral("portLimitExtendHours"), QStringLiteral("[0-9]*"), Qt::ImhDigitsOnly);
        row->addWidget(labelled("rentExtendDays", days_, daysError_));
        row->addWidget(labelled("rentExtendHours", hours_, hoursError_));
        content()->addLayout(row);
        failure_ = pldFailureLine();
        content()->addWidget(failure_);
        refresh();
    }

    void refresh() override {
        const PortLimitExtension ext{data_->text(), days_->text(), hours_->text()};
        const std::optional<PortLimitProblem> problem = ext.problem();
        dataError_->setText(problem == PortLimitProblem::data ? portLimitProblemText(pldL10n()) : QString());
        // A duration problem belongs to days and hours together: its text stands once, under the
        // days, while both fields get the bad outline.
        daysError_->setText(problem == PortLimitProblem::duration ? portLimitProblemText(pldL10n()) : QString());
        const auto outline = [](QLineEdit* e, bool bad) {
            DesktopTheme::apply(e, bad ? DesktopTheme::Role::badField : DesktopTheme::Role::plain);
        };
        outline(data_, problem == PortLimitProblem::data);
        outline(days_, problem == PortLimitProblem::duration);
        outline(hours_, problem == PortLimitProblem::duration);
        for (QLineEdit* e : {data_, days_, hours_}) e->setEnabled(!busy());
        if (busy() || problem) {
            setPrimaryAction({});
        } else {
            setPrimaryAction([this, ext] {
                PortLimitApply apply = apply_;
                run([apply, ext] { return apply(ext); });
            });
        }
    }

private:
    PortLimitApply apply_;
    QLineEdit* data_ = nullptr;
    QLineEdit* days_ = nullptr;
    QLineEdit* hours_ = nullptr;
    QLabel* dataError_ = nullptr;
    QLabel* daysError_ = nullptr;
    QLabel* hoursError_ = nullptr;
};

class PldConfirmDialog : public PldWorkDialog {
public:
    PldConfirmDialog(const QString& title, QStringList ports, PortLimitWork action, QWidget* parent)
        : PldWorkDialog(title, QStringLiteral("portLimitConfirm"), title, parent), action_(std::move(action)) {
        setObjectName(QStringLiteral("portLimitConfirmDialog"));
        content()->addWidget(pldPortsLine(ports));
        failure_ = pldFailureLine();
        content()->addWidget(failure_);
        refresh();
    }
    void refresh() override {
        if (busy())
            setPrimaryAction({});
        else
            setPrimaryAction([this] { run(action_); });
    }

private:
    PortLimitWork action_;
};

// Only runWork() calls accept() here, after the work ended without an exception, so true means
// finished work and any other answer gives false. The dialog may be destroyed with its parent
// during the wait, hence the check before deleteLater().
QCoro::Task<bool> pldOpenWork(PldWorkDialog* made) {
    QPointer<PldWorkDialog> dialog(made);
    const int answer = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

} // namespace
} // namespace port_limit_dialogs_detail

using namespace port_limit_dialogs_detail;

std::optional<PortLimitProblem> portLimitDialogProblem(const RentLimitInput& input, const RentLimitInput& initial,
                                                       std::int64_t now, bool keepPastEnd) {
    if (!input.data && !input.time && !input.speed) return PortLimitProblem::nothing;
    const std::optional<PortLimitProblem> problem = input.problem(now);
    // Example: the dialog opened with an end of 10 May 12:00 that is now a problem. Left alone, it
    // equals the initial end and the other parts are judged without it; moved to 9 May 12:00 it
    // differs, and the end problem stands. The copy with time off is for judging only: the form
    // that is saved still has its time part on.
    if (problem == PortLimitProblem::endAt && keepPastEnd && input.endAt && input.endAt == initial.endAt) {
        return input.copyWith({.time = false}).problem(now);
    }
    return problem;
}

QCoro::Task<bool> showPortLimitDialog(QWidget* context, std::optional<PortLimit> limit, std::int64_t now,
                                      QStringList ports, PortLimitWork remove, PortLimitSave save, bool keepPastEnd) {
    // A remove step is passed on only when a limit exists, so a port without one gets no remove
    // button even if the caller gave a step.
    auto* dialog = new PldLimitDialog(ports, RentLimitInput::of(limit), now, std::move(save),
                                      limit ? std::move(remove) : PortLimitWork(), keepPastEnd, context);
    co_return co_await pldOpenWork(dialog);
}

QCoro::Task<bool> showPortLimitExtendDialog(QWidget* context, PortLimitApply apply, QStringList ports) {
    co_return co_await pldOpenWork(new PldExtendDialog(ports, std::move(apply), context));
}

QCoro::Task<bool> confirmPortLimitAction(QWidget* context, QString title, QStringList ports, PortLimitWork action) {
    co_return co_await pldOpenWork(new PldConfirmDialog(title, ports, std::move(action), context));
}

// The view model is captured as a plain pointer, so it has to outlive the dialog and the work
// started from it.
QCoro::Task<bool> runPortLimitAction(QWidget* context, LanManagementViewModel* vm, QString port,
                                     PortLimitAction action) {
    const QStringList ports{port};
    // Each write goes to the router the dialog was opened for.
    const std::optional<BoundRouter> shown = vm->layoutRouter();
    switch (action) {
    case PortLimitAction::edit: {
        PortLimitSave save = [vm, port, shown](PortLimitForm form) { return vm->saveLimit(port, form, shown); };
        PortLimitWork remove = [vm, port, shown] { return vm->removeLimit(port, shown); };
        // keepPastEnd is off here: an end that counts as a problem blocks saving even when it was
        // not touched.
        co_return co_await showPortLimitDialog(context, vm->limitOf(port), vm->limitNow(), ports, remove, save, false);
    }
    case PortLimitAction::extend: {
        PortLimitApply apply = [vm, port, shown](PortLimitExtension e) { return vm->extendLimit(port, e, shown); };
        co_return co_await showPortLimitExtendDialog(context, apply, ports);
    }
    case PortLimitAction::reset: {
        PortLimitWork reset = [vm, port, shown] { return vm->resetLimitUsage(port, shown); };
        co_return co_await confirmPortLimitAction(context, pldL10n().text("lanLimitReset"), ports, reset);
    }
    case PortLimitAction::remove: {
        PortLimitWork remove = [vm, port, shown] { return vm->removeLimit(port, shown); };
        co_return co_await confirmPortLimitAction(context, pldL10n().text("lanLimitRemove"), ports, remove);
    }
    }
    co_return false;
}

} // namespace qm
