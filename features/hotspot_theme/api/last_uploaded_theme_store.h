#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace qm {

class PreferencesStore;

// Per router: the theme last uploaded to it from this computer, and a marker
// text for which re-applying the router's look found nothing. An empty router
// identifier is never stored or looked up.
class LastUploadedThemeStore {
public:
    explicit LastUploadedThemeStore(PreferencesStore& prefs) : prefs_(prefs) {}

    static QString keyFor(const QString& routerId);
    static QString lookDiffersKeyFor(const QString& routerId);

    QCoro::Task<> save(QString routerId, QJsonObject entry);
    std::optional<QJsonObject> load(const QString& routerId) const;
    bool has(const QString& routerId) const;
    std::optional<QString> lookDiffersAt(const QString& routerId) const;
    QCoro::Task<> rememberLookDiffers(QString routerId, QString text);

private:
    PreferencesStore& prefs_;
};

} // namespace qm
