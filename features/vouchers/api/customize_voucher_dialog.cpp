#include "features/vouchers/api/customize_voucher_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_barrier.h"
#include "core/utils/async.h"
#include "core/widgets/scroll/down_scroll.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace customize_voucher_detail {
namespace {

using E = VoucherCardElement;
using A = VoucherCardAlign;

double scaleOf(const VoucherCardSpec& s, E e) {
    switch (e) {
    case E::logo: return s.logoScale();
    case E::shopName: return s.shopScale();
    case E::plan: return s.planScale();
    case E::code: return s.codeScale();
    case E::description: return s.descriptionScale();
    case E::comment: return s.commentScale();
    case E::date: return s.dateScale();
    case E::qr: return 1.0;
    }
    return 1.0;
}

VoucherCardSpec withScale(const VoucherCardSpec& s, E e, double v) {
    switch (e) {
    case E::logo: return s.copyWith({.logoScale = v});
    case E::shopName: return s.copyWith({.shopScale = v});
    case E::plan: return s.copyWith({.planScale = v});
    case E::code: return s.copyWith({.codeScale = v});
    case E::description: return s.copyWith({.descriptionScale = v});
    case E::comment: return s.copyWith({.commentScale = v});
    case E::date: return s.copyWith({.dateScale = v});
    case E::qr: return s;
    }
    return s;
}

bool shownOf(const VoucherCardSpec& s, E e) {
    switch (e) {
    case E::logo: return s.showLogo();
    case E::shopName: return s.showShopName();
    case E::qr: return s.showQr();
    case E::plan: return s.showPlan();
    case E::code: return true;
    case E::description: return s.showDescription();
    case E::comment: return s.showComment();
    case E::date: return s.showDate();
    }
    return false;
}

VoucherCardSpec withShown(const VoucherCardSpec& s, E e, bool on) {
    switch (e) {
    case E::logo: return s.copyWith({.showLogo = on});
    case E::shopName: return s.copyWith({.showShopName = on});
    case E::qr: return s.copyWith({.showQr = on});
    case E::plan: return s.copyWith({.showPlan = on});
    case E::description: return s.copyWith({.showDescription = on});
    case E::comment: return s.copyWith({.showComment = on});
    case E::date: return s.copyWith({.showDate = on});
    case E::code: return s;
    }
    return s;
}

A stepAlign(A a, int direction) {
    const int i = std::clamp(int(a) + direction, 0, 2);
    return A(i);
}

QString logoFileName(const QString& path) {
    const QStringList parts =
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

QWidget* makeDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, DesktopTheme::outline);
    line->setPalette(pal);
    return line;
}

void tintArrow(QToolButton* b) {
    QPalette pal = b->palette();
    pal.setColor(QPalette::ButtonText, b->isEnabled() ? DesktopTheme::accent : DesktopTheme::hint);
    b->setPalette(pal);
}

} // namespace
} // namespace customize_voucher_detail

using namespace customize_voucher_detail;

QString borderStyleLabel(const AppLocalizations& l10n, VoucherBorderStyle style) {
    switch (style) {
    case VoucherBorderStyle::solid: return l10n.text("cdBorderSolid");
    case VoucherBorderStyle::bold: return l10n.text("cdBorderBold");
    case VoucherBorderStyle::dashed: return l10n.text("cdBorderDashed");
    case VoucherBorderStyle::dotted: return l10n.text("cdBorderDotted");
    case VoucherBorderStyle::doubleLine: return l10n.text("cdBorderDoubleLine");
    case VoucherBorderStyle::rounded: return l10n.text("cdBorderRounded");
    case VoucherBorderStyle::none: return l10n.text("cdBorderNone");
    }
    return {};
}

QString CustomizeVoucherDialog::keyName(VoucherCardElement element) {
    switch (element) {
    case E::logo: return QStringLiteral("Logo");
    case E::shopName: return QStringLiteral("ShopName");
    case E::qr: return QStringLiteral("Qr");
    case E::plan: return QStringLiteral("Plan");
    case E::code: return QStringLiteral("Code");
    case E::description: return QStringLiteral("Description");
    case E::comment: return QStringLiteral("Comment");
    case E::date: return QStringLiteral("Date");
    }
    return {};
}

