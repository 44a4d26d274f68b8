#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace qm {

// What the rail and open requests need from the membership: granted permissions
// (by wire name, e.g. "router.admin"), hidden screens (e.g. "virtualVouchers")
// and whether traffic tracking is known to be off. Emits changed() when any of
// them changes.
class RailVisibility : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool can(const QString& permission) const = 0;
    virtual bool isHidden(const QString& screen) const = 0;
    virtual bool trafficTrackingOff() const = 0;

signals:
    void changed();
};

// A fixed standing, set by hand (tests, demos, and until the scopes are wired).
class StaticRailVisibility final : public RailVisibility {
    Q_OBJECT
public:
    explicit StaticRailVisibility(QObject* parent = nullptr) : RailVisibility(parent) {}
    // Every permission, no hidden screen, traffic tracking not known to be off.
    static StaticRailVisibility* everything(QObject* parent = nullptr);

    bool can(const QString& permission) const override { return all_ || permissions_.contains(permission); }
    bool isHidden(const QString& screen) const override { return hidden_.contains(screen); }
    bool trafficTrackingOff() const override { return trafficOff_; }

    void setPermissions(QSet<QString> permissions, bool all = false);
    void setHiddenScreens(QSet<QString> screens);
    void setTrafficTrackingOff(bool off);

private:
    QSet<QString> permissions_;
    QSet<QString> hidden_;
    bool all_ = false;
    bool trafficOff_ = false;
};

} // namespace qm
