#include "features/network/widgets/wifi_settings_body.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/text_guards.h"
#include "core/utils/texts_of.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/dialogs/titled_dialog.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/fields/validated_field.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

const QString WifiSettingsBody::kBoth = QStringLiteral("__both__");

namespace wifi_settings_body_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    AppIcons::show(l, name, size, colour);
    l->setFixedSize(size, size);
    return l;
}

QFrame* card(QWidget* parent, QVBoxLayout** inner) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("wifiCard"));
    DesktopTheme::apply(
        box, DesktopTheme::Role::card,
        {.name = QStringLiteral("wifiCard"), .scope = DesktopTheme::Scope::frame, .size = DesktopTheme::radiusL});
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);
    *inner = col;
    return box;
}

} // namespace
} // namespace wifi_settings_body_detail

namespace wsb = wifi_settings_body_detail;

WifiSettingsBody::WifiSettingsBody(WifiViewModel& vm, WifiScreenForm form, QWidget* parent)
    : QWidget(parent), vm_(vm), form_(form) {
    setObjectName(QStringLiteral("wifiBody"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    veil_ = new QWidget(this);
    veil_->setObjectName(QStringLiteral("wifiVeil"));
    DesktopTheme::fill(veil_, DesktopTheme::scrim);
    auto* vc = new QVBoxLayout(veil_);
    vc->addWidget(new Spinner(28, veil_), 0, Qt::AlignCenter);
    veil_->hide();
    connect(&vm_, &WifiViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

WifiSettingsBody::~WifiSettingsBody() = default;

void WifiSettingsBody::refresh() { detach(vm_.refresh(), QStringLiteral("WIFI")); }

bool WifiSettingsBody::refreshAllowed() const { return !vm_.loading() && !vm_.busy(); }

void WifiSettingsBody::bindRefresh(QToolButton* button) {
    connect(button, &QToolButton::clicked, this, [this] { refresh(); });
    connect(this, &WifiSettingsBody::stateChanged, button, [this, button] { button->setEnabled(refreshAllowed()); });
    button->setEnabled(refreshAllowed());
}

void WifiSettingsBody::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The view model outlives the screen; the screen lives while the read starts.
    startOnFirstShow(
        this, started_, [this] { return vm_.refresh(); }, QStringLiteral("WIFI"));
}

bool WifiSettingsBody::ssidOk(const QString& text) {
    const qsizetype n = text.trimmed().size();
    return n >= 1 && n <= 32;
}

std::optional<QString> WifiSettingsBody::ssidError(const QString& text) {
    if (text.trimmed().size() > 32) return wsb::l10n().text("wifiSsidTooLong");
    return std::nullopt;
}

std::optional<QString> WifiSettingsBody::passError(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    if (text.size() < 8) return wsb::l10n().text("wifiPassShort");
    if (text.size() > 63) return wsb::l10n().text("wifiPassLong");
    if (firstOutsidePrintableAscii(text)) return wsb::l10n().text("wifiPassAscii");
    return std::nullopt;
}

QString WifiSettingsBody::bandLabel(const QString& band) {
    if (band.startsWith(QLatin1Char('2'))) return wsb::l10n().text("wifiBand24");
    if (band.startsWith(QLatin1Char('5'))) return wsb::l10n().text("wifiBand5");
    return band;
}

QList<WifiRadio> WifiSettingsBody::groupOf(const QString& key, const QList<WifiRadio>& radios) const {
    if (key == kBoth) return radios;
    QList<WifiRadio> out;
    for (const WifiRadio& r : radios)
        if (r.name == key) out << r;
    return out;
}

void WifiSettingsBody::sync(const QList<WifiRadio>& radios) {
    if (radios.isEmpty()) return;
    // Texts filled from another router's radios are not this router's: they are filled again.
    if (radios.first().routerId != seededRouter_) {
        seededRouter_ = radios.first().routerId;
        sameForBoth_.reset();
        ssidText_.clear();
        passText_.clear();
        seeded_.clear();
        filledFrom_.clear();
    }
    if (!sameForBoth_) {
        bool same = radios.size() >= 2;
        for (const WifiRadio& r : radios) same = same && r.ssid == radios.first().ssid;
        sameForBoth_ = same;
    }
    const QStringList keys = *sameForBoth_ ? QStringList{kBoth} : textsOf(radios, &WifiRadio::name);
    for (const QString& key : keys) {
        const QList<WifiRadio> group = groupOf(key, radios);
        if (group.isEmpty() || seeded_.contains(key)) continue;
        seeded_.insert(key);
        filledFrom_.insert(key, vm_.openedFor(group));
        ssidText_.insert(key, group.first().ssid);
        passText_.insert(key, vm_.knownKeyFor(group));
    }
}

void WifiSettingsBody::setSameForBoth(bool on) {
    sameForBoth_ = on;
    ssidText_.clear();
    passText_.clear();
    seeded_.clear();
    filledFrom_.clear();
    rebuild();
}

bool WifiSettingsBody::wantsSideBySide() const {
    // The page's column: at most 960 wide, 24 in from each side.
    const int available = std::min(width() - 2 * DesktopTheme::spaceXl, 960 - 2 * DesktopTheme::spaceXl);
    return form_ == WifiScreenForm::desktop && cardCount_ == 2 && available >= kSideBySide;
}

void WifiSettingsBody::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    veil_->setGeometry(rect());
    veil_->raise();
    if (wantsSideBySide() != sideBySide_) rebuild();
}

QWidget* WifiSettingsBody::emptyState(const QString& icon, const QString& title, const QString& message,
                                      bool tryAgain) {
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("wifiEmptyState"));
    auto* col = new QVBoxLayout(empty);
    col->addStretch();
    col->addWidget(wsb::iconLabel(icon, 48, DesktopTheme::neutral, empty), 0, Qt::AlignHCenter);
    auto* t = plainLabel(title, QString(), styledLook(DesktopTheme::Type::title, DesktopTheme::Tone::normal, empty));
    t->setObjectName(QStringLiteral("wifiEmptyTitle"));
    t->setAlignment(Qt::AlignCenter);
    col->addWidget(t);
    auto* m = new WrappingLabel(message, empty);
    m->setObjectName(QStringLiteral("wifiEmptyMessage"));
    m->setTextFormat(Qt::PlainText);
    m->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(m, DesktopTheme::Tone::muted);
    col->addWidget(m);
    if (tryAgain) {
        auto* again = new QPushButton(wsb::l10n().text("wifiTryAgain"), empty);
        again->setObjectName(QStringLiteral("wifiTryAgain"));
        connect(again, &QPushButton::clicked, this, [this] { refresh(); });
        col->addWidget(again, 0, Qt::AlignHCenter);
    }
    col->addStretch();
    return empty;
}

QWidget* WifiSettingsBody::switchRow(const QString& name, const QString& icon, const QString& title, bool value,
                                     std::function<void(bool)> changed) {
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(DesktopTheme::noMargins);
    rl->setSpacing(DesktopTheme::spaceM);
    rl->addWidget(wsb::iconLabel(icon, 22, DesktopTheme::accent, row));
    auto* label = plainLabel(title, QString(), styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, row));
    label->setObjectName(name + QStringLiteral("Title"));
    rl->addWidget(label, 1);
    auto* box = new SwitchBox(row);
    box->setObjectName(name);
    box->setChecked(value);
    box->setEnabled(!vm_.busy());
    // Queued: the switch's own signal ends before the panel is rebuilt.
    connect(
        box, &QCheckBox::clicked, this, [changed = std::move(changed)](bool on) { changed(on); }, Qt::QueuedConnection);
    rl->addWidget(box);
    return row;
}

