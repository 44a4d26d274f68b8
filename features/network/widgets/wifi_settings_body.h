#pragma once

// The body of the Wi-Fi screens: the desktop panel and the narrow screen share
// it and differ in arrangement (a controls card or two switch cards, cards side
// by side from 860 wide or always stacked, the shared-password notice) and in
// how results show (a toast or a snack bar). Texts typed in the fields stay
// until a save of their card succeeds or the link switch changes.

#include "features/network/model/wifi_radio.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <optional>

class QToolButton;

namespace qm {

class WifiViewModel;

enum class WifiScreenForm { desktop, narrow };

class WifiSettingsBody : public QWidget {
    Q_OBJECT
public:
    // The card key of the joint card.
    static const QString kBoth;
    // Two cards stand side by side from this width.
    static constexpr int kSideBySide = 860;

    WifiSettingsBody(WifiViewModel& vm, WifiScreenForm form, QWidget* parent = nullptr);
    ~WifiSettingsBody() override;

    WifiViewModel& viewModel() const { return vm_; }
    void refresh();
    bool refreshAllowed() const;
    // Makes `button` the screen's refresh: a click reads again, and it is
    // enabled only while a read may start.
    void bindRefresh(QToolButton* button);
    std::optional<bool> sameForBoth() const { return sameForBoth_; }
    // Whether the two cards now stand side by side.
    bool sideBySide() const { return sideBySide_; }

    // Field rules.
    static bool ssidOk(const QString& text);
    static std::optional<QString> ssidError(const QString& text);
    static std::optional<QString> passError(const QString& text);
    // "2.4 GHz", "5 GHz", the band as it is, or empty.
    static QString bandLabel(const QString& band);

signals:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent* e) override;
    // Reads the router the first time it is shown.
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    void sync(const QList<WifiRadio>& radios);
    QList<WifiRadio> groupOf(const QString& key, const QList<WifiRadio>& radios) const;
    QWidget* networkCard(const QString& key, const QList<WifiRadio>& group, const QString& title);
    QWidget* switchRow(const QString& name, const QString& icon, const QString& title, bool value,
                       std::function<void(bool)> changed);
    QWidget* emptyState(const QString& icon, const QString& title, const QString& message, bool tryAgain);
    void setSameForBoth(bool on);
    void updateSaveButtons();
    bool wantsSideBySide() const;

    QCoro::Task<> save(QString key, QList<WifiRadio> group);
    QCoro::Task<> removePassword(QList<WifiRadio> group);
    QCoro::Task<> setOn(bool on);
    QCoro::Task<bool> confirm(QString title, QString text, QString label, bool danger);
    void report(const QString& text, bool ok);

    WifiViewModel& vm_;
    WifiScreenForm form_;
    QWidget* content_ = nullptr;
    QWidget* veil_ = nullptr;
    std::optional<bool> sameForBoth_;
    QHash<QString, QString> ssidText_;
    QHash<QString, QString> passText_;
    QSet<QString> seeded_;
    // What each card's texts were filled from: a save writes only what differs from it.
    QHash<QString, WifiOpened> filledFrom_;
    // The router whose radios filled the texts.
    QString seededRouter_;
    bool sideBySide_ = false;
    int cardCount_ = 0;
    bool started_ = false;
};

} // namespace qm
