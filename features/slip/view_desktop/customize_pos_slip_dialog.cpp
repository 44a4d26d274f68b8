#include "features/slip/view_desktop/customize_pos_slip_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/widgets/a11y/button_role.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/slip/widgets/pos_glide_arrow.h"
#include "features/slip/widgets/pos_icons.h"
#include "features/slip/widgets/pos_scale_down.h"
#include "features/slip/widgets/pos_separator_picker.h"
#include "features/slip/widgets/pos_show_as_printed_button.h"
#include "features/slip/widgets/pos_slip_gestures.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/slip/view_desktop/pos_borders_board.h"
#include "features/slip/api/print_utils.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace qm {

namespace customize_pos_slip_detail {
namespace {

using E = PosSlipElement;

const QString kShopKey = QStringLiteral("posShopName");
const QString kDescriptionKey = QStringLiteral("posDescription");
const QString kPrefixKey = QStringLiteral("posSerialPrefix");
const QString kHeightKey = QStringLiteral("posSlipHeightField");
const QString kPerRowKey = QStringLiteral("posPerRowField");

bool shownIn(const PosSlipSpec& s, E e) {
    switch (e) {
    case E::serial: return s.showSerial();
    case E::shopName: return s.showShopName();
    case E::qr: return s.showQr();
    case E::plan: return s.showPlan();
    case E::code: return true;
    case E::description: return s.showDescription();
    case E::date: return s.showDate();
    }
    return false;
}

PosSlipSpec withShown(const PosSlipSpec& s, E e, bool on) {
    return s.copyWith([e, on](PosSlipSpec::Fields& f) {
        switch (e) {
        case E::serial: f.showSerial = on; break;
        case E::shopName: f.showShopName = on; break;
        case E::qr: f.showQr = on; break;
        case E::plan: f.showPlan = on; break;
        case E::code: break;
        case E::description: f.showDescription = on; break;
        case E::date: f.showDate = on; break;
        }
    });
}

QLabel* smallLabel(const QString& text, QWidget* parent, const QColor& colour = DesktopTheme::secondaryText) {
    auto* l = new WrappingLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(12);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

QToolButton* segment(const QString& key, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(key);
    b->setCheckable(true);
    b->setAutoRaise(false);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumHeight(30);
    return b;
}

void setTextIfDifferent(QLineEdit* field, const QString& text) {
    if (!field || field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
    field->setCursorPosition(int(text.size()));
}

const QColor kWarning(0xEF, 0x6C, 0x00);

} // namespace
} // namespace customize_pos_slip_detail

using namespace customize_pos_slip_detail;

struct PosCustomizeSlipDialog::ElementRow {
    PosSlipElement element{};
    QCheckBox* check = nullptr;
    QWidget* sub = nullptr;
    QLabel* sizeLabel = nullptr;
    QSlider* size = nullptr;
    QSlider* gap = nullptr;
    QLabel* gapValue = nullptr;
    QList<PosGlideArrow*> arrows;
    QToolButton* bold = nullptr;
    QToolButton* turn = nullptr;
    QList<std::pair<QCheckBox*, std::function<bool(const PosSlipSpec&)>>> boxes;
};

PosCustomizeSlipDialog::PosCustomizeSlipDialog(PosDesignerArgs args, Clock& clock, QWidget* parent,
                                               PosPictureRenderer renderer)
    : QDialog(parent), args_(std::move(args)), clock_(clock) {
    setObjectName(QStringLiteral("posCustomizeSlipDialog"));
    setModal(true);
    const PosSlipSpec start = args_.spec.copyWith([](PosSlipSpec::Fields& f) { f.font = PosSlipFont::standard; });
    history_ = std::make_unique<PosDesignerHistory>(start, clock_);
    pickSeparator = [](QWidget* p, int width, PosSeparatorStyle current) {
        return showPosSeparatorPicker(p, width, current);
    };
    pickBorders = [](QWidget* p, PosBordersArgs a) { return showPosBordersBoard(p, std::move(a)); };
    problemOf = [](const PosSlipSpec& s) {
        const PosSlipDesign design = s.linesDesign();
        return design.problemFor(PosPapers::printableDots(s.paper()));
    };

    const double startWidth = PosPapers::printableDots(start.paper()) * 65.0 / 93.0;
    preview_ = new PosSlipPreview(previewInputs(start, startWidth), nullptr, std::move(renderer));
    preview_->setClock(clock_);
    preview_->onRendered = [this](const PosSlipSpec& s, const PosRenderedPiece& p) { rendered(s, p); };
    preview_->setProbe(&probe_);
    scaleDown_ = new PosScaleDownToHeight(preview_);
    scaleDown_->onScale = [this](double s) {
        if (closed_ || s == scale_) return;
        scale_ = s;
        refreshPreview();
    };
    gestures_ = new PosSlipGestures(probe_, scaleDown_);
    gestures_->setDesktop(true);
    PosSlipGestureMachine& m = gestures_->machine();
    m.onSelect = [this](std::optional<PosSlipElement> e) { history_->select(e); };
    m.onGestureStart = [this](PosSlipElement e) { history_->gestureStart(e); };
    m.onGestureUpdate = [this](const PosSlipTransform& t) { history_->gestureUpdate(t); };
    m.onGestureEnd = [this] { history_->gestureEnd(); };
    m.onWheel = [this](PosSlipElement e, int notches, bool turn) { history_->wheel(e, notches, turn); };

    history_->onChanged = [this] { refresh(); };
    history_->onSyncFields = [this] { syncFields(); };
    buildUi();
    syncFields();

    if (parent && parent->window()) {
        const QSize w = parent->window()->size();
        resize(std::max(320, w.width() - 48), std::max(320, w.height() - 48));
    } else if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QSize w = s->availableSize();
        resize(std::min(1180, w.width() - 48), std::min(820, w.height() - 48));
    }
    refresh();
}

PosCustomizeSlipDialog::~PosCustomizeSlipDialog() {
    closed_ = true;
    history_->close();
    history_->onChanged = nullptr;
    history_->onSyncFields = nullptr;
    // A held arrow ends its hold when it goes, after the history: it tells nobody.
    for (auto& [e, row] : rows_) {
        for (PosGlideArrow* arrow : row->arrows) {
            arrow->repeat().onMove = nullptr;
            arrow->repeat().onHoldStart = nullptr;
            arrow->repeat().onHoldEnd = nullptr;
        }
    }
    // The preview and the gestures hold the probe: they go before it.
    delete gestures_;
    gestures_ = nullptr;
    preview_ = nullptr;
}

void PosCustomizeSlipDialog::done(int result) {
    closed_ = true;
    history_->close();
    QDialog::done(result);
}

QSize PosCustomizeSlipDialog::windowSize() const { return size() + QSize(48, 48); }

void PosCustomizeSlipDialog::setKeyboardInset(double inset) {
    keyboardInset_ = std::max(0.0, inset);
    applyLayout();
    refreshPreview();
}

PosSlipPreviewInputs PosCustomizeSlipDialog::previewInputs(const PosSlipSpec& s, double width) const {
    return {.spec = s,
            .shopName = args_.shopName,
            .planName = args_.planName,
            .sampleCode = args_.sampleCode,
            .planProfile = args_.planProfile,
            .width = width};
}

bool PosCustomizeSlipDialog::pictureMode() const { return spec().printsAsPictureFor(args_.planName, args_.shopName); }

std::optional<PosDesignProblem> PosCustomizeSlipDialog::problem() const { return problemOf(spec()); }

std::optional<int> PosCustomizeSlipDialog::contentMm() const {
    return posContentMm(renderedSpec_, contentDots_, spec(), std::optional<QString>(args_.planProfile));
}

void PosCustomizeSlipDialog::buildUi() {
    const AppLocalizations& l10n = AppLocalizations::current();
    setWindowTitle(l10n.text("posCustomizeSlip"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl,
                              DesktopTheme::spaceXl);
    outer->setSpacing(DesktopTheme::spaceM);
    title_ = new QLabel(l10n.text("posCustomizeSlip"), this);
    QFont tf = title_->font();
    tf.setPixelSize(20);
    tf.setWeight(QFont::DemiBold);
    title_->setFont(tf);
    outer->addWidget(title_);

    body_ = new QBoxLayout(QBoxLayout::LeftToRight);
    body_->setSpacing(DesktopTheme::spaceL);
    outer->addLayout(body_, 1);

    pinned_ = new QWidget(this);
    pinned_->setObjectName(QStringLiteral("posPinnedPreview"));
    pinnedLayout_ = new QVBoxLayout(pinned_);
    pinnedLayout_->setContentsMargins(DesktopTheme::noMargins);
    pinnedLayout_->setSpacing(DesktopTheme::spaceNone);
    pinnedLayout_->addWidget(gestures_, 0, Qt::AlignHCenter | Qt::AlignTop);
    zoomNote_ = smallLabel(QString(), pinned_);
    zoomNote_->setObjectName(QStringLiteral("posPreviewZoomed"));
    zoomNote_->setFixedHeight(20);
    zoomNote_->setAlignment(Qt::AlignCenter);
    pinnedLayout_->addWidget(zoomNote_);
    eyeRow_ = buildEyeRow();
    pinnedLayout_->addWidget(eyeRow_);
    pinnedLayout_->addStretch(1);
    body_->addWidget(pinned_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("posCustomizeControls"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* controls = new QWidget(scroll_);
    auto* list = new QVBoxLayout(controls);
    list->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceNone, DesktopTheme::spaceS,
                             DesktopTheme::spaceNone);
    list->setSpacing(DesktopTheme::spaceXsPlus);
    topList_ = new QVBoxLayout();
    topList_->setSpacing(DesktopTheme::spaceXs);
    list->addLayout(topList_);

    printsAsPicture_ = smallLabel(l10n.text("posPrintsAsPicture"), controls);
    printsAsPicture_->setObjectName(QStringLiteral("posPrintsAsPicture"));
    topList_->addWidget(printsAsPicture_);
    problemLine_ = warningLine(QStringLiteral("posDesignProblem"), &problemText_);
    topList_->addWidget(problemLine_);
    wrapLine_ = warningLine(QStringLiteral("posWrapWarning"), &wrapText_);
    topList_->addWidget(wrapLine_);
    list->addSpacing(8);

    for (PosSlipElement e : posDesignerRowOrder()) list->addWidget(buildElementRow(e));
    auto* divider = new QFrame(controls);
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("divider", true);
    list->addWidget(divider);

    separatorButton_ = new QPushButton(controls);
    separatorButton_->setObjectName(QStringLiteral("posSeparatorButton"));
    separatorButton_->setProperty("outlined", true);
    // Enter in a field commits the field; no button of the controls takes it.
    separatorButton_->setAutoDefault(false);
    connect(separatorButton_, &QPushButton::clicked, this,
            [this] { detach(runSeparatorPicker(), QStringLiteral("PosCustomizeSlip")); });
    list->addWidget(separatorButton_, 0, Qt::AlignLeft);

    list->addWidget(buildHeightRow());

    bordersButton_ = new QPushButton(controls);
    bordersButton_->setObjectName(QStringLiteral("posBordersButton"));
    bordersButton_->setProperty("outlined", true);
    bordersButton_->setAutoDefault(false);
    bordersButton_->setIcon(posIcon(pos_icon::borderOuter, DesktopTheme::accent, 18));
    connect(bordersButton_, &QPushButton::clicked, this,
            [this] { detach(runBordersBoard(), QStringLiteral("PosCustomizeSlip")); });
    list->addWidget(bordersButton_, 0, Qt::AlignLeft);

    resetPlacement_ =
        new QPushButton(posIcon(pos_icon::reset, DesktopTheme::accent, 18), l10n.text("posResetPlacement"), controls);
    resetPlacement_->setObjectName(QStringLiteral("posResetPlacement"));
    resetPlacement_->setProperty("outlined", true);
    resetPlacement_->setAutoDefault(false);
    connect(resetPlacement_, &QPushButton::clicked, this, [this] { history_->set(spec().placementReset()); });
    list->addWidget(resetPlacement_, 0, Qt::AlignLeft);

    auto* paperRow = new QWidget(controls);
    paperRow->setObjectName(QStringLiteral("posPaper"));
    auto* paperLayout = new QHBoxLayout(paperRow);
    paperLayout->setContentsMargins(DesktopTheme::noMargins);
    paperLayout->addWidget(new QLabel(l10n.text("posPaper"), paperRow));
    paper58_ = segment(QStringLiteral("posPaper_mm58"), paperRow);
    paper58_->setText(l10n.text("posPaper58"));
    paper80_ = segment(QStringLiteral("posPaper_mm80"), paperRow);
    paper80_->setText(l10n.text("posPaper80"));
    paperLayout->addWidget(paper58_);
    paperLayout->addWidget(paper80_);
    paperLayout->addStretch(1);
    connect(paper58_, &QToolButton::clicked, this, [this] {
        history_->set(spec().copyWith([](PosSlipSpec::Fields& f) { f.paper = PosPaper::mm58; }));
        refresh();
    });
    connect(paper80_, &QToolButton::clicked, this, [this] {
        history_->set(spec().copyWith([](PosSlipSpec::Fields& f) { f.paper = PosPaper::mm80; }));
        refresh();
    });
    list->addWidget(paperRow);

    list->addWidget(buildPerRowRow());

    olderPrinter_ = new QCheckBox(l10n.text("posOlderPrinter"), controls);
    olderPrinter_->setObjectName(QStringLiteral("posOlderPrinter"));
    connect(olderPrinter_, &QCheckBox::clicked, this, [this](bool on) {
        history_->set(spec().copyWith([on](PosSlipSpec::Fields& f) { f.olderPrinterMode = on; }));
    });
    list->addWidget(olderPrinter_);
    list->addStretch(1);
    scroll_->setWidget(controls);
    body_->addWidget(scroll_, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(l10n.text("posCancel"), this);
    cancel_->setObjectName(QStringLiteral("posCustomizeCancel"));
    cancel_->setProperty("flat", true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    done_ = new QPushButton(l10n.text("posDone"), this);
    done_->setObjectName(QStringLiteral("posCustomizeDone"));
    done_->setDefault(false);
    done_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(cancel_);
    actions->addWidget(done_);
    outer->addLayout(actions);

    undoKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    undoKey_->setContext(Qt::WindowShortcut);
    connect(undoKey_, &QShortcut::activated, this, [this] { undoShortcut(false); });
    for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}) {
        auto* s = new QShortcut(k, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this] { undoShortcut(true); });
        redoKeys_.append(s);
    }
    setFocusPolicy(Qt::StrongFocus);
}

QWidget* PosCustomizeSlipDialog::buildEyeRow() {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("posEyeRow"));
    row->setFixedHeight(int(PosDesignerLayout::kEyeRow));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(DesktopTheme::noMargins);
    h->setSpacing(DesktopTheme::spaceXs);
    h->addStretch(1);
    eyeButton_ = new PosShowAsPrintedButton(row);
    eyeButton_->setObjectName(QStringLiteral("posEyeButton"));
    eyeButton_->onToggled = [this](bool on) {
        asPrinted_ = on;
        eyeButton_->setAsPrinted(on);
        refresh();
    };
    h->addWidget(eyeButton_);
    undoButton_ = new QToolButton(row);
    undoButton_->setObjectName(QStringLiteral("posUndoButton"));
    undoButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    undoButton_->setAutoRaise(true);
    undoButton_->setIcon(posIcon(pos_icon::undo, DesktopTheme::accent, 18));
    undoButton_->setText(l10n.text("posUndo"));
    undoButton_->setToolTip(l10n.text("posUndo"));
    connect(undoButton_, &QToolButton::clicked, this, [this] { history_->undoOnce(); });
    h->addWidget(undoButton_);
    h->addStretch(1);
    return row;
}

QWidget* PosCustomizeSlipDialog::warningLine(const QString& key, QLabel** text) {
    auto* line = new QWidget(this);
    line->setObjectName(key);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(DesktopTheme::noMargins);
    h->setSpacing(DesktopTheme::spaceXsPlus);
    auto* icon = new QLabel(line);
    icon->setObjectName(key + QStringLiteral("Icon"));
    h->addWidget(icon, 0, Qt::AlignTop);
    *text = smallLabel(QString(), line);
    (*text)->setObjectName(key + QStringLiteral("Text"));
    h->addWidget(*text, 1);
    return line;
}

QLineEdit* PosCustomizeSlipDialog::textField(QVBoxLayout* into, const QString& key, const QString& label,
                                             const QString& hint, int maxLength) {
    into->addWidget(smallLabel(label, into->parentWidget()));
    auto* field = new QLineEdit(into->parentWidget());
    field->setObjectName(key);
    field->setMaxLength(maxLength);
    field->setPlaceholderText(hint);
    field->installEventFilter(this);
    into->addWidget(field);
    return field;
}

QCheckBox* PosCustomizeSlipDialog::detailBox(QVBoxLayout* into, const QString& key, const QString& text,
                                             std::function<PosSlipSpec(const PosSlipSpec&, bool)> apply) {
    auto* box = new QCheckBox(text, into->parentWidget());
    box->setObjectName(key);
    QFont f = box->font();
    f.setPixelSize(12);
    box->setFont(f);
    connect(box, &QCheckBox::clicked, this, [this, apply](bool on) { history_->set(apply(spec(), on)); });
    into->addWidget(box);
    return box;
}

QWidget* PosCustomizeSlipDialog::buildElementRow(PosSlipElement e) {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto row = std::make_unique<ElementRow>();
    row->element = e;
    const QString part = posKeyPart(e);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("posRow") + part);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceXxs);
    row->check = new QCheckBox(posElementTitle(l10n, e), box);
    row->check->setObjectName(QStringLiteral("posCheck") + part);
    QFont cf = row->check->font();
    cf.setWeight(QFont::DemiBold);
    row->check->setFont(cf);
    if (e == PosSlipElement::code) {
        row->check->setChecked(true);
        row->check->setEnabled(false);
    } else {
        connect(row->check, &QCheckBox::clicked, this, [this, e](bool on) { history_->set(withShown(spec(), e, on)); });
    }
    v->addWidget(row->check);

    row->sub = new QWidget(box);
    auto* sub = new QVBoxLayout(row->sub);
    sub->setContentsMargins(DesktopTheme::spaceXlPlus, DesktopTheme::spaceNone, DesktopTheme::spaceNone,
                            DesktopTheme::spaceXsPlus);
    sub->setSpacing(DesktopTheme::spaceXxs);

    auto* sizeLine = new QHBoxLayout();
    const QString sizeText = e == PosSlipElement::qr     ? l10n.text("posQrSize")
                             : e == PosSlipElement::code ? l10n.text("posCodeSize")
                                                         : l10n.text("posTextSize");
    row->sizeLabel = smallLabel(sizeText, row->sub);
    row->sizeLabel->setMinimumWidth(110);
    sizeLine->addWidget(row->sizeLabel);
    row->size = new QSlider(Qt::Horizontal, row->sub);
    row->size->setObjectName(QStringLiteral("posSize") + part);
    row->size->setRange(posMinSizeDots(e), posMaxSizeDots(e));
    connect(row->size, &QSlider::sliderPressed, this, [this] { history_->begin(); });
    connect(row->size, &QSlider::sliderMoved, this,
            [this, e](int v) { history_->set(spec().withSizeDots(e, v), false); });
    connect(row->size, &QSlider::sliderReleased, this, [this] { history_->end(); });
    connect(row->size, &QSlider::valueChanged, this, [this, e, s = row->size](int v) {
        if (!refreshing_ && !s->isSliderDown()) history_->set(spec().withSizeDots(e, v));
    });
    sizeLine->addWidget(row->size, 1);
    sub->addLayout(sizeLine);

    auto* gapLine = new QHBoxLayout();
    auto* gapLabel = smallLabel(l10n.text("posGapAfter"), row->sub);
    gapLabel->setMinimumWidth(110);
    gapLine->addWidget(gapLabel);
    row->gap = new QSlider(Qt::Horizontal, row->sub);
    row->gap->setObjectName(QStringLiteral("posGap") + part);
    row->gap->setRange(0, 3);
    row->gap->setPageStep(1);
    row->gap->setTickPosition(QSlider::TicksBelow);
    connect(row->gap, &QSlider::sliderPressed, this, [this] { history_->begin(); });
    connect(row->gap, &QSlider::sliderMoved, this, [this, e](int v) { history_->set(spec().withGap(e, v), false); });
    connect(row->gap, &QSlider::sliderReleased, this, [this] { history_->end(); });
    connect(row->gap, &QSlider::valueChanged, this, [this, e, s = row->gap](int v) {
        if (!refreshing_ && !s->isSliderDown()) history_->set(spec().withGap(e, v));
    });
    gapLine->addWidget(row->gap, 1);
    row->gapValue = smallLabel(QString(), row->sub, DesktopTheme::text);
    row->gapValue->setMinimumWidth(16);
    gapLine->addWidget(row->gapValue);
    sub->addLayout(gapLine);

    auto* place = new QHBoxLayout();
    place->setSpacing(DesktopTheme::spaceXxs);
    struct Arrow {
        const char* key;
        char16_t glyph;
        const char* tip;
        int dx;
        int dy;
    };
    const Arrow arrows[] = {{"posUp", pos_icon::arrowUp, "posMoveUp", 0, -1},
                            {"posDown", pos_icon::arrowDown, "posMoveDown", 0, 1},
                            {"posLeft", pos_icon::arrowLeft, "posMoveLeft", -1, 0},
                            {"posRight", pos_icon::arrowRight, "posMoveRight", 1, 0}};
    for (const Arrow& a : arrows) {
        auto* arrow = new PosGlideArrow(clock_, a.glyph, l10n.text(a.tip), row->sub);
        arrow->setObjectName(QString::fromLatin1(a.key) + part);
        const int dx = a.dx;
        const int dy = a.dy;
        arrow->repeat().onMove = [this, e, dx, dy](int step, bool held) {
            history_->set(spec().nudged(e, dx * step, dy * step), !held);
        };
        arrow->repeat().onHoldStart = [this] { history_->begin(); };
        arrow->repeat().onHoldEnd = [this] { history_->end(); };
        row->arrows.append(arrow);
        place->addWidget(arrow);
    }
    if (e != PosSlipElement::qr) {
        place->addSpacing(8);
        // Announced as a toggle button labelled "Bold".
        row->bold = new ToggleToolButton(row->sub);
        row->bold->setObjectName(QStringLiteral("posBold") + part);
        row->bold->setText(QStringLiteral("B"));
        row->bold->setCheckable(true);
        row->bold->setToolTip(l10n.text("posBold"));
        row->bold->setAccessibleName(l10n.text("posBold"));
        row->bold->setFixedSize(30, 30);
        connect(row->bold, &QToolButton::clicked, this,
                [this, e] { history_->set(spec().withBold(e, !spec().boldFor(e))); });
        place->addWidget(row->bold);
        row->turn = new QToolButton(row->sub);
        row->turn->setObjectName(QStringLiteral("posTurn") + part);
        row->turn->setFixedSize(30, 30);
        connect(row->turn, &QToolButton::clicked, this, [this, e] { history_->set(spec().turnedOnce(e)); });
        place->addWidget(row->turn);
    }
    place->addStretch(1);
    sub->addLayout(place);

    switch (e) {
    case PosSlipElement::serial:
        prefixField_ = textField(sub, kPrefixKey, l10n.text("posPrefix"), QString(), 6);
        connect(prefixField_, &QLineEdit::textChanged, this, [this](const QString& text) {
            history_->typed(kPrefixKey, spec().copyWith([&](PosSlipSpec::Fields& f) { f.serialPrefix = text; }));
            if (spec().serialPrefix() != text) setTextIfDifferent(prefixField_, spec().serialPrefix());
        });
        row->boxes.append({detailBox(sub, QStringLiteral("posOptSerialPad"), l10n.text("posPadWithZeros"),
                                     [](const PosSlipSpec& s, bool on) {
                                         return s.copyWith([on](PosSlipSpec::Fields& f) { f.serialPadded = on; });
                                     }),
                           [](const PosSlipSpec& s) { return s.serialPadded(); }});
        row->boxes.append({detailBox(sub, QStringLiteral("posOptSerialTotal"), l10n.text("posShowTotal"),
                                     [](const PosSlipSpec& s, bool on) {
                                         return s.copyWith([on](PosSlipSpec::Fields& f) { f.serialOfTotal = on; });
                                     }),
                           [](const PosSlipSpec& s) { return s.serialOfTotal(); }});
        break;
    case PosSlipElement::shopName:
        shopField_ = textField(sub, kShopKey, l10n.text("posShopNameOnVoucher"), args_.shopName, 40);
        connect(shopField_, &QLineEdit::textChanged, this, [this](const QString& text) {
            history_->typed(kShopKey, spec().copyWith([&](PosSlipSpec::Fields& f) { f.shopNameOverride = text; }));
        });
        break;
    case PosSlipElement::plan:
        row->boxes.append({detailBox(sub, QStringLiteral("posOptPlanPrefix"), l10n.text("posPlanPrefix"),
                                     [](const PosSlipSpec& s, bool on) {
                                         return s.copyWith([on](PosSlipSpec::Fields& f) { f.showPlanPrefix = on; });
                                     }),
                           [](const PosSlipSpec& s) { return s.showPlanPrefix(); }});
        break;
    case PosSlipElement::description:
        descriptionField_ =
            textField(sub, kDescriptionKey, l10n.text("posDescription"), l10n.text("posDescriptionHint"), 40);
        connect(descriptionField_, &QLineEdit::textChanged, this, [this](const QString& text) {
            history_->typed(kDescriptionKey, spec().copyWith([&](PosSlipSpec::Fields& f) { f.description = text; }));
        });
        break;
    default: break;
    }
    v->addWidget(row->sub);
    rows_[e] = std::move(row);
    return box;
}

