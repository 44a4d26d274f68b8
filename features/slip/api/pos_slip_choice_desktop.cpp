/*
 * Lets the user pick the voucher slip format and shows the result as a live preview. Choices go to
 * the view model, and refresh() copies its state back into the chips, the cut switch and the
 * preview; it runs after a view model change, new inputs or a resize. The content stays hidden
 * until the view model has a spec. The designer runs as a coroutine, and its result returns
 * through the view model as well.
 */
#include "features/slip/api/pos_slip_choice_desktop.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/slip/widgets/pos_icons.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/slip/view_desktop/customize_pos_slip_dialog.h"
#include "features/slip/viewmodel/pos_designer_rules.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace pos_slip_choice_detail {
namespace {

// The format chips and the designer button, left to right, wrapping onto a new
// line when the panel is too narrow for all of them.
class ChipRow : public QLayout {
public:
    explicit ChipRow(int spacing) { setSpacing(spacing); }
    // QLayout leaves deleting the items to its subclass. takeAt(0) gives null once the list is
    // empty, which ends the loop; the chips themselves belong to their parent widget and are not
    // deleted here.
    ~ChipRow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < items_.size() ? items_[i] : nullptr; }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    // Makes the parent layout ask heightForWidth(); otherwise it would reserve the height of a
    // single line and wrapped chips would lack room.
    bool hasHeightForWidth() const override { return true; }
    // Measuring runs the same code as placing, so the reserved height matches the lines laid out
    // later.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    // The size with everything on one line: widths of 80, 90 and 100 with a spacing of 8 give 286.
    QSize sizeHint() const override {
        int w = 0;
        int h = 0;
        for (const QLayoutItem* item : items_) {
            // A hidden widget counts as empty, so the designer button takes neither width nor a
            // gap while it is hidden.
            if (item->isEmpty()) continue;
            w += (w > 0 ? spacing() : 0) + item->sizeHint().width();
            h = std::max(h, item->sizeHint().height());
        }
        return {w, h};
    }
    // The widest single item sets the minimum width, because the row can shrink until each item
    // stands on its own line.
    QSize minimumSize() const override {
        QSize s;
        for (const QLayoutItem* item : items_) {
            if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
        }
        return s;
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // Lays the items out in rect (or only measures) and gives the height used.
    int place(const QRect& rect, bool apply) const {
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;
            const QSize hint = item->sizeHint();
            // QRect::right() is the last pixel inside, hence the + 1. The first test keeps an item
            // wider than the row from opening an empty line above itself. With a width of 200, a
            // spacing of 8 and items 80, 90 and 100 wide and 30 high, the third would end at 286,
            // so it moves to y 38 and the height used is 68.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += line + spacing();
                line = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + spacing();
            line = std::max(line, hint.height());
        }
        return y + line - rect.y();
    }

    QList<QLayoutItem*> items_;
};

} // namespace
} // namespace pos_slip_choice_detail

using namespace pos_slip_choice_detail;

