#include "features/router/service/default_theme_upload.h"

#include "core/services/enrolment/enrolment_log.h"
#include "core/services/ssh/ssh_theme_transport.h"
#include "core/utils/clock.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/api/hotspot_theme_uploader.h"

namespace qm {

DefaultThemeUpload::DefaultThemeUpload(Clock& clock, Opener opener) : clock_(clock), opener_(std::move(opener)) {
    if (!opener_) opener_ = [](SshEndpoint e) { return SshSession::open(std::move(e)); };
}

QCoro::Task<bool> DefaultThemeUpload::upload(SshEndpoint endpoint) {
    failure_.clear();
    std::unique_ptr<SshThemeTransport> session;
    try {
        session = SshThemeTransport::over(co_await opener_(endpoint));
        HotspotThemeUploader uploader(*session, HotspotThemeAssets::load(), clock_);
        uploader.setLoginPage(DefaultThemeBuilder::generateLoginHtml());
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