QWidget* PosCustomizeSlipDialog::buildHeightRow() {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("posSlipHeight"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceXs);
    auto* first = new QHBoxLayout();
    first->addWidget(new QLabel(l10n.text("posSlipHeight"), box));
    auto* modes = new QWidget(box);
    modes->setObjectName(QStringLiteral("posSlipHeightMode"));
    auto* mh = new QHBoxLayout(modes);
    mh->setContentsMargins(DesktopTheme::noMargins);
    mh->setSpacing(DesktopTheme::spaceNone);
    heightAuto_ = segment(QStringLiteral("posSlipHeightMode_auto"), modes);
    heightAuto_->setText(l10n.text("posAuto"));
    heightFixed_ = segment(QStringLiteral("posSlipHeightMode_fixed"), modes);
    mh->addWidget(heightAuto_);
    mh->addWidget(heightFixed_);
    first->addWidget(modes);
    first->addStretch(1);
    v->addLayout(first);
    connect(heightAuto_, &QToolButton::clicked, this, [this] {
        history_->set(spec().copyWith([](PosSlipSpec::Fields& f) { f.heightMm = 0; }));
        refresh();
    });
    connect(heightFixed_, &QToolButton::clicked, this, [this] {
        // The fixed segment pressed again while it is chosen changes nothing.
        if (spec().heightMm() > 0) {
            refresh();
            return;
        }
        int value = 40;
        bool ok = false;
        const int typed = heightField_->text().trimmed().toInt(&ok);
        if (const auto content = contentMm())
            value = *content;
        else if (ok)
            value = typed;
        setHeight(value);
        refresh();
    });

    heightFixedLine_ = new QWidget(box);
    auto* second = new QHBoxLayout(heightFixedLine_);
    second->setContentsMargins(DesktopTheme::noMargins);
    heightSlider_ = new QSlider(Qt::Horizontal, heightFixedLine_);
    heightSlider_->setObjectName(QStringLiteral("posSlipHeightSlider"));
    heightSlider_->setRange(10, 150);
    connect(heightSlider_, &QSlider::sliderPressed, this, [this] { history_->begin(); });
    connect(heightSlider_, &QSlider::sliderMoved, this, [this](int v) { setHeight(v, false); });
    connect(heightSlider_, &QSlider::sliderReleased, this, [this] { history_->end(); });
    connect(heightSlider_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_ && !heightSlider_->isSliderDown()) setHeight(v);
    });
    second->addWidget(heightSlider_, 1);
    heightField_ = new QLineEdit(heightFixedLine_);
    heightField_->setObjectName(kHeightKey);
    heightField_->setMaxLength(3);
    heightField_->setAlignment(Qt::AlignCenter);
    heightField_->setFixedWidth(56);
    heightField_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), heightField_));
    heightField_->setInputMethodHints(Qt::ImhDigitsOnly);
    heightField_->installEventFilter(this);
    connect(heightField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool ok = false;
        const int n = text.trimmed().toInt(&ok);
        if (ok && n >= 10 && n <= 150)
            history_->typed(kHeightKey, spec().copyWith([n](PosSlipSpec::Fields& f) { f.heightMm = n; }));
    });
    connect(heightField_, &QLineEdit::returnPressed, this, [this] { commitHeightField(); });
    second->addWidget(heightField_);
    second->addWidget(new QLabel(l10n.text("posMm"), heightFixedLine_));
    v->addWidget(heightFixedLine_);
    heightContent_ = smallLabel(QString(), box);
    heightContent_->setObjectName(QStringLiteral("posSlipHeightContent"));
    v->addWidget(heightContent_);
    heightWarning_ = warningLine(QStringLiteral("posSlipHeightWarning"), &heightWarningText_);
    v->addWidget(heightWarning_);
    {
        const QSignalBlocker block(heightField_);
        heightField_->setText(QString::number(spec().heightMm() > 0 ? spec().heightMm() : 40));
    }
    return box;
}