QWidget* WifiSettingsBody::networkCard(const QString& key, const QList<WifiRadio>& group, const QString& title) {
    const auto& l = wsb::l10n();
    QVBoxLayout* col = nullptr;
    QFrame* box = wsb::card(nullptr, &col);
    box->setProperty("cardKey", key);
    auto* header = new QWidget(box);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(DesktopTheme::noMargins);
    hl->addWidget(wsb::iconLabel(QStringLiteral("wifi"), 22, DesktopTheme::accent, header));
    auto* t = plainLabel(title, QString(), styledLook(DesktopTheme::Type::title, DesktopTheme::Tone::normal, header));
    t->setObjectName(QStringLiteral("wifiCardTitle"));
    t->setMinimumWidth(0);
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hl->addWidget(t, 1);
    col->addWidget(header);

    bool secured = false;
    for (const WifiRadio& r : group) secured = secured || r.secured;
    const bool known = !vm_.knownKeyFor(group).isEmpty();

    ValidatedFieldOptions name;
    name.label = l.text("wifiNetworkName");
    name.icon = AppIcons::icon(QStringLiteral("wifi"), DesktopTheme::secondaryText);
    name.validator = [](const QString& text) { return ssidError(text); };
    name.showStatus = true;
    name.statusWhile = [](const QString& text) { return !text.trimmed().isEmpty(); };
    name.onChanged = [this, key](const QString& text) {
        ssidText_.insert(key, text);
        updateSaveButtons();
    };
    auto* nameField = new ValidatedField(name, ssidText_.value(key), box);
    nameField->setObjectName(QStringLiteral("wifiSsid_") + key);
    col->addWidget(nameField);

    ValidatedFieldOptions pass;
    pass.label = l.text("wifiPassword");
    pass.icon = AppIcons::icon(QStringLiteral("lock"), DesktopTheme::secondaryText);
    pass.obscure = true;
    pass.validator = [](const QString& text) { return passError(text); };
    pass.showStatus = true;
    pass.statusWhile = [](const QString& text) { return !text.isEmpty(); };
    if (secured && !known) pass.note = l.text("wifiKeepPassword");
    pass.onChanged = [this, key](const QString& text) {
        passText_.insert(key, text);
        updateSaveButtons();
    };
    auto* passField = new ValidatedField(pass, passText_.value(key), box);
    passField->setObjectName(QStringLiteral("wifiPass_") + key);
    col->addWidget(passField);

    if (form_ == WifiScreenForm::desktop) {
        const QStringList own = textsOf(group, &WifiRadio::name);
        QStringList others;
        for (const WifiRadio& r : group)
            for (const QString& n : r.sharedWith)
                if (!own.contains(n) && !others.contains(n)) others << n;
        if (!others.isEmpty()) {
            auto* notice = new QWidget(box);
            auto* nl = new QHBoxLayout(notice);
            nl->setContentsMargins(DesktopTheme::noMargins);
            nl->addWidget(wsb::iconLabel(QStringLiteral("info"), 18, DesktopTheme::secondary, notice), 0, Qt::AlignTop);
            auto* text = new WrappingLabel(l.format("wifiSharedWith", {others.join(QStringLiteral(", "))}), notice);
            text->setObjectName(QStringLiteral("wifiSharedNotice"));
            text->setTextFormat(Qt::PlainText);
            nl->addWidget(text, 1);
            col->addWidget(notice);
        }
    }

    auto* actions = new QHBoxLayout;
    if (secured && !known) {
        auto* remove = new QPushButton(l.text("wifiRemovePassword"), box);
        remove->setObjectName(QStringLiteral("wifiRemovePassword_") + key);
        // The narrow card's is a grey link.
        remove->setProperty("kind",
                            form_ == WifiScreenForm::narrow ? QStringLiteral("greyText") : QStringLiteral("text"));
        remove->setEnabled(!vm_.busy());
        connect(remove, &QPushButton::clicked, this,
                [this, group] { detach(removePassword(group), QStringLiteral("WIFI")); });
        actions->addWidget(remove);
    }
    actions->addStretch();
    auto* saveButton = new QPushButton(l.text("wifiSave"), box);
    saveButton->setObjectName(QStringLiteral("wifiSave_") + key);
    saveButton->setProperty("cardKey", key);
    connect(saveButton, &QPushButton::clicked, this,
            [this, key, group] { detach(save(key, group), QStringLiteral("WIFI")); });
    if (form_ == WifiScreenForm::narrow) {
        col->addLayout(actions);
        col->addWidget(saveButton);
    } else {
        actions->addWidget(saveButton);
        col->addLayout(actions);
    }
    return box;
}