CustomizeVoucherDialog::CustomizeVoucherDialog(CustomizeVoucherInputs inputs, QWidget* parent)
    : QDialog(parent), inputs_(std::move(inputs)), spec_(inputs_.spec) {
    const AppLocalizations& t = AppLocalizations::current();
    setWindowTitle(t.text("cdTitle"));
    setObjectName(QStringLiteral("customizeVoucherDialog"));

    auto* content = new QWidget;
    content->setMaximumWidth(440);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(DesktopTheme::spaceXs, DesktopTheme::spaceXs, DesktopTheme::spaceXs,
                               DesktopTheme::spaceXs);
    column->setSpacing(DesktopTheme::spaceXsPlus);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("customizePreview"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    QPalette framePal = frame->palette();
    framePal.setColor(QPalette::Window, DesktopTheme::windowBackground);
    frame->setPalette(framePal);
    auto* frameLayout = new QHBoxLayout(frame);
    preview_ = new VoucherCardPreview(frame);
    preview_->setMaximumWidth(320);
    preview_->setMinimumHeight(120);
    frameLayout->addWidget(preview_, 0, Qt::AlignCenter);
    column->addWidget(frame);

    shop_ = field(QStringLiteral("customizeShopName"), t.text("cdShopNameOnVoucher"), inputs_.shopDisplayName, 40,
                  spec_.shopNameOverride());
    description_ = field(QStringLiteral("customizeDescription"), t.text("cdDescription"), t.text("cdDescriptionHint"),
                         40, spec_.description());
    comment_ =
        field(QStringLiteral("customizeComment"), t.text("cdComment"), t.text("cdCommentHint"), 30, spec_.comment());
    connect(shop_, &QLineEdit::textEdited, this,
            [this](const QString& s) { set(spec_.copyWith({.shopNameOverride = s})); });
    connect(description_, &QLineEdit::textEdited, this,
            [this](const QString& s) { set(spec_.copyWith({.description = s})); });
    connect(comment_, &QLineEdit::textEdited, this, [this](const QString& s) { set(spec_.copyWith({.comment = s})); });
    auto* commentBox = new QWidget;
    auto* commentLayout = new QVBoxLayout(commentBox);
    commentLayout->setContentsMargins(DesktopTheme::noMargins);
    commentLayout->addWidget(comment_);
    commentCounter_ = new QLabel;
    commentCounter_->setObjectName(QStringLiteral("customizeCommentCounter"));
    commentCounter_->setAlignment(Qt::AlignRight);
    commentLayout->addWidget(commentCounter_);

    rows_.resize(8);
    int i = 0;
    struct Spec {
        E e;
        const char* check;
        const char* label;
        const char* sizeKey;
        const char* sizeLabel;
        QWidget* extra;
    };
    const Spec specs[] = {
        {E::logo, "checkLogo", "cdLogo", "scaleLogo", "cdLogoSize", buildLogoRow()},
        {E::shopName, "checkShopName", "cdShopName", "scaleShopName", "cdTextSize", shop_},
        {E::qr, "checkQr", "cdQr", nullptr, nullptr, nullptr},
        {E::plan, "checkPlan", "cdPlan", "scalePlan", "cdTextSize", nullptr},
        {E::code, "checkCode", "cdCode", "scaleCode", "cdCodeSize", nullptr},
        {E::description, "checkDescription", "cdDescription", "scaleDescription", "cdTextSize", description_},
        {E::comment, "checkComment", "cdComment", "scaleComment", "cdTextSize", commentBox},
        {E::date, "checkDate", "cdDate", "scaleDate", "cdTextSize", nullptr},
    };
    for (const Spec& s : specs) {
        if (s.e == E::code) {
            // The key picture row sits before the code's.
            keyGlyph_ = new QCheckBox(t.text("cdKeyLogo"));
            keyGlyph_->setObjectName(QStringLiteral("checkKeyGlyph"));
            connect(keyGlyph_, &QCheckBox::toggled, this,
                    [this](bool on) { set(spec_.copyWith({.showKeyGlyph = on})); });
            column->addWidget(keyGlyph_);
        }
        Row& row = rows_[i++];
        row.element = s.e;
        row.scaled = s.sizeKey != nullptr;
        column->addWidget(buildRow(row, QString::fromLatin1(s.check), t.text(s.label),
                                   s.sizeKey ? QString::fromLatin1(s.sizeKey) : QString(),
                                   s.sizeLabel ? t.text(s.sizeLabel) : QString(), true, s.extra));
    }

    column->addWidget(makeDivider());
    border_ = new QPushButton;
    border_->setObjectName(QStringLiteral("customizeBorderStyle"));
    connect(border_, &QPushButton::clicked, this, &CustomizeVoucherDialog::pickBorder);
    column->addWidget(border_, 0, Qt::AlignLeft);
    column->addStretch(1);

    auto* scroll = downScroll();
    scroll->setWidget(content);

    auto* buttons = new QDialogButtonBox;
    auto* cancel = buttons->addButton(t.text("cdCancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("customizeCancel"));
    auto* done = buttons->addButton(t.text("cdDone"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("customizeDone"));
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll, 1);
    outer->addWidget(buttons);
    resize(480, 720);
    refresh();
}

QLineEdit* CustomizeVoucherDialog::field(const QString& key, const QString& label, const QString& hint, int maxLength,
                                         const QString& text) {
    auto* edit = new QLineEdit;
    edit->setObjectName(key);
    edit->setMaxLength(maxLength);
    edit->setPlaceholderText(hint);
    edit->setToolTip(label);
    edit->setAccessibleName(label);
    edit->setText(text);
    return edit;
}

QWidget* CustomizeVoucherDialog::buildLogoRow() {
    const AppLocalizations& t = AppLocalizations::current();
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(DesktopTheme::noMargins);
    logoName_ = new QLabel;
    logoName_->setObjectName(QStringLiteral("customizeLogoName"));
    logoName_->setTextFormat(Qt::PlainText);
    logoName_->setMinimumWidth(40);
    logoName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(logoName_, 1);
    auto* choose = new QPushButton(t.text("cdChooseLogo"));
    choose->setObjectName(QStringLiteral("customizeChooseLogo"));
    choose->setFlat(true);
    connect(choose, &QPushButton::clicked, this, &CustomizeVoucherDialog::chooseLogo);
    h->addWidget(choose);
    removeLogo_ = new QPushButton(t.text("cdRemove"));
    removeLogo_->setObjectName(QStringLiteral("customizeRemoveLogo"));
    removeLogo_->setFlat(true);
    connect(removeLogo_, &QPushButton::clicked, this, &CustomizeVoucherDialog::forgetLogo);
    h->addWidget(removeLogo_);
    return w;
}

QWidget* CustomizeVoucherDialog::buildRow(Row& row, const QString& checkKey, const QString& label,
                                          const QString& sizeKey, const QString& sizeLabel, bool placeable,
                                          QWidget* extra) {
    const AppLocalizations& t = AppLocalizations::current();
    const E e = row.element;
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceXxs);
    row.check = new QCheckBox(label);
    row.check->setObjectName(checkKey);
    if (e == E::code) {
        row.check->setChecked(true);
        row.check->setEnabled(false);
    }
    connect(row.check, &QCheckBox::toggled, this, [this, e](bool on) { set(withShown(spec_, e, on)); });
    v->addWidget(row.check);

    row.details = new QWidget;
    auto* d = new QVBoxLayout(row.details);
    d->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceNone, DesktopTheme::spaceNone,
                          DesktopTheme::spaceXs);
    d->setSpacing(DesktopTheme::spaceXxs);
    if (row.scaled) {
        row.sizeRow = new QWidget;
        auto* h = new QHBoxLayout(row.sizeRow);
        h->setContentsMargins(DesktopTheme::noMargins);
        h->addWidget(new QLabel(sizeLabel));
        row.size = new QSlider(Qt::Horizontal);
        row.size->setObjectName(sizeKey);
        row.size->setRange(0, 6); // 0.5 to 2.0 in steps of 0.25
        connect(row.size, &QSlider::valueChanged, this, [this, e](int k) {
            if (!refreshing_) set(withScale(spec_, e, 0.5 + 0.25 * k));
        });
        h->addWidget(row.size, 1);
        row.sizeValue = new QLabel;
        row.sizeValue->setMinimumWidth(40);
        h->addWidget(row.sizeValue);
        d->addWidget(row.sizeRow);
    }
    if (placeable) {
        row.gapRow = new QWidget;
        auto* g = new QHBoxLayout(row.gapRow);
        g->setContentsMargins(DesktopTheme::noMargins);
        g->addWidget(new QLabel(t.text("cdGapAfter")));
        row.gap = new QSlider(Qt::Horizontal);
        row.gap->setObjectName(QStringLiteral("gap") + keyName(e));
        row.gap->setRange(0, 3);
        connect(row.gap, &QSlider::valueChanged, this, [this, e](int step) {
            if (!refreshing_) set(spec_.withGap(e, step));
        });
        g->addWidget(row.gap, 1);
        row.gapValue = new QLabel;
        row.gapValue->setMinimumWidth(40);
        g->addWidget(row.gapValue);
        d->addWidget(row.gapRow);

        auto* arrows = new QWidget;
        auto* a = new QHBoxLayout(arrows);
        a->setContentsMargins(DesktopTheme::noMargins);
        auto arrow = [&](const char* key, const QString& glyph, const QString& tip, auto handler) {
            auto* b = new QToolButton;
            b->setObjectName(QString::fromLatin1(key) + keyName(e));
            b->setText(glyph);
            b->setToolTip(tip);
            b->setAutoRaise(true);
            connect(b, &QToolButton::clicked, this, handler);
            a->addWidget(b);
            return b;
        };
        row.up =
            arrow("up", QStringLiteral("↑"), t.text("cdMoveUp"), [this, e] { set(spec_.stepped(e, -1, hasLogo())); });
        row.down = arrow("down", QStringLiteral("↓"), t.text("cdMoveDown"),
                         [this, e] { set(spec_.stepped(e, 1, hasLogo())); });
        a->addSpacing(12);
        row.left = arrow("left", QStringLiteral("←"), t.text("cdAlignLeft"),
                         [this, e] { set(spec_.withAlign(e, stepAlign(spec_.alignOf(e), -1))); });
        row.right = arrow("right", QStringLiteral("→"), t.text("cdAlignRight"),
                          [this, e] { set(spec_.withAlign(e, stepAlign(spec_.alignOf(e), 1))); });
        a->addStretch(1);
        d->addWidget(arrows);
    }
    if (extra) d->addWidget(extra);
    v->addWidget(row.details);
    return box;
}

bool CustomizeVoucherDialog::hasLogo() const {
    if (!inputs_.logoBytes) return false;
    const auto bytes = inputs_.logoBytes();
    return bytes && !bytes->isEmpty();
}

void CustomizeVoucherDialog::set(const VoucherCardSpec& spec) {
    spec_ = spec;
    refresh();
}

void CustomizeVoucherDialog::refresh() {
    refreshing_ = true;
    const AppLocalizations& t = AppLocalizations::current();
    const bool logo = hasLogo();
    for (Row& row : rows_) {
        const E e = row.element;
        const bool on = shownOf(spec_, e);
        {
            const QSignalBlocker block(row.check);
            row.check->setChecked(on);
        }
        row.details->setVisible(on);
        if (row.size) {
            row.size->setValue(int(std::lround((scaleOf(spec_, e) - 0.5) / 0.25)));
            row.sizeValue->setText(QString::number(scaleOf(spec_, e), 'f', 2) + QStringLiteral("×"));
        }
        if (row.gap) {
            row.gapRow->setVisible(!spec_.inFooter(e));
            row.gap->setValue(spec_.gapOf(e));
            row.gapValue->setText(QString::number(spec_.gapOf(e)));
        }
        if (row.up) {
            row.up->setEnabled(spec_.canStep(e, -1, logo));
            row.down->setEnabled(spec_.canStep(e, 1, logo));
            row.left->setEnabled(spec_.alignOf(e) != A::left);
            row.right->setEnabled(spec_.alignOf(e) != A::right);
            for (QToolButton* b : {row.up, row.down, row.left, row.right}) tintArrow(b);
        }
    }
    {
        const QSignalBlocker block(keyGlyph_);
        keyGlyph_->setChecked(spec_.showKeyGlyph());
    }
    commentCounter_->setText(QStringLiteral("%1/30").arg(comment_->text().size()));
    const auto path = inputs_.logoPath ? inputs_.logoPath() : std::nullopt;
    logoName_->setText(path ? logoFileName(*path) : t.text("cdNoLogo"));
    removeLogo_->setVisible(path.has_value());
    border_->setText(t.text("cdBorderStyle") + QStringLiteral(": ") + borderStyleLabel(t, spec_.borderStyle()));

    VoucherCardPreview::Inputs in;
    in.spec = spec_;
    in.code = inputs_.sampleCode;
    in.shopDisplayName = inputs_.shopDisplayName;
    in.planName = inputs_.planName;
    in.cardWidth = inputs_.cardWidth;
    in.cardHeight = inputs_.cardHeight;
    if (spec_.showLogo() && logo) in.logoBytes = inputs_.logoBytes();
    preview_->setInputs(in);
    refreshing_ = false;
}

void CustomizeVoucherDialog::chooseLogo() {
    if (!inputs_.chooseLogo) return;
    QPointer<CustomizeVoucherDialog> self(this);
    auto choose = inputs_.chooseLogo;
    detach(
        [](QPointer<CustomizeVoucherDialog> dialog, std::function<QCoro::Task<bool>()> pick) -> QCoro::Task<> {
            const bool chosen = co_await pick();
            if (!dialog || !dialog->isVisible()) co_return;
            if (chosen)
                dialog->set(dialog->spec_.copyWith({.showLogo = true}));
            else
                dialog->refresh();
        }(self, choose),
        QStringLiteral("CustomizeVoucher logo"));
}

void CustomizeVoucherDialog::forgetLogo() {
    if (!inputs_.removeLogo) return;
    QPointer<CustomizeVoucherDialog> self(this);
    auto remove = inputs_.removeLogo;
    detach(
        [](QPointer<CustomizeVoucherDialog> dialog, std::function<QCoro::Task<>()> drop) -> QCoro::Task<> {
            co_await drop();
            if (dialog && dialog->isVisible()) dialog->refresh();
        }(self, remove),
        QStringLiteral("CustomizeVoucher logo"));
}

void CustomizeVoucherDialog::pickBorder() {
    const auto style = showBorderStylePicker(this, spec_.borderStyle());
    if (style) set(spec_.copyWith({.borderStyle = *style}));
}

std::optional<VoucherCardSpec> showCustomizeVoucherDialog(QWidget* parent, CustomizeVoucherInputs inputs) {
    CustomizeVoucherDialog dialog(std::move(inputs), parent);
    // A click beside it closes it as "Cancel" does, also while its border picker is open.
    const int answer = parent ? execDialogDismissible(&dialog, parent) : dialog.exec();
    if (answer != QDialog::Accepted) return std::nullopt;
    return dialog.spec();
}

BorderStylePicker::BorderStylePicker(VoucherBorderStyle current, QWidget* parent) : QDialog(parent) {
    const AppLocalizations& t = AppLocalizations::current();
    setWindowTitle(t.text("cdChooseBorder"));
    setObjectName(QStringLiteral("borderStylePicker"));
    auto* v = new QVBoxLayout(this);
    for (VoucherBorderStyle style : voucher_border::all()) {
        auto* option = new QPushButton;
        option->setObjectName(QStringLiteral("borderStyle_") + voucher_border::name(style));
        option->setFlat(true);
        option->setMinimumHeight(56);
        auto* h = new QHBoxLayout(option);
        h->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXs, DesktopTheme::spaceS, DesktopTheme::spaceXs);
        auto* tile = new QFrame;
        tile->setAutoFillBackground(true);
        QPalette tilePal = tile->palette();
        tilePal.setColor(QPalette::Window, DesktopTheme::windowBackground);
        tile->setPalette(tilePal);
        auto* tileLayout = new QHBoxLayout(tile);
        tileLayout->setContentsMargins(DesktopTheme::spaceXs, DesktopTheme::spaceXs, DesktopTheme::spaceXs,
                                       DesktopTheme::spaceXs);
        tileLayout->addWidget(new BorderStyleSwatch(style));
        h->addWidget(tile);
        auto* label = new QLabel(borderStyleLabel(t, style));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        const bool isCurrent = style == current;
        QFont f = label->font();
        f.setWeight(isCurrent ? QFont::DemiBold : QFont::Normal);
        label->setFont(f);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, isCurrent ? DesktopTheme::accent : DesktopTheme::text);
        label->setPalette(pal);
        h->addWidget(label, 1);
        if (isCurrent) {
            auto* check = new QLabel(QStringLiteral("✓"));
            check->setObjectName(QStringLiteral("borderStyleCurrent"));
            check->setPalette(pal);
            h->addWidget(check);
        }
        connect(option, &QPushButton::clicked, this, [this, style] {
            chosen_ = style;
            accept();
        });
        v->addWidget(option);
    }
}

std::optional<VoucherBorderStyle> showBorderStylePicker(QWidget* parent, VoucherBorderStyle current) {
    BorderStylePicker picker(current, parent);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.chosen();
}

} // namespace qm
