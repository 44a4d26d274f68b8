#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace qm {

// The one pending request to open a rail entry as a panel window. A newer
// request replaces one not yet taken. Every change notifies through changed().
class DesktopOpenRequest : public QObject {
    Q_OBJECT
public:
    static DesktopOpenRequest& instance();

    // Clears and then sets the pending identifier, so every call notifies.
    static void open(const QString& railId);
    // The pending identifier, which is cleared.
    static std::optional<QString> take();
    std::optional<QString> pending() const { return pending_; }

signals:
    void changed();

private:
    void set(std::optional<QString> value);
    std::optional<QString> pending_;
};

// A page that only forwards: after its first frame, while still shown, it posts
// an open request for its rail entry and then leaves (back, or to the dashboard).
class OpenInDesktopShell : public QWidget {
    Q_OBJECT
public:
    OpenInDesktopShell(QString railId, std::function<void()> leave, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString railId_;
    std::function<void()> leave_;
    bool done_ = false;
};

} // namespace qm