void WifiSettingsBody::updateSaveButtons() {
    if (!content_) return;
    for (QPushButton* b : content_->findChildren<QPushButton*>()) {
        if (!b->objectName().startsWith(QLatin1String("wifiSave_"))) continue;
        const QString key = b->property("cardKey").toString();
        b->setEnabled(ssidOk(ssidText_.value(key)) && !passError(passText_.value(key)) && !vm_.busy());
    }
}

void WifiSettingsBody::rebuild() {
    const auto& l = wsb::l10n();
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    QWidget* built = nullptr;
    cardCount_ = 0;
    if (vm_.loading()) {
        built = Spinner::centred(QStringLiteral("wifiLoading"));
    } else if (vm_.error()) {
        built = emptyState(QStringLiteral("cloud_off"), l.text("wifiCouldNotRead"), *vm_.error(), true);
    } else if (vm_.available()) {
        const QList<WifiRadio> radios = vm_.radios();
        sync(radios);
        bool allOn = true;
        for (const WifiRadio& r : radios) allOn = allOn && !r.disabled;
        const QString powerTitle = l.text(allOn ? "wifiIsOn" : "wifiIsOff");
        auto power = [this](bool on) { detach(setOn(on), QStringLiteral("WIFI")); };
        auto link = [this](bool on) { setSameForBoth(on); };

        auto* column = new QWidget;
        auto* cc = new QVBoxLayout(column);
        cc->setContentsMargins(DesktopTheme::noMargins);
        cc->setSpacing(DesktopTheme::spaceL);
        if (form_ == WifiScreenForm::desktop) {
            QVBoxLayout* inner = nullptr;
            QFrame* controls = wsb::card(column, &inner);
            controls->setObjectName(QStringLiteral("wifiControls"));
            inner->addWidget(
                switchRow(QStringLiteral("wifiPower"), QStringLiteral("power_settings_new"), powerTitle, allOn, power));
            if (radios.size() >= 2) {
                inner->addWidget(DesktopTheme::divider(false, controls));
                inner->addWidget(switchRow(QStringLiteral("wifiLink"), QStringLiteral("link"),
                                           l.text("wifiSameForBoth"), *sameForBoth_, link));
            }
            cc->addWidget(controls);
        } else {
            if (radios.size() >= 2) {
                QVBoxLayout* inner = nullptr;
                QFrame* c = wsb::card(column, &inner);
                inner->addWidget(switchRow(QStringLiteral("wifiLink"), QStringLiteral("link"),
                                           l.text("wifiSameForBoth"), *sameForBoth_, link));
                cc->addWidget(c);
            }
            QVBoxLayout* inner = nullptr;
            QFrame* c = wsb::card(column, &inner);
            inner->addWidget(
                switchRow(QStringLiteral("wifiPower"), QStringLiteral("power_settings_new"), powerTitle, allOn, power));
            cc->addWidget(c);
        }
        QList<QWidget*> cards;
        if (*sameForBoth_) {
            cards << networkCard(kBoth, radios, l.text("wifiJointTitle"));
        } else {
            for (const WifiRadio& r : radios) {
                const QString band = bandLabel(r.band);
                const QString title = band.isEmpty() ? r.name : band + QStringLiteral("  ·  ") + r.name;
                cards << networkCard(r.name, {r}, title);
            }
        }
        cardCount_ = static_cast<int>(cards.size());
        sideBySide_ = wantsSideBySide();
        if (sideBySide_) {
            auto* row = new QHBoxLayout;
            row->setSpacing(DesktopTheme::spaceL);
            for (QWidget* c : cards) row->addWidget(c, 1);
            cc->addLayout(row);
        } else {
            for (QWidget* c : cards) cc->addWidget(c);
        }
        cc->addStretch();
        if (form_ == WifiScreenForm::desktop) {
            built = new DesktopPage(column, 960);
        } else {
            auto* scroll = downScroll();
            auto* pad = new QWidget;
            auto* pl = new QVBoxLayout(pad);
            pl->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL,
                                   DesktopTheme::spaceL);
            pl->addWidget(column);
            scroll->setWidget(pad);
            built = scroll;
        }
    } else {
        built = emptyState(QStringLiteral("wifi_off"), l.text("wifiNoBuiltIn"),
                           vm_.note().value_or(l.text("wifiNoWireless")), false);
    }
    content_ = built;
    content_->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(content_);
    content_->show();
    updateSaveButtons();
    veil_->setGeometry(rect());
    veil_->setVisible(vm_.busy());
    veil_->raise();
    emit stateChanged();
}

