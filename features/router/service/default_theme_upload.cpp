#include "features/router/service/default_theme_upload.h"

#include "core/services/enrolment/enrolment_log.h"
#include "core/services/ssh/ssh_theme_transport.h"
#include "core/utils/clock.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/api/hotspot_theme_uploader.h"

namespace qm::default_theme_upload_detail {
namespace {

QCoro::Task<std::unique_ptr<ThemeUploadTransport>> openDirect(DefaultThemeUpload::Opener opener, SshEndpoint endpoint) {
    QCoro::Task<std::unique_ptr<SshSession>> opening = opener(std::move(endpoint));
    std::unique_ptr<ThemeUploadTransport> session = SshThemeTransport::over(co_await std::move(opening));
    co_return session;
}

} // namespace
} // namespace qm::default_theme_upload_detail

namespace qm {

DefaultThemeUpload::DefaultThemeUpload(Clock& clock, Opener opener) : clock_(clock), opener_(std::move(opener)) {
    if (!opener_) opener_ = [](SshEndpoint e) { return SshSession::open(std::move(e)); };
}

QCoro::Task<bool> DefaultThemeUpload::upload(SshEndpoint endpoint) {
    Opener opener = opener_;
    SessionOpener open = [opener, endpoint]() { return default_theme_upload_detail::openDirect(opener, endpoint); };
    QCoro::Task<bool> uploading = upload(std::move(open));
    co_return co_await std::move(uploading);
}

QCoro::Task<bool> DefaultThemeUpload::upload(SessionOpener open) {
    failure_.clear();
    markerFailure_.reset();
    std::unique_ptr<ThemeUploadTransport> session;
    try {
        session = co_await open();
        HotspotThemeUploader uploader(*session, HotspotThemeAssets::load(), clock_);
        uploader.setLoginPage(DefaultThemeBuilder::generateLoginHtml());
        uploader.goOnWithoutMarker([this](const QString& error) {
            markerFailure_ = error;
            qCDebug(lcEnrolment).noquote() << "⚠️ Failed to write the theme marker:" << error;
        });
        directory_ = co_await uploader.themeDirectory();
        const QString stamp = QString::number(clock_.now().toMSecsSinceEpoch());
        const ThemeUploadResult result = co_await uploader.apply(HotspotThemeConfig{}, true, true, stamp, std::nullopt);
        directory_ = result.directory;
        qCDebug(lcEnrolment).noquote() << "✅ Default theme uploaded & activated successfully!";
        co_return true;
    } catch (const std::exception& e) {
        failure_ = QString::fromUtf8(e.what());
    }
    qCDebug(lcEnrolment).noquote() << "⚠️ Failed to upload default theme:" << failure_;
    if (session) session->close();
    co_return false;
}

} // namespace qm