QWidget* PosCustomizeSlipDialog::buildPerRowRow() {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("posPerRow"));
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(DesktopTheme::noMargins);
    h->addWidget(new QLabel(l10n.text("posVouchersPerRow"), box));
    h->addStretch(1);
    perRowLess_ = new QToolButton(box);
    perRowLess_->setObjectName(QStringLiteral("posPerRowLess"));
    perRowLess_->setIcon(posIcon(pos_icon::remove, DesktopTheme::text, 18));
    perRowLess_->setToolTip(l10n.text("posFewerPerRow"));
    h->addWidget(perRowLess_);
    perRowField_ = new QLineEdit(box);
    perRowField_->setObjectName(kPerRowKey);
    perRowField_->setFixedWidth(40);
    perRowField_->setAlignment(Qt::AlignCenter);
    perRowField_->setInputMethodHints(Qt::ImhDigitsOnly);
    perRowField_->installEventFilter(this);
    {
        const QSignalBlocker block(perRowField_);
        perRowField_->setText(QString::number(spec().perRow()));
    }
    connect(perRowField_, &QLineEdit::textEdited, this, &PosCustomizeSlipDialog::perRowEdited);
    h->addWidget(perRowField_);
    perRowMore_ = new QToolButton(box);
    perRowMore_->setObjectName(QStringLiteral("posPerRowMore"));
    perRowMore_->setIcon(posIcon(pos_icon::add, DesktopTheme::text, 18));
    perRowMore_->setToolTip(l10n.text("posMorePerRow"));
    h->addWidget(perRowMore_);
    const auto step = [this](int delta) {
        const int n = std::clamp(spec().perRow() + delta, 1, 8);
        setTextIfDifferent(perRowField_, QString::number(n));
        history_->set(spec().copyWith([n](PosSlipSpec::Fields& f) { f.perRow = n; }));
    };
    connect(perRowLess_, &QToolButton::clicked, this, [step] { step(-1); });
    connect(perRowMore_, &QToolButton::clicked, this, [step] { step(1); });
    return box;
}