PosSlipChoiceDesktop::PosSlipChoiceDesktop(PosSlipSettingsPort& port, Inputs inputs, QWidget* parent)
    : QWidget(parent), vm_(new PosSlipChoiceViewModel(port, this)), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("posSlipChoice"));
    // Set as a plain member, so it can be replaced after construction; customize() reads it at the
    // moment of the click.
    openDesigner = [](QWidget* p, PosSlipSpec spec, QString plan, QString profile, QString code, QString shop) {
        return showCustomizePosSlipDialog(p, std::move(spec), std::move(plan), std::move(profile), std::move(code),
                                          std::move(shop), true);
    };
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceS);
    auto* title = new QLabel(l10n.text("posSlipFormat"), content_);
    QFont tf = title->font();
    tf.setPixelSize(12);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, DesktopTheme::secondaryText);
    title->setPalette(tp);
    v->addWidget(title);

    auto* chips = new ChipRow(DesktopTheme::spaceS);
    for (PosSlipFormat f : {PosSlipFormat::classic, PosSlipFormat::compact, PosSlipFormat::custom}) {
        auto* chip = new QToolButton(content_);
        chip->setObjectName(QStringLiteral("posFormat_") + nameOf(f));
        chip->setText(posFormatLabel(l10n, f));
        chip->setCheckable(true);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setMinimumHeight(30);
        const PosSlipFormat format = f;
        // A click on a checkable button flips its check mark by itself. The refresh() sets the
        // marks from the spec again, so clicking the chip already chosen does not leave it
        // unchecked.
        connect(chip, &QToolButton::clicked, this, [this, format] {
            vm_->chooseFormat(format);
            refresh();
        });
        chips_[f] = chip;
        chips->addWidget(chip);
    }
    customizeButton_ =
        new QPushButton(posIcon(pos_icon::tune, DesktopTheme::accent, 18), l10n.text("posCustomizeSlip"), content_);
    customizeButton_->setObjectName(QStringLiteral("customizeSlipButton"));
    customizeButton_->setProperty("outlined", true);
    // A slot can't await, so the coroutine is handed to detach().
    connect(customizeButton_, &QPushButton::clicked, this,
            [this] { detach(customize(), QStringLiteral("PosSlipChoice")); });
    chips->addWidget(customizeButton_);
    v->addLayout(chips);

    cut_ = new QCheckBox(content_);
    cut_->setObjectName(QStringLiteral("posCutEachToggle"));
    // clicked fires for the user's own clicks but not for setChecked(), so refresh() can update
    // the box without writing the value back to the view model.
    connect(cut_, &QCheckBox::clicked, this, [this](bool on) { vm_->setCut(on); });
    v->addWidget(cut_);

    PosSlipPreviewInputs in;
    in.shopName = inputs_.shopName;
    in.planName = inputs_.planName;
    in.sampleCode = inputs_.sampleCode;
    in.planProfile = inputs_.planProfile;
    preview_ = new PosSlipPreview(in, content_);
    preview_->setObjectName(QStringLiteral("cvPosSlipPreview"));
    // The preview has a fixed size, so the layout would not follow a new natural size unless it is
    // set again here.
    connect(preview_, &PosScalableView::naturalSizeChanged, this,
            [this] { preview_->setFixedSize(preview_->naturalSize().toSize()); });
    v->addWidget(preview_, 0, Qt::AlignLeft);

    connect(vm_, &PosSlipChoiceViewModel::changed, this, &PosSlipChoiceDesktop::refresh);
    connect(vm_, &PosSlipChoiceViewModel::saveFailed, this,
            [this](const QString& message) { showAppToast(this, message); });
    // Both view model signals are connected before load(), so none it raises is missed. The
    // refresh() after it covers a spec that is already there; a later one arrives through changed.
    content_->hide();
    vm_->load();
    refresh();
}

void PosSlipChoiceDesktop::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    refresh();
}

void PosSlipChoiceDesktop::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The preview is fitted to this widget's width, so a new width needs a new preview size.
    refresh();
}

void PosSlipChoiceDesktop::refresh() {
    const auto& spec = vm_->spec();
    content_->setVisible(spec.has_value());
    if (!spec) return;
    const AppLocalizations& l10n = AppLocalizations::current();
    const bool custom = spec->format() == PosSlipFormat::custom;
    for (auto& [f, chip] : chips_) {
        const bool on = f == spec->format();
        chip->setChecked(on);
        chip->setIcon(on ? posIcon(pos_icon::check, DesktopTheme::accent, 16) : QIcon());
        chip->setEnabled(inputs_.enabled);
    }
    customizeButton_->setVisible(custom);
    customizeButton_->setEnabled(inputs_.enabled);
    cut_->setEnabled(inputs_.enabled);
    cut_->setChecked(vm_->cutAfterEach());
    QString cutText = l10n.text("posCutAfterEach");
    if (vm_->cutsEachRow()) cutText += QStringLiteral(" ") + l10n.text("posEachRow");
    cut_->setText(cutText);
    // Starts from the preview's present inputs, so fields not set below keep their values.
    PosSlipPreviewInputs in = preview_->inputs();
    in.spec = *spec;
    in.shopName = inputs_.shopName;
    in.planName = inputs_.planName;
    in.sampleCode = inputs_.sampleCode;
    in.planProfile = inputs_.planProfile;
    // While the widget has no width yet, 10000 is passed instead of 0.
    in.width = PosSlipChoiceViewModel::previewWidth(*spec, width() > 0 ? width() : 10000);
    preview_->setInputs(in);
    preview_->setFixedSize(preview_->naturalSize().toSize());
}

QCoro::Task<> PosSlipChoiceDesktop::customize() {
    // Guards the dereference of the spec further down, which is empty until loading has finished.
    if (!vm_->spec()) co_return;
    // The widget can be destroyed while the designer is open; self is then null and the result is
    // dropped.
    QPointer<PosSlipChoiceDesktop> self(this);
    // A copy in the coroutine's frame stays valid even if the widget is destroyed or openDesigner
    // is replaced during the wait.
    DesignerOpener open = openDesigner;
    const auto result =
        co_await open(this, *vm_->spec(), inputs_.planName, inputs_.planProfile, inputs_.sampleCode, inputs_.shopName);
    // An empty result means the designer gave no spec, and the present one stays as it is.
    if (!self || !result) co_return;
    self->vm_->saveDesigned(*result);
}

} // namespace qm
