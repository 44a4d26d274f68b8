#pragma once

// The router password change as the panel and the dialog run it: the checks
// before any router work, the change itself while busy, and its outcome.

#include "core/services/router/router_model.h"
#include "core/services/router/router_password_service.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace qm {

class RouterViewModel;

class RouterPasswordChangeViewModel : public QObject {
    Q_OBJECT
public:
    explicit RouterPasswordChangeViewModel(RouterViewModel& routers, QObject* parent = nullptr);

    bool busy() const { return busy_; }
    // The text of a refused entry (empty when none).
    const QString& inputError() const { return inputError_; }
    const std::optional<PasswordChangeResult>& result() const { return result_; }

    // The error text of a change before any router work, or none.
    static std::optional<QString> inputProblem(const QString& newPassword, const QString& confirmation);

    // Changes the router's password to `newPassword` unless the entry is refused
    // or a change already runs; the outcome is kept.
    QCoro::Task<> submit(RouterModel router, QString newPassword, QString confirmation);

signals:
    // A change started (true) or ended (false).
    void busyChanged(bool busy);
    // The entry was refused with this text, or a change started ("").
    void inputErrorChanged(const QString& text);
    // A change ended with the outcome in result().
    void finished();

private:
    RouterViewModel& routers_;
    bool busy_ = false;
    QString inputError_;
    std::optional<PasswordChangeResult> result_;
};

} // namespace qm