void PosCustomizeSlipDialog::perRowEdited(const QString& text) {
    const std::optional<int> caret = perRowField_->hasFocus() || perRowField_->cursorPosition() >= 0
                                         ? std::optional<int>(perRowField_->cursorPosition())
                                         : std::nullopt;
    const PosDigitEdit edit = posLastDigitTyped(text, caret);
    if (edit.text != text) {
        const QSignalBlocker block(perRowField_);
        perRowField_->setText(edit.text);
        perRowField_->setCursorPosition(edit.caret);
    }
    if (edit.text.isEmpty()) return;
    const int n = std::clamp(edit.text.toInt(), 1, 8);
    history_->typed(kPerRowKey, spec().copyWith([n](PosSlipSpec::Fields& f) { f.perRow = n; }));
}

void PosCustomizeSlipDialog::setHeight(int mm, bool record) {
    const int value = posClampHeightMm(mm);
    if (value > 0) setTextIfDifferent(heightField_, QString::number(value));
    history_->set(spec().copyWith([value](PosSlipSpec::Fields& f) { f.heightMm = value; }), record);
}

void PosCustomizeSlipDialog::commitHeightField() {
    if (closed_ || spec().heightMm() <= 0) return;
    bool ok = false;
    const int typed = heightField_->text().trimmed().toInt(&ok);
    const int value = posClampHeightMm(ok ? typed : spec().heightMm());
    if (value > 0) setTextIfDifferent(heightField_, QString::number(value));
    const PosSlipSpec next = spec().copyWith([value](PosSlipSpec::Fields& f) { f.heightMm = value; });
    if (history_->typing() == kHeightKey)
        history_->typed(kHeightKey, next);
    else
        history_->set(next);
}

