/*
 * Shows one HTML page in an embedded web view that is cut off from the network, the disk and the
 * rest of the desktop. A single URL rule, themePreviewAllows, is asked twice: by the page for
 * navigations and by the profile's interceptor for requests. Both report refusals to the owning
 * widget, which counts them, as it does attempts to open a window. The widget also filters its
 * view's events to keep the zoom fixed.
 */
#include "features/hotspot_theme/web/theme_web_view.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QChildEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWheelEvent>

namespace qm {

// The data scheme must pass because setHtml hands the page over as a data URL. The blank page is
// matched whole, so about:blank with a fragment is refused, as are file and http URLs.
bool themePreviewAllows(const QUrl& url) {
    return url.scheme() == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank"));
}

} // namespace qm

namespace qm::theme_web_view_detail {
namespace {

class ThemePreviewInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    explicit ThemePreviewInterceptor(ThemeWebView* owner) : QWebEngineUrlRequestInterceptor(owner), owner_(owner) {}
    // Returning without touching info lets the request go on.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (themePreviewAllows(info.requestUrl())) return;
        info.block(true);
        owner_->noteRefused();
    }

private:
    ThemeWebView* owner_;
};

class ThemeWebPage final : public QWebEnginePage {
public:
    ThemeWebPage(QWebEngineProfile* profile, ThemeWebView* owner) : QWebEnginePage(profile, owner), owner_(owner) {
        // Answers each permission request at once with a denial; these are not added to the
        // refused count.
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (themePreviewAllows(url)) return true;
        owner_->noteRefused();
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        owner_->noteRefused();
        return nullptr;
    }
    // An empty list acts as a cancelled file dialog, and none is shown.
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

private:
    ThemeWebView* owner_;
};

} // namespace
} // namespace qm::theme_web_view_detail

namespace qm {

ThemeWebView::ThemeWebView(QWidget* parent) : QWidget(parent) {
    // No storage name: the profile is off the record and writes nothing.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    // The profile does not take ownership of the interceptor; its parent, this widget, does.
    profile_->setUrlRequestInterceptor(new theme_web_view_detail::ThemePreviewInterceptor(this));
    QWebEngineSettings* s = profile_->settings();
    using A = QWebEngineSettings::WebAttribute;
    // JavascriptEnabled is not in this list, so the page's own scripts still run under the limits
    // set here.
    for (const A off : {A::JavascriptCanOpenWindows,
                        A::JavascriptCanAccessClipboard,
                        A::JavascriptCanPaste,
                        A::LocalStorageEnabled,
                        A::LocalContentCanAccessRemoteUrls,
                        A::LocalContentCanAccessFileUrls,
                        A::HyperlinkAuditingEnabled,
                        A::ErrorPageEnabled,
                        A::PluginsEnabled,
                        A::FullScreenSupportEnabled,
                        A::ScreenCaptureEnabled,
                        A::WebGLEnabled,
                        A::AutoLoadIconsForPage,
                        A::TouchIconsEnabled,
                        A::FocusOnNavigationEnabled,
                        A::AllowRunningInsecureContent,
                        A::AllowGeolocationOnInsecureOrigins,
                        A::AllowWindowActivationFromJavaScript,
                        A::DnsPrefetchEnabled,
                        A::PdfViewerEnabled,
                        A::NavigateOnDropEnabled})
        s->setAttribute(off, false);
    s->setAttribute(A::WebRTCPublicInterfacesOnly, true);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    view_ = new QWebEngineView(this);
    // The page is tied to this profile when constructed; a page the view made for itself would use
    // the default profile and skip these settings.
    page_ = new theme_web_view_detail::ThemeWebPage(profile_, this);
    page_->setBackgroundColor(DesktopTheme::surface);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setAcceptDrops(false);
    // Must be in place before the first load, since the drawing child is only noticed through its
    // ChildAdded event.
    view_->installEventFilter(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(view_);
}

// Left to QObject, children go in the order they were added, profile first. Deleting these two by
// hand also takes them off the child list, so they are not deleted twice.
ThemeWebView::~ThemeWebView() {
    // The view and the page go before their profile.
    delete view_;
    view_ = nullptr;
    delete page_;
    page_ = nullptr;
}

void ThemeWebView::showPage(const QString& html) {
    view_->setZoomFactor(1.0);
    // With about:blank as base, relative links in the page have no site or folder to resolve
    // against. setHtml cannot show content above 2 MB once encoded.
    view_->setHtml(html, QUrl(QStringLiteral("about:blank")));
}

// Runs for the view and for each child widget it gains; returning true swallows the event.
bool ThemeWebView::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::ChildAdded:
        // The view draws into a child widget made on the first load.
        if (auto* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType())
            child->installEventFilter(this);
        break;
    case QEvent::Wheel:
        // Ctrl with the wheel would zoom; plain scrolling passes through.
        if (static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier) return true;
        break;
    // Stops touchpad gestures such as pinch zoom.
    case QEvent::NativeGesture: return true;
    default: break;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace qm
