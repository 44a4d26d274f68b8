#pragma once

// A feature's figures on the dashboard: the tiles and panels it lends one of
// the dashboard's two worlds, and the read that fills them. A feature lends a
// source under `seams::kDashTileSources` (`FeatureEntries::provideEach`); the
// dashboard shows the sources of a world in the order of their keys, loads
// them one after another in that order, and marks stale figures itself.

#include "core/desktop/dash/dash_pieces.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// The dashboard's two worlds.
enum class DashWorld { hotspot, pppoe };

// What the page tells a source when it draws.
struct DashTileView {
    // The world was loaded for the shop and router shown.
    bool loaded = false;
    // A router is selected.
    bool connected = false;
    // The router keeps sale records (the sale-tracking flag).
    bool saleTracking = false;
    // Set: rows read from another router are shown as not loaded.
    std::optional<QString> routerId;

    // Whether rows read from `from` stand for the router shown.
    bool shows(const QString& from) const { return !routerId || from == *routerId; }
};

class DashTileSource {
public:
    virtual ~DashTileSource() = default;

    virtual DashWorld world() const = 0;
    // Runs `changed` whenever the figures may have changed, while `context` lives.
    virtual void follow(QObject* context, std::function<void()> changed) = 0;
    virtual QList<DashStatTile::Spec> tiles(const DashTileView& view) const {
        (void)view;
        return {};
    }
    virtual QList<DashPanel*> panels(const DashTileView& view) const {
        (void)view;
        return {};
    }
    // Reads the figures again; `at` is the local time of the load.
    virtual QCoro::Task<> load(QDateTime at) = 0;
};

// A source drawn from one view model of its feature, held by a guarded pointer,
// whose `changed()` says the figures may have changed.
template <class Model, DashWorld World>
class ModelTileSource : public DashTileSource {
public:
    explicit ModelTileSource(Model* model) : model_(model) {}
    DashWorld world() const override { return World; }
    void follow(QObject* context, std::function<void()> changed) override {
        if (model_) QObject::connect(model_.data(), &Model::changed, context, std::move(changed));
    }

protected:
    QPointer<Model> model_;
};

namespace seams {
// Each feature's dashboard figures, by key ("<world>.<n>.<name>": the order they show in).
inline const QString kDashTileSources = QStringLiteral("dashTileSources");
using DashTiles = std::shared_ptr<DashTileSource>();
} // namespace seams

// The pieces the sources draw with.
namespace dash_tiles {
// The text of a dashboard key in the current language.
QString text(const char* key);
QString format(const char* key, std::initializer_list<QString> args);
// The figure a tile shows before it has one.
extern const QString kNoFigure;
// "dashLoadHint" with a router, "dashNoRouter" without.
QString loadHint(bool connected);
QWidget* spinner();
QWidget* empty(const char* key, const QString& icon = QString());
QWidget* errorState(const QString& text);
QWidget* loadHintState();
DashPanel* panel(const char* name, const char* titleKey);
// "Showing <shown> of <of>".
QString showing(int shown, int of);
// A read that failed: no figure, its failure in the subtitle.
void markFailed(DashStatTile::Spec& tile, const std::optional<QString>& error);
} // namespace dash_tiles

} // namespace qm