bool PosCustomizeSlipDialog::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusOut && !closed_) {
        if (watched == heightField_) {
            commitHeightField();
            history_->fieldLeft(kHeightKey);
        } else if (watched == perRowField_) {
            setTextIfDifferent(perRowField_, QString::number(spec().perRow()));
            history_->fieldLeft(kPerRowKey);
        } else if (watched == shopField_) {
            history_->fieldLeft(kShopKey);
        } else if (watched == descriptionField_) {
            history_->fieldLeft(kDescriptionKey);
        } else if (watched == prefixField_) {
            history_->fieldLeft(kPrefixKey);
        }
    } else if (e->type() == QEvent::FocusIn && watched == perRowField_) {
        QPointer<QLineEdit> field(perRowField_);
        QMetaObject::invokeMethod(
            this,
            [field] {
                if (field) field->selectAll();
            },
            Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, e);
}

bool PosCustomizeSlipDialog::focusInTextField() const {
    const QWidget* f = QApplication::focusWidget();
    for (const QWidget* w = f; w; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(w)) return true;
    }
    return false;
}

void PosCustomizeSlipDialog::undoShortcut(bool redo) {
    if (closed_ || focusInTextField()) return;
    if (redo)
        history_->redoOnce();
    else
        history_->undoOnce();
}

