#pragma once

// The selected router's own Wi-Fi: which wireless stack it has, its radios with
// their network names and passwords, and the writes that rename them, change or
// remove their password and switch them on or off, through the Wi-Fi service on
// the router each use case started on. App-wide; forgets the radios when another
// router is selected and reads the new one once its channel is open. Passwords
// live only in memory.

#include "features/network/model/wifi_radio.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

class SelectedRouter;

class WifiViewModel : public QObject {
    Q_OBJECT
public:
    explicit WifiViewModel(SelectedRouter& router, QObject* parent = nullptr);
    ~WifiViewModel() override;

    WifiStack stack() const { return stack_; }
    QList<WifiRadio> radios() const { return radios_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& note() const { return note_; }
    bool readable() const { return readable_; }
    bool available() const { return stack_ != WifiStack::none && !radios_.isEmpty(); }

    // The first non-empty password known for the radios' key holders, in order.
    QString knownKeyFor(const QList<WifiRadio>& radios) const;
    // The radios with the passwords known for them now: what a card filled now is filled from.
    WifiOpened openedFor(const QList<WifiRadio>& radios) const;

    // Reads the router's Wi-Fi; never fails (a failure ends in error()).
    QCoro::Task<> refresh();
    // Gives every radio the name and, when given, the password (none or empty
    // keeps it), or removes the password with `clear`. None on success, else the text.
    // Only what differs from `opened` (what the card was filled from; the radios
    // given and the passwords known now when not given) is written: a name or
    // password changed meanwhile on another device stays unless this save changes
    // it too, which is refused.
    QCoro::Task<std::optional<QString>> saveMany(QList<WifiRadio> radios, bool clear, QString ssid,
                                                 std::optional<QString> password,
                                                 std::optional<WifiOpened> opened = std::nullopt);
    QCoro::Task<std::optional<QString>> setEnabled(QList<WifiRadio> radios, bool on);

    // The router's yes/no test of a flag value.
    static bool isYes(const QString& value);

signals:
    void changed();

private:
    QStringList secrets() const;
    void onSwitched();
    // The refusal of a write built from radios of another router than `routerId`; none when they are its own.
    std::optional<QString> foreignRadios(const QList<WifiRadio>& radios, const QString& routerId) const;
    // Whether a read of `routerId` begun after the `since`-th shows each of `asked` as `holds` wants.
    bool readShows(const QList<WifiRadio>& asked, const QString& routerId, quint64 since,
                   const std::function<bool(const WifiRadio&)>& holds) const;

    SelectedRouter& router_;
    WifiStack stack_ = WifiStack::none;
    QList<WifiRadio> radios_;
    bool loading_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> note_;
    bool readable_ = false;
    bool securityRead_ = false;
    QHash<QString, QString> keys_;
    // The password of the write running now, hidden in every text.
    QString sending_;
    // The router of the last read, and the names of the routers read.
    std::optional<QString> readRouter_;
    QHash<QString, QString> routerNames_;
    // Counts the switches: a read started before one brings nothing back.
    quint64 generation_ = 0;
    // The reads begun, and the last of them that ended with the radios.
    quint64 readsBegun_ = 0;
    quint64 lastRead_ = 0;
    bool reloadPending_ = false;
};

} // namespace qm
