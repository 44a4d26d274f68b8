/*
 * Holds the theme being edited, renders its previews, keeps saved themes in the preferences and
 * exchanges looks with a router. Changes to the configuration go through update, which raises the
 * revision and notifies. init has to load the page assets before previews or a direct upload can
 * work. applyToRouter sends a copy of the configuration and records it as that router's snapshot;
 * reapplyRouterLook first finds the look the router has, makes it the configuration and then runs
 * the same upload. The object may be destroyed during a wait, so the coroutines carry a guarded
 * pointer to test afterwards.
 */
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"

#include "core/services/prefs/preferences_store.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/hotspot_theme/hotspot_theme_log.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/model/theme_entry.h"
#include "features/hotspot_theme/service/bound_theme_transport.h"
#include "features/hotspot_theme/api/last_uploaded_theme_store.h"
#include "features/hotspot_theme/service/theme_image_codec.h"
#include "features/hotspot_theme/service/theme_preset_pictures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace qm::hotspot_theme_view_model_detail {
namespace {

const QString kDefaultShopName = QStringLiteral("Wifi Shop");

QString errorOf(const std::exception_ptr& e) { return failureText(e); }

// The memory entry of a look read back: colours and gradients from their
// stored form, the pictures as read.
QVariantMap routerLookEntry(const RouterLook& look) {
    QVariantMap stored = look.entry.toVariantMap();
    // The pictures were read separately and are inserted below as bytes, so their stored text
    // forms are taken out before decoding.
    stored.remove(QStringLiteral("bgBase64"));
    stored.remove(QStringLiteral("logoBase64"));
    QVariantMap entry = decodeThemeEntry(stored);
    // Gradients are read again from the stored form and kept as lists of colours. A missing one is
    // written as an explicit null, so the three keys are present in the entry either way.
    for (const char* k : {"bgGradient", "textGradient", "buttonGradient"}) {
        const std::optional<ThemeGradient> g = gradientFromStorage(stored.value(QLatin1String(k)));
        QVariantList colours;
        if (g)
            for (const QColor& c : *g) colours << QVariant::fromValue(c);
        entry.insert(QLatin1String(k), g ? QVariant(colours) : QVariant::fromValue(nullptr));
    }
    entry.insert(QStringLiteral("bgBytes"),
                 look.background ? QVariant(*look.background) : QVariant::fromValue(nullptr));
    entry.insert(QStringLiteral("logoBytes"), look.logo ? QVariant(*look.logo) : QVariant::fromValue(nullptr));
    return entry;
}

QByteArray assetBytes(const QString& name) {
    // Pictures that the program draws itself come first; other names are looked up in the Qt
    // resources. An unknown name throws, and loadPresetPictures catches that for each picture.
    if (std::optional<QByteArray> drawn = ThemePresetPictures::bytes(name)) return *std::move(drawn);
    QFile f(QStringLiteral(":/") + name);
    if (!f.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("no asset ") + name, FailureKind::notFound);
    return f.readAll();
}

} // namespace
} // namespace qm::hotspot_theme_view_model_detail