void PosCustomizeSlipDialog::syncFields() {
    setTextIfDifferent(shopField_, spec().shopNameOverride());
    setTextIfDifferent(descriptionField_, spec().description());
    setTextIfDifferent(prefixField_, spec().serialPrefix());
    if (spec().heightMm() > 0) setTextIfDifferent(heightField_, QString::number(spec().heightMm()));
    setTextIfDifferent(perRowField_, QString::number(spec().perRow()));
}

void PosCustomizeSlipDialog::rendered(const PosSlipSpec& s, const PosRenderedPiece& piece) {
    if (closed_) return;
    renderedSpec_ = s;
    contentDots_ = piece.naturalHeight;
    renderedDots_ = piece.bitmap.height;
    refresh();
}

void PosCustomizeSlipDialog::refresh() {
    if (closed_ || refreshing_) return;
    refreshing_ = true;
    refreshRows();
    refreshFrameControls();
    refreshNotes();
    refreshing_ = false;
    refreshPreview();
}

void PosCustomizeSlipDialog::refreshRows() {
    const AppLocalizations& l10n = AppLocalizations::current();
    const PosSlipSpec& s = spec();
    for (auto& [e, row] : rows_) {
        const bool shown = shownIn(s, e);
        if (e != PosSlipElement::code) {
            const QSignalBlocker block(row->check);
            row->check->setChecked(shown);
        }
        row->sub->setVisible(shown);
        if (!row->size->isSliderDown()) {
            const QSignalBlocker block(row->size);
            row->size->setValue(std::clamp(s.sizeDotsOf(e), posMinSizeDots(e), posMaxSizeDots(e)));
        }
        if (!row->gap->isSliderDown()) {
            const QSignalBlocker block(row->gap);
            row->gap->setValue(s.gapOf(e));
        }
        row->gapValue->setText(QString::number(s.gapOf(e)));
        if (row->bold) {
            const bool bold = s.boldFor(e);
            row->bold->setChecked(bold);
            QFont f = row->bold->font();
            f.setWeight(bold ? QFont::Black : QFont::Light);
            row->bold->setFont(f);
            QPalette pal = row->bold->palette();
            pal.setColor(QPalette::ButtonText, bold ? DesktopTheme::accent : DesktopTheme::secondaryText);
            row->bold->setPalette(pal);
        }
        if (row->turn) {
            const int angle = s.angleOf(e);
            const bool turned = angle != 0;
            row->turn->setIcon(posIcon(pos_icon::rotateLeft,
                                       turned ? DesktopTheme::accent : DesktopTheme::secondaryText, turned ? 22 : 18));
            row->turn->setIconSize(turned ? QSize(22, 22) : QSize(18, 18));
            const QString tip = l10n.format("posTurnTip", {posAngleLabel(l10n, angle)});
            row->turn->setToolTip(tip);
            row->turn->setAccessibleName(tip);
        }
        for (auto& [box, value] : row->boxes) {
            const QSignalBlocker block(box);
            box->setChecked(value(s));
        }
    }
    resetPlacement_->setEnabled(s.hasPlacement());
}