QCoro::Task<bool> WifiSettingsBody::confirm(QString title, QString text, QString label, bool danger) {
    const auto& l = wsb::l10n();
    QDialog* d = titledDialog(
        this, {.name = QStringLiteral("wifiConfirm"), .title = title, .titleName = QStringLiteral("wifiConfirmTitle")});
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    auto* body = new WrappingLabel(text, d);
    body->setObjectName(QStringLiteral("wifiConfirmText"));
    body->setTextFormat(Qt::PlainText);
    body->setMaximumWidth(440);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(l.text("wifiCancel"), d);
    cancel->setObjectName(QStringLiteral("wifiConfirmCancel"));
    cancel->setProperty("kind", QStringLiteral("text"));
    auto* ok = new QPushButton(label, d);
    ok->setObjectName(QStringLiteral("wifiConfirmOk"));
    if (form_ == WifiScreenForm::narrow)
        ok->setProperty("kind", QStringLiteral("text"));
    else if (danger)
        ok->setProperty("kind", QStringLiteral("danger"));
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(ok);
    col->addLayout(row);
    const int answer = co_await openDialogAndWait(d);
    co_return answer == QDialog::Accepted;
}

void WifiSettingsBody::report(const QString& text, bool ok) {
    if (form_ == WifiScreenForm::desktop) {
        showAppToast(this, text);
        return;
    }
    SnackBarOptions options;
    options.backgroundColor = ok ? DesktopTheme::secondary : DesktopTheme::toastBackground;
    showFloatingSnackBar(this, text, options);
}