namespace qm {

HotspotThemeViewModel::HotspotThemeViewModel(HotspotThemeDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    // Only the asset loader and the clock get defaults. The other hooks may stay empty, and the
    // methods below test them before use.
    if (!deps_.loadAssets) deps_.loadAssets = [] { return HotspotThemeAssets::load(); };
    if (!deps_.clock) deps_.clock = &Clock::system();
}

bool HotspotThemeViewModel::hasRouter() const { return deps_.selectedRouter && deps_.selectedRouter().has_value(); }

// The router the uploads go to keys its snapshot.
QString HotspotThemeViewModel::selectedRouterId() const {
    const std::optional<RouterModel> router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    return router ? router->id : QString();
}

// A call during a running load returns at once. After a successful load, later calls only go on to
// restoreSnapshot, which makes init usable again after a change of router. If the assets failed to
// load, assets_ stays empty, no snapshot is restored, and the next call tries the whole load
// again.
QCoro::Task<> HotspotThemeViewModel::init() {
    if (loading_) co_return;
    if (!assets_) {
        loading_ = true;
        notify();
        try {
            assets_ = deps_.loadAssets();
        } catch (...) {
            qCDebug(lcHotspotTheme).noquote() << "[Theme] assets not loaded:" << failureText(std::current_exception());
        }
        // The library's pictures do not wait on the page assets.
        presets_ = kPresetThemes();
        loadPresetPictures();
        QPointer<HotspotThemeViewModel> self(this);
        try {
            // A failure to read the saved themes is swallowed, so that loading_ is still cleared
            // and the editor can be used without them.
            co_await loadCustomThemes();
        } catch (...) {}
        if (!self) co_return;
        loading_ = false;
        ++revision_;
        notify();
        if (!assets_) co_return;
    }
    restoreSnapshot();
}

// Fills in the bytes of the pictures that presets name, changing presets_ in place. A picture
// without a name or with bytes already present is skipped. Each failure is caught on its own, so
// one bad picture costs only itself.
void HotspotThemeViewModel::loadPresetPictures() {
    using namespace hotspot_theme_view_model_detail;
    for (QVariantMap& p : presets_) {
        const auto load = [&p](const char* assetKey, const char* bytesKey, const char* line) {
            const QString asset = p.value(QLatin1String(assetKey)).toString();
            if (asset.isEmpty() || p.value(QLatin1String(bytesKey)).canConvert<QByteArray>()) return;
            try {
                p.insert(QLatin1String(bytesKey), assetBytes(asset));
            } catch (...) {
                qCDebug(lcHotspotTheme).noquote() << QString::fromLatin1(line) + failureText(std::current_exception());
            }
        };
        load("bgAsset", "bgBytes", "Error loading theme asset: ");
        load("logoAsset", "logoBytes", "Error loading logo asset: ");
    }
}

QCoro::Task<> HotspotThemeViewModel::loadCustomThemes() {
    PreferencesStore* store = prefs();
    if (!store) co_return;
    const std::optional<QStringList> texts = store->getStringList(QLatin1String(kSavedThemesKey));
    // No stored list leaves the themes in memory alone; a stored one, even an empty one, replaces
    // them.
    if (!texts) co_return;
    saved_.clear();
    for (const QString& text : *texts) {
        try {
            QJsonParseError parse;
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
            // Valid JSON is not enough: the text [] parses without an error but is not an object
            // and is skipped like broken text.
            if (parse.error != QJsonParseError::NoError || !doc.isObject())
                throw AppException(parse.errorString(), FailureKind::badReply);
            saved_ << decodeThemeEntry(doc.object().toVariantMap());
        } catch (...) {
            qCDebug(lcHotspotTheme).noquote()
                << QStringLiteral("Skipping unreadable saved theme: ") + failureText(std::current_exception());
        }
    }
    notify();
}

void HotspotThemeViewModel::update(HotspotThemeConfig config) {
    // The only place that assigns the configuration, so the revision and the notification cannot
    // be missed by a caller. New ways to change the theme should come through here too.
    config_ = std::move(config);
    ++revision_;
    notify();
}

void HotspotThemeViewModel::edit(const HotspotThemeChanges& change) { update(config_.copyWith(change)); }

void HotspotThemeViewModel::applyTheme(const QVariantMap& entry) { update(applyThemeEntry(config_, entry)); }

// Writes the whole list each time. The texts are complete before the wait, so a change to saved_
// during the write does not reach it. Without a preferences store nothing is written and the
// themes last only as long as this object.
QCoro::Task<> HotspotThemeViewModel::storeSavedThemes() {
    QStringList texts;
    for (const QVariantMap& e : saved_)
        texts << QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(encodeThemeEntry(e))).toJson(QJsonDocument::Compact));
    if (PreferencesStore* store = prefs()) co_await store->setStringList(QLatin1String(kSavedThemesKey), texts);
}

QCoro::Task<> HotspotThemeViewModel::saveCustomTheme(QString name) {
    // Names are not compared, so saving twice under one name keeps two entries; deletion tells
    // them apart by position.
    saved_ << savedThemeEntry(config_, name);
    QPointer<HotspotThemeViewModel> self(this);
    co_await storeSavedThemes();
    if (self) notify();
}

QCoro::Task<> HotspotThemeViewModel::deleteCustomTheme(int position) {
    // A position outside the list is ignored: with three themes, -1 and 3 do nothing.
    if (position < 0 || position >= saved_.size()) co_return;
    saved_.removeAt(position);
    QPointer<HotspotThemeViewModel> self(this);
    co_await storeSavedThemes();
    if (self) notify();
}

