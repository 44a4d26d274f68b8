#include "features/router/service/default_theme_upload.h"

#include "core/services/enrolment/enrolment_log.h"
#include "core/utils/clock.h"
#include "features/hotspot_theme/model/default_theme.h"
#include "features/hotspot_theme/service/hotspot_theme_uploader.h"

namespace qm {

// The same files and activation line as every theme upload.
const QStringList& DefaultThemeUpload::clearedFiles() { return HotspotThemeUploader::cleaningList(); }

QString DefaultThemeUpload::activateCommand(const QString& directory) {
    return HotspotThemeUploader::activateCommand(directory);
}

DefaultThemeUpload::DefaultThemeUpload(Clock& clock, Opener opener) : clock_(clock), opener_(std::move(opener)) {
    if (!opener_) opener_ = [](SshEndpoint e) { return SshSession::open(std::move(e)); };
}

QCoro::Task<bool> DefaultThemeUpload::upload(SshEndpoint endpoint) {
    failure_.clear();
    std::unique_ptr<SshSession> session;
    bool landed = true;
    try {
        session = co_await opener_(endpoint);
        const QDateTime now = clock_.now();
        const QString stamp = QString::number(now.toMSecsSinceEpoch());
        const HotspotThemeConfig config;
        const QString login = DefaultThemeBuilder::generateLoginHtml();
        const QString status = DefaultThemeBuilder::statusHtml(config, stamp);

        QString base;
        try {
            const QStringList root = co_await session->listDirectory(QStringLiteral("/"));
            if (root.contains(QStringLiteral("flash"))) base = QStringLiteral("flash/");
        } catch (...) {}
        directory_ = base + QStringLiteral("quillmeade-theme");
        const QString dir = directory_ + QLatin1Char('/');
        try {
            co_await session->makeDirectory(directory_);
        } catch (...) {}
        try {
            co_await session->makeDirectory(dir + QStringLiteral("img"));
        } catch (...) {}
        for (const QString& f : clearedFiles()) {
            try {
                co_await session->removeFile(dir + f);
            } catch (...) {}
        }
        const QList<std::pair<QString, QString>> pages{
            {QStringLiteral("login.html"), login},
            {QStringLiteral("status.html"), status},
            {QStringLiteral("logout.html"), DefaultThemeBuilder::logoutHtml()},
            {QStringLiteral("error.html"), DefaultThemeBuilder::errorHtml()},
            {QStringLiteral("alogin.html"), DefaultThemeBuilder::aloginHtml()}};
        for (const auto& [name, html] : pages) co_await session->upload(dir + name, html.toUtf8());
        const QStringList assets{QStringLiteral("md5.js"), QStringLiteral("redirect.html"),
                                 QStringLiteral("errors.txt"), QStringLiteral("img/qm-logo.png")};
        for (const QString& a : assets) {
            const QByteArray bytes = DefaultThemeBuilder::asset(a);
            try {
                if (bytes.isEmpty()) throw SshException(QStringLiteral("missing asset ") + a);
                co_await session->upload(dir + a, bytes);
            } catch (const std::exception& e) {
                landed = false;
                failure_ = QString::fromUtf8(e.what());
            }
        }
        try {
            const QByteArray look = themeLookBytes(themeLookEntryOf(config), now);
            co_await session->upload(dir + QStringLiteral("theme.json"), look);
            co_await session->upload(dir + QStringLiteral("quillmeade-version.txt"),
                                     themeMarkerBody(now, themeLookHash(look)).toUtf8());
        } catch (const std::exception& e) {
            qCDebug(lcEnrolment).noquote() << "⚠️ Failed to write the theme marker:" << e.what();
        }
        const SshExecResult r = co_await session->exec(activateCommand(directory_));
        const QString said = QString::fromUtf8(r.out + r.err).toLower();
        if (r.exitStatus > 0 || said.contains(QLatin1String("failure")) || said.contains(QLatin1String("error")) ||
            said.contains(QLatin1String("bad command")) || said.contains(QLatin1String("not found"))) {
            landed = false;
            failure_ =
                QStringLiteral("the hotspot did not take the pages: ") + QString::fromUtf8(r.out + r.err).trimmed();
        }
        session->close();
        if (landed)
            qCDebug(lcEnrolment).noquote() << "✅ Default theme uploaded & activated successfully!";
        else
            qCDebug(lcEnrolment).noquote() << "⚠️ Default theme only partly landed:" << failure_;
        co_return landed;
    } catch (const std::exception& e) {
        failure_ = QString::fromUtf8(e.what());
        qCDebug(lcEnrolment).noquote() << "⚠️ Failed to upload default theme:" << failure_;
        if (session) session->close();
        co_return false;
    }
}

} // namespace qm
