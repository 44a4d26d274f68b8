#include "features/hotspot_theme/api/hotspot_theme_uploader.h"

#include "core/routeros/command_executor.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/utils/clock.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/service/theme_image_codec.h"

#include <QSet>
#include <QStringDecoder>

namespace qm::hotspot_theme_uploader_detail {
namespace {

const QString kBackground = QStringLiteral("img/bg.jpg");
const QString kLogo = QStringLiteral("img/business_logo.png");

QString lenient(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace
} // namespace qm::hotspot_theme_uploader_detail

namespace qm {

HotspotThemeUploader::HotspotThemeUploader(ThemeUploadTransport& session, HotspotThemeAssets assets, Clock& clock)
    : session_(session), assets_(std::move(assets)), clock_(clock) {}

const QStringList& HotspotThemeUploader::cleaningList() {
    static const QStringList files{QStringLiteral("login.html"),
                                   QStringLiteral("status.html"),
                                   QStringLiteral("logout.html"),
                                   QStringLiteral("error.html"),
                                   QStringLiteral("alogin.html"),
                                   QStringLiteral("md5.js"),
                                   QStringLiteral("radvert.html"),
                                   QStringLiteral("redirect.html"),
                                   QStringLiteral("errors.txt"),
                                   QStringLiteral("theme.json"),
                                   QStringLiteral("quillmeade-version.txt"),
                                   QStringLiteral("img/business_logo.png"),
                                   QStringLiteral("img/bg.jpg"),
                                   QStringLiteral("img/logo.png"),
                                   QStringLiteral("img/qm-logo.png")};
    return files;
}

QString HotspotThemeUploader::activateCommand(const QString& directory) {
    return QStringLiteral("/ip hotspot profile set [find] html-directory=") + directory;
}

QCoro::Task<QString> HotspotThemeUploader::themeDirectory() {
    QStringList root;
    try {
        root = co_await session_.listRoot();
    } catch (...) {}
    co_return (root.contains(QStringLiteral("flash")) ? QStringLiteral("flash/") : QString()) +
        QLatin1String(kDirectoryName);
}

QCoro::Task<ThemeUploadResult> HotspotThemeUploader::apply(HotspotThemeConfig config, bool activate,
                                                           bool backgroundIsFinal, QString version,
                                                           std::optional<QString> keepLookHash,
                                                           std::function<void(ThemeUploadStep)> onStep) {
    using namespace hotspot_theme_uploader_detail;
    const auto step = [&onStep](ThemeUploadStep s) {
        if (onStep) onStep(s);
    };
    step(ThemeUploadStep::preparing);
    const QList<std::pair<QString, QByteArray>> pages{
        {QStringLiteral("login.html"),
         loginPage_.value_or(HotspotThemeHtml::login(config, version, true, assets_.logoDataUri, assets_.loginTemplate))
             .toUtf8()},
        {QStringLiteral("status.html"), HotspotThemeHtml::status(config, version, true).toUtf8()},
        {QStringLiteral("logout.html"), HotspotThemeHtml::logout(config, version, true).toUtf8()},
        {QStringLiteral("error.html"), HotspotThemeHtml::error(config, version, true).toUtf8()},
        {QStringLiteral("alogin.html"), HotspotThemeHtml::alogin(config, version, true).toUtf8()}};
    const QByteArray statusBytes = pages[1].second;

    std::optional<QByteArray> background = config.backgroundBytes;
    if (config.useBackgroundPhoto && background && !backgroundIsFinal) {
        step(ThemeUploadStep::compressing);
        background = co_await ThemeImageCodec::compress(*background);
    }
    const QString directory = co_await themeDirectory();
    const QString dir = directory + QLatin1Char('/');

    step(ThemeUploadStep::creatingDirs);
    const QStringList folders{directory, dir + QStringLiteral("img")};
    for (const QString& d : folders) {
        try {
            co_await session_.mkdir(d);
        } catch (...) {}
    }

    QSet<QString> written;
    step(ThemeUploadStep::uploadingHtml);
    for (const auto& [name, bytes] : pages) {
        co_await session_.writeFile(dir + name, bytes);
        written.insert(name);
    }
    const bool keep = keepLookHash.has_value();
    const bool withLogo = config.showBusinessLogo && config.businessLogoBytes.has_value();
    const bool withBackground = config.useBackgroundPhoto && background.has_value();
    if (!keep && withLogo) {
        step(ThemeUploadStep::uploadingLogo);
        co_await session_.writeFile(dir + kLogo, *config.businessLogoBytes);
        written.insert(kLogo);
    }
    if (!keep && withBackground) {
        step(ThemeUploadStep::uploadingBackground);
        co_await session_.writeFile(dir + kBackground, *background);
        written.insert(kBackground);
    }
    step(ThemeUploadStep::uploadingAssets);
    for (const char* a : {"md5.js", "redirect.html", "errors.txt", "img/qm-logo.png"}) {
        const QString name = QString::fromLatin1(a);
        const QByteArray bytes = DefaultThemeBuilder::asset(name);
        if (bytes.isEmpty()) continue;
        try {
            co_await session_.writeFile(dir + name, bytes);
            written.insert(name);
        } catch (...) {}
    }

    const QDateTime now = clock_.now();
    QString marker;
    bool markerWritten = false;
    std::optional<QString> markerError;
    try {
        QString lookHash;
        if (!keep) {
            const QByteArray look =
                themeLookBytes(themeLookEntryOf(config), now,
                               withBackground ? std::optional<qint64>(background->size()) : std::nullopt,
                               withLogo ? std::optional<qint64>(config.businessLogoBytes->size()) : std::nullopt);
            co_await session_.writeFile(dir + QLatin1String(kThemeLookFile), look);
            written.insert(QLatin1String(kThemeLookFile));
            lookHash = themeLookHash(look);
        } else {
            lookHash = *keepLookHash;
        }
        marker = themeMarkerBody(now, lookHash);
        co_await session_.writeFile(dir + QLatin1String(kThemeMarkerFile), marker.toUtf8());
        written.insert(QLatin1String(kThemeMarkerFile));
        markerWritten = true;
    } catch (const std::exception& e) {
        if (!markerFailed_) throw;
        markerError = errorText(e);
    }
    if (markerError) markerFailed_(*markerError);

    step(ThemeUploadStep::verifying);
    const std::optional<qint64> size = co_await session_.sizeOf(dir + QStringLiteral("status.html"));
    if (!size)
        throw ThemeUploadException(QStringLiteral(
            "The router did not keep status.html. Nothing was changed on the hotspot — try applying the theme again."));
    if (*size != statusBytes.size())
        throw ThemeUploadException(QStringLiteral("status.html landed on the router at ") + QString::number(*size) +
                                   QStringLiteral(" bytes instead of ") + QString::number(statusBytes.size()) +
                                   QStringLiteral(". The upload was incomplete — try again."));
    // A marker that was not written is not read back.
    QString readBack = marker;
    if (markerWritten) {
        try {
            const QByteArray bytes = co_await session_.readFile(dir + QLatin1String(kThemeMarkerFile));
            QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            readBack = strict.decode(bytes);
            if (strict.hasError()) throw ThemeUploadException(QStringLiteral("the marker is not UTF-8"));
        } catch (const std::exception& e) {
            throw ThemeUploadException(QStringLiteral("The router did not keep the theme files: ") + errorText(e));
        }
    }
    if (statusVersionFromMarker(readBack.trimmed()) != statusVersionFromMarker(marker.trimmed()))
        throw ThemeUploadException(
            QStringLiteral("The theme on the router does not match what was just uploaded. Try applying it again."));

    // Only now do the files of an older upload go.
    step(ThemeUploadStep::cleaning);
    for (const QString& name : cleaningList()) {
        if (written.contains(name)) continue;
        if (keep && (name == QLatin1String(kThemeLookFile) || name == kBackground || name == kLogo)) continue;
        co_await session_.remove(dir + name);
    }

    step(ThemeUploadStep::activating);
    if (activate) {
        try {
            co_await session_.run(activateCommand(directory));
        } catch (const std::exception& e) {
            const QString text = QStringLiteral("The theme files uploaded, but the hotspot could not be pointed "
                                                "at them, so it is still serving the old pages: ") +
                                 errorText(e);
            if (!writeMayHaveLanded(std::current_exception())) throw ThemeUploadException(text);
            ThemeUploadResult landed;
            landed.directory = directory;
            if (config.useBackgroundPhoto) landed.background = background;
            throw ThemeActivationUnanswered(text, std::move(landed));
        }
    }
    session_.close();
    step(ThemeUploadStep::done);
    ThemeUploadResult result;
    result.directory = directory;
    if (config.useBackgroundPhoto) result.background = background;
    co_return result;
}

QCoro::Task<std::optional<QString>> HotspotThemeUploader::readMarker() {
    try {
        const QString dir = co_await themeDirectory();
        const QByteArray bytes = co_await session_.readFile(dir + QLatin1Char('/') + QLatin1String(kThemeMarkerFile));
        co_return hotspot_theme_uploader_detail::lenient(bytes);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> HotspotThemeUploader::readLoginPage() {
    try {
        const QString dir = co_await themeDirectory();
        const QByteArray bytes = co_await session_.readFile(dir + QStringLiteral("/login.html"));
        co_return hotspot_theme_uploader_detail::lenient(bytes);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> HotspotThemeUploader::isGone(QString name) {
    QStringList root;
    try {
        root = co_await session_.listRoot();
    } catch (...) {
        co_return false;
    }
    const QString dir =
        (root.contains(QStringLiteral("flash")) ? QStringLiteral("flash/") : QString()) + QLatin1String(kDirectoryName);
    const std::optional<qint64> size = co_await session_.sizeOf(dir + QLatin1Char('/') + name);
    co_return !size.has_value();
}

QCoro::Task<std::optional<QByteArray>> HotspotThemeUploader::readPiece(QString directory, QString name) {
    QString failure;
    try {
        QByteArray bytes = co_await session_.readFile(directory + QLatin1Char('/') + name);
        co_return bytes;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (co_await isGone(name)) co_return std::nullopt;
    throw ThemeUploadException(name + QStringLiteral(" could not be read: ") + failure);
}

QCoro::Task<std::optional<RouterLook>> HotspotThemeUploader::readLook(QString lookHash) {
    const QString dir = co_await themeDirectory();
    const std::optional<QByteArray> look = co_await readPiece(dir, QLatin1String(kThemeLookFile));
    if (!look || themeLookHash(*look) != lookHash) co_return std::nullopt;
    const std::optional<QJsonObject> entry = themeLookEntry(*look);
    if (!entry) co_return std::nullopt;
    RouterLook found;
    found.entry = *entry;
    const QList<std::pair<QString, QString>> pictures{
        {QStringLiteral("img/bg.jpg"), QStringLiteral("bgSize")},
        {QStringLiteral("img/business_logo.png"), QStringLiteral("logoSize")}};
    for (const auto& [name, key] : pictures) {
        const QJsonValue size = entry->value(key);
        if (size.isNull() || size.isUndefined()) continue;
        const std::optional<QByteArray> bytes = co_await readPiece(dir, name);
        if (!bytes) co_return std::nullopt;
        if (bytes->size() != static_cast<qsizetype>(size.toDouble()))
            throw ThemeUploadException(name + QStringLiteral(" did not read back whole"));
        (name == QLatin1String("img/bg.jpg") ? found.background : found.logo) = *bytes;
    }
    co_return found;
}

QCoro::Task<bool> HotspotThemeUploader::servesLook(HotspotThemeConfig config) {
    const std::optional<QString> page = co_await readLoginPage();
    if (!page) co_return false;
    const QString mine =
        HotspotThemeHtml::login(config, QStringLiteral("0"), true, assets_.logoDataUri, assets_.loginTemplate);
    if (themeLookFingerprint(*page) != themeLookFingerprint(mine)) co_return false;
    const QString dir = co_await themeDirectory();
    if (config.useBackgroundPhoto && config.backgroundBytes) {
        const std::optional<qint64> size = co_await session_.sizeOf(dir + QStringLiteral("/img/bg.jpg"));
        if (size != config.backgroundBytes->size()) co_return false;
    }
    if (config.showBusinessLogo && config.businessLogoBytes) {
        const std::optional<qint64> size = co_await session_.sizeOf(dir + QStringLiteral("/img/business_logo.png"));
        if (size != config.businessLogoBytes->size()) co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<bool>> hotspotServesDirectory(BoundRouter router, QString directory) {
    try {
        const QStringList words =
            HotspotServerProfiles::sentences().printWords(MenuQuery{}.only({QStringLiteral("html-directory")}));
        const RouterRows rows = co_await router.execute(words);
        bool serves = !rows.isEmpty();
        for (const RouterRow& row : rows)
            if (rowText(row, QStringLiteral("html-directory")) != directory) serves = false;
        co_return serves;
    } catch (...) {
        // Not read: the caller says so.
    }
    co_return std::nullopt;
}

} // namespace qm