void PosCustomizeSlipDialog::refreshFrameControls() {
    const AppLocalizations& l10n = AppLocalizations::current();
    const PosSlipSpec& s = spec();
    separatorButton_->setText(l10n.format("posSeparatorButton", {posSeparatorLabel(l10n, s.separator())}));
    bordersButton_->setText(posBordersLabel(l10n, s.borderSideCount()));
    paper58_->setChecked(s.paper() == PosPaper::mm58);
    paper80_->setChecked(s.paper() == PosPaper::mm80);
    olderPrinter_->setVisible(pictureMode());
    {
        const QSignalBlocker block(olderPrinter_);
        olderPrinter_->setChecked(s.olderPrinterMode());
    }
    const bool fixed = s.heightMm() > 0;
    heightAuto_->setChecked(!fixed);
    heightFixed_->setChecked(fixed);
    heightFixed_->setText(l10n.format("posHeightMm", {QString::number(fixed ? s.heightMm() : 40)}));
    heightFixedLine_->setVisible(fixed);
    if (fixed && !heightSlider_->isSliderDown()) {
        const QSignalBlocker block(heightSlider_);
        heightSlider_->setValue(s.heightMm());
    }
    const auto content = contentMm();
    heightContent_->setVisible(content.has_value());
    if (content) heightContent_->setText(l10n.format("posContentMm", {QString::number(*content)}));
    const bool taller = fixed && content && s.heightMm() < *content;
    heightWarning_->setVisible(taller);
    if (taller) {
        heightWarningText_->setText(
            l10n.format("posTallerThan", {QString::number(s.heightMm()), QString::number(*content)}));
        QPalette p = heightWarningText_->palette();
        p.setColor(QPalette::WindowText, kWarning);
        heightWarningText_->setPalette(p);
        heightWarning_->findChild<QLabel*>(QStringLiteral("posSlipHeightWarningIcon"))
            ->setPixmap(posIcon(pos_icon::warning, kWarning, 16).pixmap(16, 16));
    }
    perRowLess_->setEnabled(s.perRow() >= 2);
    perRowMore_->setEnabled(s.perRow() <= 7);
    undoButton_->setEnabled(history_->canUndo());
    undoKey_->setEnabled(history_->canUndo());
    for (QShortcut* k : redoKeys_) k->setEnabled(history_->canRedo());
    const bool blocked = pictureMode() && problem().has_value();
    done_->setEnabled(!blocked);
}

