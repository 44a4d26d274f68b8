#pragma once

// What a screen element showing one router's RouterOS version keeps: the
// version known (this session, stored on the record, or the selected router's
// recorded one), else its own read of the selected router, made once.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class AppLocalizations;
class RouterViewModel;

class RouterOsVersionRowState {
public:
    RouterOsVersionRowState(RouterViewModel* vm, QString routerId, std::optional<QString> stored);

    const QString& routerId() const { return id_; }
    void setStored(std::optional<QString> stored) { stored_ = std::move(stored); }
    bool routerOsKnown() const;
    // The known version, else the own read, else "…" while reading, else "not read yet".
    QString routerOsValue(const AppLocalizations& l10n) const;
    bool reading() const { return own_->reading; }

    // The start-up step: reads the version when nothing is known and this is
    // the selected router with a channel (never another router). `rebuild`
    // runs when the read ends, while `alive` lives.
    void start(QObject* alive, std::function<void()> rebuild);

    // The element's own read, shared with a read in flight.
    struct OwnRead {
        std::optional<QString> read;
        bool reading = false;
        bool started = false;
    };

private:
    std::optional<QString> known() const;

    QPointer<RouterViewModel> vm_;
    bool hadVm_;
    QString id_;
    std::optional<QString> stored_;
    std::shared_ptr<OwnRead> own_ = std::make_shared<OwnRead>();
};

} // namespace qm
