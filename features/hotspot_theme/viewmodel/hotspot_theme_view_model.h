#pragma once

#include "features/hotspot_theme/api/router_look_reapply.h"
#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"
#include "core/services/ssh/ssh_theme_transport.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/api/hotspot_theme_uploader.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class PreferencesStore;

// The pages the preview shows.
enum class ThemePreviewPage { login, status, alogin, logout, error };

struct HotspotThemeDeps {
    Clock* clock = nullptr;
    // The device preferences; null while they are not open.
    std::function<PreferencesStore*()> prefs;
    // The router the uploads go to; none when no router is selected.
    std::function<std::optional<RouterModel>()> selectedRouter;
    // A handle on the selected router: an upload to it is held to it and
    // stops, refused, once another router is selected (unset: not held).
    std::function<std::optional<BoundRouter>()> bind;
    // A session to the router (through the relay when its mode is remote).
    std::function<QCoro::Task<std::unique_ptr<ThemeUploadTransport>>(RouterModel, std::function<void(ThemeUploadStep)>)>
        openSession;
    // The upgrade hold of the router uploaded to; none when it has none.
    std::function<QCoro::Task<std::optional<UpgradeHold>>(RouterModel)> upgradeHold;
    // Rewrites the stale on-login scripts of the router uploaded to; the number of plans rewritten.
    std::function<QCoro::Task<int>(RouterModel)> refreshProfileScripts;
    // The picture file the user chose; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>()> pickImage;
    // The login template and logo; the application's own when unset.
    std::function<HotspotThemeAssets()> loadAssets;
    // Writes a router's new SSH key to its record.
    std::function<QCoro::Task<>(RouterModel, QString seen)> trustHostKey;
};

struct ThemeApplyOptions {
    bool activate = true;
    bool backgroundIsFinal = false;
    std::optional<QString> keepLookHash;
    // A router to upload to instead of the selected one.
    std::optional<RouterModel> pinned;
    // The handle the upload is held to (none: not held). Without `pinned` it
    // is the selected router's, taken at the press: an upload started once
    // another router is selected is refused.
    std::optional<BoundRouter> handle;
};

// The look being edited, the preset and saved themes, and putting a look on
// the selected router or restoring the one it serves.
class HotspotThemeViewModel : public QObject, public RouterLookReapply {
    Q_OBJECT
public:
    static constexpr const char* kSavedThemesKey = "saved_custom_themes";
    // The two codes the view model sets as its error text.
    static constexpr const char* kNotReady = "not-ready";
    static constexpr const char* kNoRouter = "no-router";

    explicit HotspotThemeViewModel(HotspotThemeDeps deps, QObject* parent = nullptr);

    const HotspotThemeConfig& config() const { return config_; }
    int revision() const { return revision_; }
    bool assetsLoaded() const { return assets_.has_value(); }
    bool isLoading() const { return loading_; }
    bool isPicking() const { return picking_; }
    bool isApplying() const { return applying_; }
    const std::optional<ThemeUploadStep>& currentStep() const { return step_; }
    const std::optional<QString>& error() const override { return error_; }
    const std::optional<ThemeUploadResult>& lastResult() const { return lastResult_; }
    const std::optional<QString>& restoredRouter() const { return restoredRouter_; }
    const QList<QVariantMap>& presets() const { return presets_; }
    QList<QVariantMap> customThemes() const { return saved_; }
    bool hasRouter() const;

    QCoro::Task<> init();
    QCoro::Task<> loadCustomThemes();
    void update(HotspotThemeConfig config);
    void edit(const HotspotThemeChanges& change);
    void applyTheme(const QVariantMap& entry);
    QCoro::Task<> saveCustomTheme(QString name);
    QCoro::Task<> deleteCustomTheme(int position);

    std::optional<QString> previewHtml() const;
    std::optional<QString> previewHtmlFor(ThemePreviewPage page) const;

    QCoro::Task<std::optional<QString>> pickBackground();
    QCoro::Task<std::optional<QString>> pickBusinessLogo();
    void clearBackground();
    void clearBusinessLogo();

    QCoro::Task<bool> applyToRouter(ThemeApplyOptions options = {});
    // Options held to the router selected now, for an upload the shop confirms first.
    ThemeApplyOptions heldToSelected() const;
    QCoro::Task<ThemeReapply> reapplyRouterLook() override;
    // The last upload was refused because the router's SSH key changed.
    const std::optional<SshHostKeyChange>& hostKeyChange() const { return hostKeyChange_; }
    // Writes that router's new key to its record and uses it from now on;
    // false (with the error text set) when it could not be written.
    QCoro::Task<bool> trustNewHostKey();

signals:
    void changed();

private:
    void notify() { emit changed(); }
    PreferencesStore* prefs() const { return deps_.prefs ? deps_.prefs() : nullptr; }
    QString selectedRouterId() const;
    void loadPresetPictures();
    QCoro::Task<> storeSavedThemes();
    void restoreSnapshot();
    void applyStoredSnapshot(const QString& routerId);
    // The snapshot of the look uploaded, whatever the editor holds by now.
    QCoro::Task<> saveSnapshot(QString routerId, HotspotThemeConfig uploaded, std::optional<QByteArray> background);
    QCoro::Task<> refreshScripts(RouterModel router);
    QCoro::Task<std::optional<QString>> pick(bool logo);
    bool showsDefaultLook(const QString& page) const;
    // The preview's pictures, made again only when a shown picture changes.
    const PreviewPictures& previewPictures() const;
    HotspotThemeConfig defaultLookOf(const std::optional<QString>& page,
                                     const std::optional<RouterModel>& router) const;
    QCoro::Task<std::optional<ThemeReapply>> findRouterLook(ThemeUploadTransport& session, RouterModel router,
                                                            QString routerId, std::optional<QString>* keep);

    HotspotThemeDeps deps_;
    HotspotThemeConfig config_;
    int revision_ = 0;
    std::optional<HotspotThemeAssets> assets_;
    struct PictureCache {
        std::optional<QByteArray> background;
        std::optional<QByteArray> logo;
        PreviewPictures pictures;
        bool made = false;
    };
    mutable PictureCache pictures_;
    bool loading_ = false;
    bool picking_ = false;
    bool applying_ = false;
    std::optional<ThemeUploadStep> step_;
    std::optional<QString> error_;
    std::optional<SshHostKeyChange> hostKeyChange_;
    std::optional<RouterModel> hostKeyRouter_;
    // Keys trusted here, by router id, until the record given back carries them.
    QHash<QString, QString> trustedKeys_;
    std::optional<ThemeUploadResult> lastResult_;
    QList<QVariantMap> saved_;
    QList<QVariantMap> presets_;
    std::optional<QString> restoredRouter_;
};

} // namespace qm
