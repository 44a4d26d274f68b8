#pragma once

// A router's tracking flag (data usage, sales) as the screens that show it
// see it: its state for the selected router, announced on every change. The
// flag view models are ones. The dashboard reaches the two flags and the
// data-usage switch's confirmation through the seams below.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace qm {

class TrackingFlag : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrackingFlag() override = default;

    virtual bool enabled() const = 0;
    virtual bool loading() const = 0;
    virtual bool saving() const = 0;
    virtual bool loadFailed() const = 0;
    virtual const std::optional<QString>& writeError() const = 0;
    virtual const std::optional<bool>& remoteReady() const = 0;
    // True only when no read runs, the last read did not fail and the value
    // belongs to the selected router.
    virtual bool known() const = 0;

signals:
    void changed();
};

// How a switch ended: the member said no (or the screen went away), the flag
// was written, or the write failed (the flag holds the error).
enum class FlagChangeEnd { declined, changed, failed };

namespace seams {
// The data-usage and sale-tracking flags of the app's router session.
inline const QString kTrafficTrackingFlag = QStringLiteral("trafficTrackingFlag");
inline const QString kSaleTrackingFlag = QStringLiteral("saleTrackingFlag");
using TrackingFlagOf = TrackingFlag*();
// The data-usage switch: asks, then writes the flag.
inline const QString kChangeTrafficTracking = QStringLiteral("changeTrafficTracking");
using ChangeTrafficTracking = QCoro::Task<FlagChangeEnd>(QWidget* context, bool enable);
} // namespace seams

} // namespace qm