QCoro::Task<> WifiSettingsBody::save(QString key, QList<WifiRadio> group) {
    QPointer<WifiSettingsBody> self(this);
    const auto& l = wsb::l10n();
    const QString name = ssidText_.value(key).trimmed();
    const QString password = passText_.value(key);
    // The card's radios and password as its fields were filled from them.
    const WifiOpened filled = filledFrom_.value(key, vm_.openedFor(group));
    const bool clear = password.isEmpty() && !filled.shownKey().isEmpty();
    bool renames = false;
    for (const WifiRadio& r : filled.radios) renames = renames || r.ssid != name;
    if (renames) {
        const bool yes =
            co_await confirm(l.text("wifiRenameTitle"), l.text("wifiRenameText"), l.text("wifiRename"), false);
        if (!self || !yes) co_return;
    }
    // Named first: a temporary in a co_await expression may be destroyed twice (g++ 12).
    const std::optional<QString> given = password.isEmpty() ? std::nullopt : std::optional<QString>(password);
    const std::optional<QString> failed = co_await vm_.saveMany(group, clear, name, given, filled);
    if (!self) co_return;
    if (failed) {
        report(*failed, false);
        co_return;
    }
    seeded_.remove(key);
    filledFrom_.remove(key);
    rebuild();
    report(l.text(clear ? "wifiPasswordRemoved" : "wifiSaved"), true);
}

QCoro::Task<> WifiSettingsBody::removePassword(QList<WifiRadio> group) {
    QPointer<WifiSettingsBody> self(this);
    const auto& l = wsb::l10n();
    const bool yes = co_await confirm(l.text("wifiRemoveTitle"), l.text("wifiRemoveText"), l.text("wifiRemove"), true);
    if (!self || !yes || group.isEmpty()) co_return;
    // The joint card gives every radio the first one's name with the open network.
    const QString ssid = group.first().ssid;
    const std::optional<QString> keep;
    const std::optional<QString> failed = co_await vm_.saveMany(group, true, ssid, keep);
    if (!self) co_return;
    report(failed.value_or(l.text("wifiPasswordRemoved")), !failed);
}

QCoro::Task<> WifiSettingsBody::setOn(bool on) {
    QPointer<WifiSettingsBody> self(this);
    const auto& l = wsb::l10n();
    // The radios shown when the switch was pressed: the router they were read from is the one asked about.
    const QList<WifiRadio> all = vm_.radios();
    if (!on) {
        const bool yes = co_await confirm(l.text("wifiOffTitle"), l.text("wifiOffText"), l.text("wifiTurnOff"), true);
        if (!self) co_return;
        if (!yes) {
            rebuild(); // the switch goes back
            co_return;
        }
    }
    const std::optional<QString> failed = co_await vm_.setEnabled(all, on);
    if (!self) co_return;
    rebuild();
    report(failed.value_or(l.text(on ? "wifiSwitchedOn" : "wifiSwitchedOff")), !failed);
}

} // namespace qm