void PosCustomizeSlipDialog::refreshNotes() {
    const AppLocalizations& l10n = AppLocalizations::current();
    const PosSlipSpec& s = spec();
    const bool picture = pictureMode();
    printsAsPicture_->setVisible(picture);
    const auto p = picture ? problem() : std::nullopt;
    problemLine_->setVisible(p.has_value());
    if (p) {
        problemText_->setText(posDesignProblemText(l10n, *p));
        QPalette pal = problemText_->palette();
        pal.setColor(QPalette::WindowText, DesktopTheme::error);
        problemText_->setPalette(pal);
        problemLine_->findChild<QLabel*>(QStringLiteral("posDesignProblemIcon"))
            ->setPixmap(posIcon(pos_icon::warning, DesktopTheme::error, 16).pixmap(16, 16));
    }
    QList<PosSlipElement> wrapping;
    if (!picture) {
        const auto texts = posDesignerTexts(s, args_.sampleCode, PrintUtils::formatSlipDate(clock_.now()),
                                            args_.planName, args_.shopName);
        wrapping = posWrappingLines(s, texts);
    }
    wrapLine_->setVisible(!wrapping.isEmpty());
    if (!wrapping.isEmpty()) {
        wrapText_->setText(posWrapWarning(l10n, wrapping));
        QPalette pal = wrapText_->palette();
        pal.setColor(QPalette::WindowText, kWarning);
        wrapText_->setPalette(pal);
        wrapLine_->findChild<QLabel*>(QStringLiteral("posWrapWarningIcon"))
            ->setPixmap(posIcon(pos_icon::warning, kWarning, 16).pixmap(16, 16));
    }
}

void PosCustomizeSlipDialog::applyLayout() {
    const QSize window = windowSize();
    layout_ =
        posDesignerLayout(window.width(), window.height(), keyboardInset_, PosPapers::printableDots(spec().paper()));
    title_->setVisible(keyboardInset_ <= 0);
    if (layout_.sideBySide) {
        body_->setDirection(QBoxLayout::LeftToRight);
        pinned_->setFixedWidth(int(std::ceil(PosDesignerLayout::kPreviewColumn)));
        pinned_->setMinimumHeight(0);
        pinned_->setMaximumHeight(QWIDGETSIZE_MAX);
        gestures_->setVisible(true);
        if (pinnedLayout_->indexOf(eyeRow_) < 0) {
            topList_->removeWidget(eyeRow_);
            pinnedLayout_->insertWidget(2, eyeRow_);
        }
    } else {
        body_->setDirection(QBoxLayout::TopToBottom);
        pinned_->setMinimumWidth(0);
        pinned_->setMaximumWidth(QWIDGETSIZE_MAX);
        pinned_->setFixedHeight(int(std::floor(layout_.pinnedHeight)));
        gestures_->setVisible(layout_.previewShown);
        if (layout_.eyePinned) {
            if (pinnedLayout_->indexOf(eyeRow_) < 0) {
                topList_->removeWidget(eyeRow_);
                pinnedLayout_->insertWidget(2, eyeRow_);
            }
        } else if (topList_->indexOf(eyeRow_) < 0) {
            pinnedLayout_->removeWidget(eyeRow_);
            topList_->insertWidget(0, eyeRow_);
        }
    }
}

void PosCustomizeSlipDialog::refreshPreview() {
    if (closed_) return;
    const PosSlipSpec& s = spec();
    const int paperDots = PosPapers::printableDots(s.paper());
    const double previewWidth = layout_.sideBySide ? paperDots * 65.0 / 93.0 : layout_.previewWidth;
    double height = 0;
    if (layout_.sideBySide) {
        height = layout_.bodyHeight - PosDesignerLayout::kEyeRow - 8;
    } else {
        height = layout_.pinnedHeight - (layout_.eyePinned ? PosDesignerLayout::kEyeRow : 0);
    }
    height = std::max(0.0, height);
    const bool picture = pictureMode();
    const PosFittedPreview fit = posFittedPreview(previewWidth, height, picture, renderedDots_, paperDots, scale_);

    PosSlipPreviewInputs in = previewInputs(s, fit.width);
    in.asPrinted = asPrinted_;
    in.liveElement = history_->gestureElement();
    preview_->setInputs(in);
    scaleDown_->setMaxHeight(fit.scaleLimit);

    const auto selected = history_->selected();
    gestures_->setSelected(selected && s.prints(*selected) ? selected : std::nullopt);
    gestures_->setLabel(history_->gestureLabel());
    gestures_->setGesturesEnabled(!asPrinted_);
    zoomNote_->setVisible(fit.zoomPercent.has_value());
    if (fit.zoomPercent) zoomNote_->setText(posZoomNote(AppLocalizations::current(), *fit.zoomPercent));
}

void PosCustomizeSlipDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    applyLayout();
    refreshPreview();
}

QCoro::Task<> PosCustomizeSlipDialog::runSeparatorPicker() {
    QPointer<PosCustomizeSlipDialog> self(this);
    auto picker = pickSeparator;
    const auto chosen = co_await picker(this, spec().columns(), spec().separator());
    if (!self || self->closed_ || !chosen) co_return;
    const PosSeparatorStyle style = *chosen;
    self->history_->set(self->spec().copyWith([style](PosSlipSpec::Fields& f) { f.separator = style; }));
}

QCoro::Task<> PosCustomizeSlipDialog::runBordersBoard() {
    QPointer<PosCustomizeSlipDialog> self(this);
    auto board = pickBorders;
    PosBordersArgs a{spec(), args_.sampleCode, true, args_.planName, args_.planProfile, args_.shopName};
    const auto result = co_await board(this, std::move(a));
    if (!self || self->closed_ || !result) co_return;
    self->history_->set(*result);
}

QCoro::Task<std::optional<PosSlipSpec>> showCustomizePosSlipDialog(QWidget* parent, PosSlipSpec spec, QString planName,
                                                                   QString planProfile, QString sampleCode,
                                                                   QString shopName, bool desktop) {
    (void)desktop; // the designer always runs in its desktop form
    PosDesignerArgs args{std::move(spec), std::move(planName), std::move(planProfile), std::move(sampleCode),
                         std::move(shopName)};
    auto* dialog = new PosCustomizeSlipDialog(std::move(args), Clock::system(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PosCustomizeSlipDialog> guard(dialog);
    // Read the result before the dialog is deleted.
    auto result = std::make_shared<std::optional<PosSlipSpec>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, result] { *result = dialog->spec(); });
    const int code = co_await openDialogAndWait(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return *result;
}

} // namespace qm
