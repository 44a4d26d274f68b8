#include "core/desktop/shell/desktop_open_request.h"

#include <QPointer>
#include <QTimer>

namespace qm {

DesktopOpenRequest& DesktopOpenRequest::instance() {
    static DesktopOpenRequest r;
    return r;
}

void DesktopOpenRequest::set(std::optional<QString> value) {
    if (value == pending_) return;
    pending_ = std::move(value);
    emit changed();
}

void DesktopOpenRequest::open(const QString& railId) {
    auto& r = instance();
    r.set(std::nullopt);
    r.set(railId);
}

std::optional<QString> DesktopOpenRequest::take() {
    auto& r = instance();
    std::optional<QString> v = r.pending_;
    r.set(std::nullopt);
    return v;
}

OpenInDesktopShell::OpenInDesktopShell(QString railId, std::function<void()> leave, QWidget* parent)
    : QWidget(parent), railId_(std::move(railId)), leave_(std::move(leave)) {
    setObjectName(QStringLiteral("openInDesktopShell"));
}

void OpenInDesktopShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (done_) return;
    done_ = true;
    QPointer<OpenInDesktopShell> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible()) return;
        DesktopOpenRequest::open(self->railId_);
        if (self && self->leave_) self->leave_();
    });
}

} // namespace qm