// Keeps the prepared pictures between previews, so that editing a colour or a text does not
// prepare them again. A picture that is switched off counts as none, so switching it also renews
// them. The returned reference stays the same object, but its content changes when a later call
// finds other pictures.
const PreviewPictures& HotspotThemeViewModel::previewPictures() const {
    const std::optional<QByteArray> background =
        config_.useBackgroundPhoto ? config_.backgroundBytes : std::optional<QByteArray>();
    const std::optional<QByteArray> logo =
        config_.showBusinessLogo ? config_.businessLogoBytes : std::optional<QByteArray>();
    // Without the made flag, a first call with no pictures would match the empty cache and return
    // pictures that were never prepared.
    if (!pictures_.made || pictures_.background != background || pictures_.logo != logo) {
        pictures_.background = background;
        pictures_.logo = logo;
        pictures_.pictures = PreviewPictures::of(config_);
        pictures_.made = true;
    }
    return pictures_.pictures;
}

std::optional<QString> HotspotThemeViewModel::previewHtml() const {
    if (!assets_) return std::nullopt;
    return HotspotThemeHtml::login(config_, QStringLiteral("preview"), false, assets_->logoDataUri,
                                   assets_->loginTemplate, &previewPictures());
}

std::optional<QString> HotspotThemeViewModel::previewHtmlFor(ThemePreviewPage page) const {
    // The assets are required for all pages, though only the login page uses them here, so no page
    // can be previewed before the login page can. The other pages also have their router variables
    // stripped, as no router fills them in here.
    if (!assets_) return std::nullopt;
    const QString v = QStringLiteral("preview");
    switch (page) {
    case ThemePreviewPage::login: return previewHtml();
    case ThemePreviewPage::status:
        return HotspotThemeHtml::stripRouterVariables(HotspotThemeHtml::status(config_, v, false, &previewPictures()));
    case ThemePreviewPage::alogin:
        return HotspotThemeHtml::stripRouterVariables(HotspotThemeHtml::alogin(config_, v, false, &previewPictures()));
    case ThemePreviewPage::logout:
        return HotspotThemeHtml::stripRouterVariables(HotspotThemeHtml::logout(config_, v, false, &previewPictures()));
    case ThemePreviewPage::error:
        return HotspotThemeHtml::stripRouterVariables(HotspotThemeHtml::error(config_, v, false, &previewPictures()));
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> HotspotThemeViewModel::pickBackground() { return pick(false); }

QCoro::Task<std::optional<QString>> HotspotThemeViewModel::pickBusinessLogo() { return pick(true); }

// The answer is a failure text, or none on success, after a cancelled choice or when this object
// has gone. An empty file gives the word "empty", a code for the caller rather than a sentence to
// show. picking_ stays set through the file dialog and the compression, and is cleared on failure
// as well.
QCoro::Task<std::optional<QString>> HotspotThemeViewModel::pick(bool logo) {
    QPointer<HotspotThemeViewModel> self(this);
    picking_ = true;
    notify();
    std::optional<QString> failure;
    try {
        std::optional<QString> path;
        if (deps_.pickImage) path = co_await deps_.pickImage();
        if (!self) co_return std::nullopt;
        if (path) {
            QFile f(*path);
            if (!f.open(QIODevice::ReadOnly))
                throw AppException(QStringLiteral("The picture could not be read: ") + f.errorString(),
                                   FailureKind::invalidInput);
            QByteArray bytes = f.readAll();
            if (bytes.isEmpty()) {
                failure = QStringLiteral("empty");
            } else if (logo) {
                // Only the logo is compressed; the background is kept as read. The change is built
                // after this wait and laid over the configuration of that moment, so edits made
                // meanwhile survive.
                bytes = co_await ThemeImageCodec::compress(bytes);
                if (!self) co_return std::nullopt;
                HotspotThemeChanges c;
                c.businessLogoBytes = bytes;
                c.showBusinessLogo = true;
                edit(c);
            } else {
                HotspotThemeChanges c;
                c.backgroundBytes = bytes;
                c.useBackgroundPhoto = true;
                // A fit mode already chosen is kept; only an empty one becomes cover.
                c.backgroundFitMode =
                    config_.backgroundFitMode.isEmpty() ? QStringLiteral("cover") : config_.backgroundFitMode;
                edit(c);
            }
        }
    } catch (...) {
        failure = hotspot_theme_view_model_detail::errorOf(std::current_exception());
    }
    if (!self) co_return std::nullopt;
    picking_ = false;
    notify();
    co_return failure;
}

void HotspotThemeViewModel::clearBackground() {
    HotspotThemeChanges c;
    c.useBackgroundPhoto = false;
    c.clearBackgroundBytes = true;
    edit(c);
}

void HotspotThemeViewModel::clearBusinessLogo() {
    HotspotThemeChanges c;
    c.showBusinessLogo = false;
    c.clearBusinessLogoBytes = true;
    edit(c);
}

// Restores once per selected router, so that calling init again does not overwrite edits. Only the
// last router is remembered: going from A to B and back to A, with init called each time, restores
// A's snapshot again.
void HotspotThemeViewModel::restoreSnapshot() {
    const QString id = selectedRouterId();
    if (id.isEmpty() || restoredRouter_ == id) return;
    // Set before the read, so a missing or unreadable snapshot is not tried again at each call.
    restoredRouter_ = id;
    applyStoredSnapshot(id);
}

void HotspotThemeViewModel::applyStoredSnapshot(const QString& routerId) {
    PreferencesStore* store = prefs();
    if (!store) return;
    try {
        const std::optional<QJsonObject> stored = LastUploadedThemeStore(*store).load(routerId);
        if (stored) update(qm::restoreSnapshot(config_, stored->toVariantMap()));
    } catch (...) {
        qCDebug(lcHotspotTheme).noquote()
            << QStringLiteral("[Theme] last-uploaded snapshot unreadable: ") + failureText(std::current_exception());
    }
}

// Failures are only logged, because the upload itself has already succeeded. The arguments are
// values, as the configuration may change while the store is writing.
QCoro::Task<> HotspotThemeViewModel::saveSnapshot(QString routerId, HotspotThemeConfig uploaded,
                                                  std::optional<QByteArray> background) {
    PreferencesStore* store = prefs();
    if (routerId.isEmpty() || !store) co_return;
    QPointer<HotspotThemeViewModel> self(this);
    try {
        const QVariantMap snapshot = snapshotEntry(uploaded, background);
        co_await LastUploadedThemeStore(*store).save(routerId, QJsonObject::fromVariantMap(snapshot));
        // The editor already shows this look, so the router counts as restored and the next init
        // does not lay the snapshot over newer edits.
        if (self) restoredRouter_ = routerId;
    } catch (...) {
        qCDebug(lcHotspotTheme).noquote() << QStringLiteral("[Theme] could not save the last-uploaded snapshot: ") +
                                                 failureText(std::current_exception());
    }
}

// Follow-up work after an upload: every failure is caught and logged, so it cannot turn a finished
// upload into a failed one. A hold reported for the router means that its scripts are left alone.
QCoro::Task<> HotspotThemeViewModel::refreshScripts(RouterModel router) {
    try {
        if (deps_.upgradeHold) {
            const std::optional<UpgradeHold> hold = co_await deps_.upgradeHold(router);
            if (hold) co_return;
        }
        if (!deps_.refreshProfileScripts) co_return;
        const int rewritten = co_await deps_.refreshProfileScripts(router);
        if (rewritten > 0)
            qCDebug(lcHotspotTheme).noquote()
                << QStringLiteral("[Theme] refreshed %1 stale on-login script(s) after upload").arg(rewritten);
    } catch (...) {
        qCDebug(lcHotspotTheme).noquote()
            << QStringLiteral("[Theme] could not refresh on-login scripts after upload: ") +
                   failureText(std::current_exception());
    }
}

// Uploads the current theme; one run at a time. A call during another run returns false and leaves
// the error text alone, while missing assets set one. Later failures are turned into error_ and,
// for a changed host key, into what trustNewHostKey needs.
QCoro::Task<bool> HotspotThemeViewModel::applyToRouter(ThemeApplyOptions options) {
    if (applying_) co_return false;
    if (!assets_) {
        error_ = QLatin1String(kNotReady);
        notify();
        co_return false;
    }
    QPointer<HotspotThemeViewModel> self(this);
    applying_ = true;
    error_.reset();
    hostKeyChange_.reset();
    step_ = ThemeUploadStep::connecting;
    notify();
    std::optional<RouterModel> router =
        options.pinned ? options.pinned : (deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt);
    // A key accepted through trustNewHostKey takes precedence over the one in the router's record,
    // which may still be the old one.
    if (router && trustedKeys_.contains(router->id)) router->sshHostKey = trustedKeys_.value(router->id);
    // The handle of the router uploaded to, taken now (or at the press): its writes stop once another is selected.
    std::optional<BoundRouter> handle = options.handle;
    // True only for a handle taken at the press without a pinned router. A re-apply passes both
    // and is left to the ensureCurrent check below.
    const bool heldAtPress = !options.pinned && options.handle;
    if (!options.pinned && !options.handle && deps_.bind) {
        handle = deps_.bind();
        // The selection and the binding are asked separately and could disagree; a handle for
        // another router is dropped, and needsHandle then ends the run with the no-router error
        // instead of letting it go on unbound.
        if (handle && (!router || !handle->holds(router->id))) handle.reset();
    }
    // A handle is needed when the caller gave one, or when none is pinned and binding is possible.
    // A pinned router without a handle is uploaded to unbound.
    const bool needsHandle = options.handle || (!options.pinned && deps_.bind);
    // Copies, so edits made during the upload change neither the files sent nor the snapshot saved
    // at the end.
    const HotspotThemeConfig config = config_;
    const HotspotThemeAssets assets = *assets_;
    Clock& clock = *deps_.clock;
    // The uploader may report a step after this object has gone, so the callback holds a guarded
    // pointer instead of this.
    const auto onStep = [self](ThemeUploadStep s) {
        if (!self) return;
        self->step_ = s;
        self->notify();
    };
    std::unique_ptr<ThemeUploadTransport> session;
    std::optional<QString> failure;
    std::optional<SshHostKeyChange> hostKeyChange;
    std::optional<ThemeUploadResult> unanswered;
    try {
        // Another router selected since the press: nothing goes to either.
        if (heldAtPress && (!router || !handle->holds(router->id)))
            throw AppException(handle->switchedText(), FailureKind::routerSwitched);
        if (!router || !deps_.openSession || (needsHandle && !handle))
            throw ThemeUploadException(QLatin1String(kNoRouter));
        if (handle) handle->ensureCurrent();
        session = co_await deps_.openSession(*router, onStep);
        if (!self) co_return false;
        if (handle) session = std::make_unique<BoundThemeTransport>(std::move(session), *handle);
        HotspotThemeUploader uploader(*session, assets, clock);
        // The time in milliseconds serves as the version, so uploads at different times carry
        // different ones.
        const QString version = QString::number(clock.now().toMSecsSinceEpoch());
        ThemeUploadResult result = co_await uploader.apply(config, options.activate, options.backgroundIsFinal, version,
                                                           options.keepLookHash, onStep);
        if (!self) co_return false;
        lastResult_ = result;
    } catch (const ThemeActivationUnanswered& e) {
        // Caught ahead of the general handler because this error carries the result of an upload
        // whose files did arrive. It is kept so that the check below can still turn the failure
        // into a success.
        failure = hotspot_theme_view_model_detail::errorOf(std::current_exception());
        unanswered = e.result();
    } catch (...) {
        failure = hotspot_theme_view_model_detail::errorOf(std::current_exception());
        if (router) {
            // The key expected until now, empty if there was none, lets hostKeyChangeOf tell
            // whether the failure was a changed key.
            RouterHostKeyPin kept;
            kept.kept = router->sshHostKey.value_or(QString());
            hostKeyChange = hostKeyChangeOf(std::current_exception(), kept);
        }
    }
    // Closed before the test of self, so that the connection also ends when this object has gone.
    if (session) session->close();
    if (!self) co_return false;
    if (unanswered) {
        // The router says whether the hotspot now serves the files before the shop is told.
        std::optional<bool> serves;
        if (handle) {
            // Named first: g++ 12 mishandles temporaries inside a co_await expression.
            BoundRouter on = *handle;
            QString directory = unanswered->directory;
            serves = co_await hotspotServesDirectory(std::move(on), std::move(directory));
        }
        if (!self) co_return false;
        // Three outcomes: true makes the upload a success after all, false keeps the original
        // failure, and no value, also the case without a handle, gives the text that the state is
        // unknown. The test !serves below asks whether there is a value, not whether it is false.
        if (serves == std::optional<bool>(true)) {
            failure.reset();
            lastResult_ = unanswered;
        } else if (!serves) {
            failure = QStringLiteral("The theme files uploaded, but whether the hotspot now serves them was not read "
                                     "back, as ") +
                      (handle ? handle->name() : router->name) +
                      QStringLiteral(" did not answer: it may still be serving the old pages.");
        }
    }
    if (failure) {
        error_ = failure;
        hostKeyChange_ = hostKeyChange;
        // Kept with the key so that trust goes to the router that showed it, even if another is
        // selected by then.
        if (hostKeyChange) hostKeyRouter_ = router;
        applying_ = false;
        notify();
        co_return false;
    }
    // Both ways to get here have set lastResult_, and a missing router has thrown above, so both
    // can be read without a test.
    co_await saveSnapshot(router->id, config, lastResult_->background);
    // Still true: the upload is complete even though nobody is left to notify.
    if (!self) co_return true;
    // applying_ stays set during this step, so a second upload cannot start while the scripts are
    // being rewritten.
    co_await refreshScripts(*router);
    if (!self) co_return true;
    applying_ = false;
    notify();
    co_return true;
}

// To be called at the press, before any question or wait. applyToRouter compares this handle with
// the selection and stops if it has changed in between. If no handle can be made, the options stay
// empty and applyToRouter binds for itself.
ThemeApplyOptions HotspotThemeViewModel::heldToSelected() const {
    ThemeApplyOptions options;
    if (deps_.bind) options.handle = deps_.bind();
    return options;
}

// Works only after an upload failed on a changed host key, and not during another one. It does not
// repeat the upload; the caller starts applyToRouter again, which then uses the trusted key. When
// storing the key fails, the change is kept, so the call can be repeated.
QCoro::Task<bool> HotspotThemeViewModel::trustNewHostKey() {
    if (!hostKeyChange_ || !hostKeyRouter_ || !deps_.trustHostKey || applying_) co_return false;
    QPointer<HotspotThemeViewModel> self(this);
    // Copied before the wait, because an upload started meanwhile clears hostKeyChange_.
    const RouterModel router = *hostKeyRouter_;
    const QString seen = hostKeyChange_->seen;
    std::optional<QString> failure;
    try {
        co_await deps_.trustHostKey(router, seen);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self) co_return false;
    if (failure) {
        error_ = failure;
        notify();
        co_return false;
    }
    trustedKeys_.insert(router.id, seen);
    hostKeyChange_.reset();
    hostKeyRouter_.reset();
    error_.reset();
    notify();
    co_return true;
}

// Compares pages without their shop text, so a default page carrying a shop's own name still
// counts as default. There are two default looks to match: the login page from the loaded template
// with an untouched configuration, and the one from DefaultThemeBuilder. Without assets only the
// second is tried, and a failure to build it answers false.
bool HotspotThemeViewModel::showsDefaultLook(const QString& page) const {
    const QString look = themeLookWithoutShopText(page);
    if (assets_ &&
        look == themeLookWithoutShopText(HotspotThemeHtml::login(HotspotThemeConfig{}, QStringLiteral("0"), true,
                                                                 assets_->logoDataUri, assets_->loginTemplate)))
        return true;
    try {
        return look == themeLookWithoutShopText(DefaultThemeBuilder::generateLoginHtml());
    } catch (...) {
        return false;
    }
}

HotspotThemeConfig HotspotThemeViewModel::defaultLookOf(const std::optional<QString>& page,
                                                        const std::optional<RouterModel>& router) const {
    using namespace hotspot_theme_view_model_detail;
    HotspotThemeConfig c;
    if (page) {
        // With a page at hand, its own name or the fixed default is used; the router's recorded
        // shop name counts only when there is no page.
        c.shopName = themeShopNameOf(*page).value_or(kDefaultShopName);
        c.description = themeShopDescOf(*page);
    } else {
        const QString name = router && router->shopName ? *router->shopName : QString();
        c.shopName = name.isEmpty() ? kDefaultShopName : name;
    }
    return c;
}

// Steps 4 to 7 of a re-apply: the look to put back, or none.
QCoro::Task<std::optional<ThemeReapply>> HotspotThemeViewModel::findRouterLook(ThemeUploadTransport& session,
                                                                               RouterModel router, QString routerId,
                                                                               std::optional<QString>* keep) {
    // Looks for the theme in a fixed order: the look named by the marker, then the snapshot stored
    // for this router if the router really serves it, then the default look. The first match
    // becomes the configuration. None means no match, while a file that could not be read throws,
    // so that a failed read is not taken for a missing theme.
    QPointer<HotspotThemeViewModel> self(this);
    HotspotThemeUploader reader(session, *assets_, *deps_.clock);
    const std::optional<QString> marker = co_await reader.readMarker();
    // No marker is normal on a router without a theme, but only if the file is really gone;
    // otherwise the read failed and the search must not go on.
    if (!marker && !co_await reader.isGone(QLatin1String(kThemeMarkerFile)))
        throw ThemeUploadException(QStringLiteral("the theme marker could not be read"));
    const std::optional<QString> hash = themeLookFromMarker(marker);
    if (hash) {
        const std::optional<RouterLook> look = co_await reader.readLook(*hash);
        if (!self) co_return std::nullopt;
        if (look) {
            applyTheme(hotspot_theme_view_model_detail::routerLookEntry(*look));
            *keep = hash;
            co_return ThemeReapply::appliedRouterLook;
        }
    }
    if (prefs() && LastUploadedThemeStore(*prefs()).has(routerId)) {
        // The snapshot is laid into the configuration first because servesLook checks that
        // configuration. If it does not match, the search goes on with the snapshot still in the
        // editor, until the default look replaces it.
        restoredRouter_ = routerId;
        applyStoredSnapshot(routerId);
        const bool serves = co_await reader.servesLook(config_);
        if (!self) co_return std::nullopt;
        if (serves) co_return ThemeReapply::appliedSnapshot;
    }
    const bool defaultMarker = statusVersionFromMarker(marker) == QLatin1String("qm-status-default");
    const std::optional<QString> page = co_await reader.readLoginPage();
    if (!self) co_return std::nullopt;
    // A marker for the default look is enough by itself, so a login page that cannot be read
    // matters only without it. The default is then built from the router's shop name.
    if (!page && !defaultMarker && !co_await reader.isGone(QStringLiteral("login.html")))
        throw ThemeUploadException(QStringLiteral("login.html could not be read"));
    if (!self) co_return std::nullopt;
    if (defaultMarker || (page && showsDefaultLook(*page))) {
        update(defaultLookOf(page, router));
        co_return ThemeReapply::appliedDefault;
    }
    co_return std::nullopt;
}

// Reads the look from the selected router over one session and uploads it over another. The answer
// names the source that matched; noLook means that nothing was uploaded, and failed covers errors
// in the reading and in the upload.
QCoro::Task<ThemeReapply> HotspotThemeViewModel::reapplyRouterLook() {
    const QString routerId = selectedRouterId();
    if (routerId.isEmpty()) co_return ThemeReapply::noLook;
    QPointer<HotspotThemeViewModel> self(this);
    const std::optional<RouterModel> router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    // The look read from this router is put back on it only.
    std::optional<BoundRouter> handle = deps_.bind ? deps_.bind() : std::nullopt;
    if (handle && (!router || !handle->holds(router->id))) handle.reset();
    std::unique_ptr<ThemeUploadTransport> session;
    std::optional<ThemeReapply> outcome;
    std::optional<QString> keep;
    try {
        // findRouterLook needs the assets, so they are loaded here if init has not done it. A
        // failure counts as a failed re-apply.
        if (!assets_) assets_ = deps_.loadAssets();
        if (!router || !deps_.openSession || (deps_.bind && !handle))
            throw ThemeUploadException(QLatin1String(kNoRouter));
        session = co_await deps_.openSession(*router, {});
        if (!self) co_return ThemeReapply::failed;
        outcome = co_await findRouterLook(*session, *router, routerId, &keep);
    } catch (...) {
        const QString text = hotspot_theme_view_model_detail::errorOf(std::current_exception());
        if (session) session->close();
        if (!self) co_return ThemeReapply::failed;
        error_ = text;
        notify();
        co_return ThemeReapply::failed;
    }
    // The reading session ends before applyToRouter opens its own to the same router.
    session->close();
    session.reset();
    if (!self) co_return ThemeReapply::failed;
    if (!outcome) co_return ThemeReapply::noLook;
    ThemeApplyOptions options;
    options.activate = false;
    options.backgroundIsFinal = true;
    options.keepLookHash = keep;
    // Pinning sends the upload to the router that was read, whatever is selected now, and the
    // handle stops it if the selection has moved on.
    options.pinned = router;
    options.handle = handle;
    const bool done = co_await applyToRouter(options);
    co_return done ? *outcome : ThemeReapply::failed;
}

} // namespace qm
