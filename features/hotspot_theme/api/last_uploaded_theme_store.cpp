#include "features/hotspot_theme/api/last_uploaded_theme_store.h"

#include "core/services/prefs/preferences_store.h"

#include <QJsonDocument>

namespace qm {

QString LastUploadedThemeStore::keyFor(const QString& routerId) {
    return QStringLiteral("last_uploaded_theme_") + routerId;
}

QString LastUploadedThemeStore::lookDiffersKeyFor(const QString& routerId) {
    return QStringLiteral("theme_look_differs_") + routerId;
}

QCoro::Task<> LastUploadedThemeStore::save(QString routerId, QJsonObject entry) {
    if (routerId.isEmpty()) co_return;
    const QString text = QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    co_await prefs_.setString(keyFor(routerId), text);
}

std::optional<QJsonObject> LastUploadedThemeStore::load(const QString& routerId) const {
    if (routerId.isEmpty()) return std::nullopt;
    const std::optional<QString> text = prefs_.getString(keyFor(routerId));
    if (!text) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

bool LastUploadedThemeStore::has(const QString& routerId) const {
    return !routerId.isEmpty() && prefs_.contains(keyFor(routerId));
}

std::optional<QString> LastUploadedThemeStore::lookDiffersAt(const QString& routerId) const {
    if (routerId.isEmpty()) return std::nullopt;
    return prefs_.getString(lookDiffersKeyFor(routerId));
}

QCoro::Task<> LastUploadedThemeStore::rememberLookDiffers(QString routerId, QString text) {
    if (routerId.isEmpty()) co_return;
    co_await prefs_.setString(lookDiffersKeyFor(routerId), text);
}

} // namespace qm
