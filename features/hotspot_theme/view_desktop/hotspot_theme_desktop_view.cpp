/*
 * Builds the desktop theme editor: controls on the left, a page preview on the right and buttons
 * for the library, saving and uploading. A control sends its one change to the model's edit, and
 * the model's changed signal runs refresh, which writes the config back into the controls without
 * setting off new edits. Text fields are handled apart, so that typing is not disturbed: the shop
 * texts are filled at set moments, the price texts through a queued sync. Dialogs and the preview
 * come in through the seams. The view may be destroyed during a wait, so its coroutines hold a
 * QPointer and test it before touching the view again.
 */
#include "features/hotspot_theme/view_desktop/hotspot_theme_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/ssh/host_key_changed_dialog.h"
#include "core/widgets/toast/app_toast.h"
#include "features/hotspot_theme/view_desktop/hotspot_theme_preview.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace qm::hotspot_theme_view_detail {
namespace {

QString themeText(const char* key) { return AppLocalizations::current().text(key); }
QString themeText(const char* key, const QString& arg) { return AppLocalizations::current().format(key, {arg}); }

// The position in this list is also the chip's position in pageChips_, and refresh matches the two
// by index, so chips must be made in this order.
const QList<std::pair<ThemePreviewPage, const char*>>& pages() {
    static const QList<std::pair<ThemePreviewPage, const char*>> p{{ThemePreviewPage::login, "themePageLogin"},
                                                                   {ThemePreviewPage::status, "themePageStatus"},
                                                                   {ThemePreviewPage::alogin, "themePageConnected"},
                                                                   {ThemePreviewPage::logout, "themePageLoggedOut"},
                                                                   {ThemePreviewPage::error, "themePageError"}};
    return p;
}

// setText moves the cursor to the end and drops the undo history, so a field that already shows
// the text is left alone. It does not emit textEdited, so nothing goes back to the model from
// here. A null field is skipped.
void setIfDifferent(QLineEdit* field, const QString& text) {
    if (field && field->text() != text) field->setText(text);
}

void selectValue(QComboBox* box, const QString& value) {
    // Without the block, changing the index would run the handler that choice connected and send
    // the model an edit for a value it already holds.
    const QSignalBlocker hold(box);
    const int at = box->findData(value);
    if (at >= 0) {
        box->setCurrentIndex(at);
    } else {
        // A stored value that is no choice shows as itself.
        box->addItem(value, value);
        box->setCurrentIndex(box->count() - 1);
    }
}

// Asks for a name and gives the text exactly as typed; saveTheme trims it and drops a blank one.
// Cancelling gives none.
QCoro::Task<std::optional<QString>> askThemeName(QWidget* parent) {
    auto* d = new QDialog(parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(QStringLiteral("themeSaveDialog"));
    d->setWindowTitle(themeText("themeSaveTitle"));
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* title = new QLabel(themeText("themeSaveTitle"), d);
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    col->addWidget(title);
    auto* field = new QLineEdit(d);
    field->setObjectName(QStringLiteral("themeNameField"));
    field->setPlaceholderText(themeText("themeName"));
    field->setFixedWidth(360);
    col->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(themeText("themeCancel"), d);
    auto* save = new QPushButton(themeText("themeSaveAction"), d);
    save->setObjectName(QStringLiteral("themeSaveOk"));
    save->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(field, &QLineEdit::returnPressed, d, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(save);
    col->addLayout(row);
    frameDialog(d);
    field->setFocus();
    // The dialog deletes itself on closing, so the field may be gone once the wait ends. A lost
    // field counts as a cancel instead of being read.
    QPointer<QLineEdit> guard(field);
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted || !guard) co_return std::nullopt;
    co_return guard->text();
}

} // namespace
} // namespace qm::hotspot_theme_view_detail

namespace qm {

// No step yet reads as connecting, so the overlay has a text from the first moment. activating and
// done share one text. The switch has no default, which lets compilers warn when a new step lacks
// a label; the last return covers a value outside the enum.
QString HotspotThemeDesktopView::stepLabel(const std::optional<ThemeUploadStep>& step) {
    using hotspot_theme_view_detail::themeText;
    if (!step) return themeText("themeStepConnecting");
    switch (*step) {
    case ThemeUploadStep::connecting: return themeText("themeStepConnecting");
    case ThemeUploadStep::loadingKeys: return themeText("themeStepKeys");
    case ThemeUploadStep::tunnelling: return themeText("themeStepTunnel");
    case ThemeUploadStep::authenticating: return themeText("themeStepSignIn");
    case ThemeUploadStep::cleaning: return themeText("themeStepCleaning");
    case ThemeUploadStep::preparing: return themeText("themeStepPreparing");
    case ThemeUploadStep::compressing: return themeText("themeStepCompressing");
    case ThemeUploadStep::creatingDirs: return themeText("themeStepFolders");
    case ThemeUploadStep::uploadingHtml: return themeText("themeStepPages");
    case ThemeUploadStep::uploadingLogo: return themeText("themeStepLogo");
    case ThemeUploadStep::uploadingBackground: return themeText("themeStepBackground");
    case ThemeUploadStep::uploadingAssets: return themeText("themeStepScripts");
    case ThemeUploadStep::verifying: return themeText("themeStepVerifying");
    case ThemeUploadStep::activating:
    case ThemeUploadStep::done: return themeText("themeStepPointing");
    }
    return themeText("themeStepConnecting");
}

HotspotThemeDesktopView::HotspotThemeDesktopView(HotspotThemeViewModel& model,
                                                 std::function<std::optional<RouterModel>()> selectedRouter,
                                                 Seams seams, QWidget* parent)
    : QWidget(parent), model_(model), selectedRouter_(std::move(selectedRouter)), seams_(std::move(seams)) {
    using namespace hotspot_theme_view_detail;
    setObjectName(QStringLiteral("themeEditor"));
    // Empty seams get their defaults before anything is built, because buildControls hands
    // pickColour to the colour fields and buildPreview calls preview straight away.
    if (!seams_.preview) seams_.preview = &makeHotspotThemePreview;
    if (!seams_.confirmApply)
        seams_.confirmApply = [](QWidget* p, QString title, QString body) {
            return askThemeQuestion(p, QStringLiteral("themeApplyConfirm"), title, body, themeText("themeApply"));
        };
    if (!seams_.askName) seams_.askName = &askThemeName;
    if (!seams_.library) seams_.library = &ThemeLibraryDialog::ask;
    if (!seams_.pickColour) seams_.pickColour = &ThemeColourPickerDialog::ask;

    auto* library = new QPushButton(AppIcons::icon(QStringLiteral("grid_view"), DesktopTheme::accent),
                                    themeText("themeLibrary"), this);
    library->setObjectName(QStringLiteral("themeLibraryButton"));
    auto* save = new QPushButton(AppIcons::icon(QStringLiteral("bookmark_border"), DesktopTheme::accent),
                                 themeText("themeSave"), this);
    save->setObjectName(QStringLiteral("themeSaveButton"));
    applyButton_ = new QPushButton(AppIcons::icon(QStringLiteral("file_upload"), DesktopTheme::onAccent),
                                   themeText("themeApply"), this);
    applyButton_->setObjectName(QStringLiteral("themeApplyButton"));
    applyButton_->setDefault(true);
    connect(library, &QPushButton::clicked, this, [this] { detach(openLibrary(), QStringLiteral("Theme")); });
    connect(save, &QPushButton::clicked, this, [this] { detach(saveTheme(), QStringLiteral("Theme")); });
    connect(applyButton_, &QPushButton::clicked, this, [this] { detach(applyToRouter(), QStringLiteral("Theme")); });

    // Must exist before buildPreview, which uses it as the parent of the preview side.
    body_ = new QWidget(this);
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(DesktopTheme::noMargins);
    row->setSpacing(DesktopTheme::spaceNone);
    auto* scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("themeControls"));
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(420);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildControls());
    row->addWidget(scroll);
    row->addWidget(DesktopTheme::divider(true, body_));
    row->addWidget(buildPreview(), 1);

    // The overlay is a child of body_ but sits in no layout, so refresh and resizeEvent size it by
    // hand. It covers the controls and the preview, not the buttons handed to the scaffold, which
    // is why refresh also disables the apply button during an upload.
    overlay_ = new QWidget(body_);
    overlay_->setObjectName(QStringLiteral("themeApplyOverlay"));
    QColor dim = DesktopTheme::ink;
    dim.setAlphaF(0.54);
    DesktopTheme::fill(overlay_, dim);
    auto* centre = new QVBoxLayout(overlay_);
    auto* card = new QWidget(overlay_);
    DesktopTheme::fill(card, DesktopTheme::surface);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceL, DesktopTheme::spaceXl,
                                DesktopTheme::spaceL);
    cardRow->addWidget(new Spinner(18, card));
    overlayLabel_ = new QLabel(card);
    overlayLabel_->setObjectName(QStringLiteral("themeApplyStep"));
    DesktopTheme::style(overlayLabel_, DesktopTheme::Type::label);
    cardRow->addWidget(overlayLabel_);
    centre->addWidget(card, 0, Qt::AlignCenter);
    overlay_->hide();

    auto* scaffold = new DesktopScaffold(themeText("themeEditorTitle"), body_, {library, save, applyButton_}, nullptr,
                                         QString(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    // Connected last, because refresh uses the controls, the chips, the preview and the overlay
    // label, and all of them must exist by then. The direct call gives the controls their first
    // values, since building them sets none.
    connect(&model_, &HotspotThemeViewModel::changed, this, &HotspotThemeDesktopView::refresh);
    refresh();
}

// Takes the parent for the heading from the layout, so into must already be installed on a widget.
// The same holds for choice and toggle.
QWidget* HotspotThemeDesktopView::section(const char* title, QVBoxLayout* into) {
    auto* head = new QLabel(hotspot_theme_view_detail::themeText(title).toUpper(), into->parentWidget());
    head->setTextFormat(Qt::PlainText);
    DesktopTheme::style(head, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    into->addSpacing(DesktopTheme::spaceS);
    into->addWidget(head);
    return head;
}

// set receives the stored value kept as item data, not the translated text shown. The returned box
// still shows its first item; refresh selects the real one.
QComboBox* HotspotThemeDesktopView::choice(const char* label, const QList<std::pair<QString, QString>>& values,
                                           QVBoxLayout* into, std::function<void(const QString&)> set) {
    into->addWidget(
        plainLabel(hotspot_theme_view_detail::themeText(label), QString(),
                   styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, into->parentWidget(), true)));
    auto* box = new QComboBox(into->parentWidget());
    for (const auto& [value, text] : values) box->addItem(text, value);
    // Connected after the items are in: the first item added to an empty box moves the index from
    // -1 to 0, which would otherwise send an edit while the view is still being built.
    connect(box, &QComboBox::currentIndexChanged, this, [box, set](int) { set(box->currentData().toString()); });
    into->addWidget(box);
    return box;
}

// Leaves the handler to the caller, because the boxes react differently: most set one flag, while
// the photo box starts a file pick. The right-to-left direction puts the tick box to the right of
// its text.
QCheckBox* HotspotThemeDesktopView::toggle(const char* label, QVBoxLayout* into) {
    auto* box = new QCheckBox(hotspot_theme_view_detail::themeText(label), into->parentWidget());
    box->setLayoutDirection(Qt::RightToLeft);
    into->addWidget(box);
    return box;
}

// Creates the controls and their handlers but no values. Each handler starts from an empty
// HotspotThemeChanges and sets just what its control stands for, so an edit carries nothing about
// the other settings. The panel has no parent here; the scroll area takes ownership of it in the
// constructor.
QWidget* HotspotThemeDesktopView::buildControls() {
    using namespace hotspot_theme_view_detail;
    auto* panel = new QWidget;
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceS);

    section("themeSectionContent", col);
    col->addWidget(plainLabel(themeText("themeShopName"), QString(),
                              styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, panel, true)));
    shopName_ = new QLineEdit(panel);
    shopName_->setObjectName(QStringLiteral("themeShopName"));
    // textEdited fires for typing only, not for setText, so filling the field from the model does
    // not come back as an edit.
    connect(shopName_, &QLineEdit::textEdited, this, [this](const QString& t) {
        HotspotThemeChanges c;
        c.shopName = t;
        model_.edit(c);
    });
    col->addWidget(shopName_);
    col->addWidget(plainLabel(themeText("themeDescription"), QString(),
                              styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, panel, true)));
    description_ = new QLineEdit(panel);
    description_->setObjectName(QStringLiteral("themeDescription"));
    connect(description_, &QLineEdit::textEdited, this, [this](const QString& t) {
        HotspotThemeChanges c;
        c.description = t;
        model_.edit(c);
    });
    col->addWidget(description_);
    loginMode_ = choice("themeLoginMode",
                        {{QStringLiteral("voucher"), themeText("themeModeVoucher")},
                         {QStringLiteral("account"), themeText("themeModeAccount")},
                         {QStringLiteral("both"), themeText("themeModeBoth")}},
                        col, [this](const QString& v) {
                            HotspotThemeChanges c;
                            c.loginMode = v;
                            model_.edit(c);
                        });
    loginMode_->setObjectName(QStringLiteral("themeLoginMode"));

    // Builds one picture row into the given field set, for the logo or the background. The
    // handlers capture the logo flag by value, as it is a parameter that is gone after this call.
    // Caption and choose text stay empty here, because refresh words them by whether there is a
    // picture.
    const auto imageField = [this, panel, col](ImageField& f, const QString& name, bool logo) {
        f.row = new QWidget(panel);
        auto* r = new QHBoxLayout(f.row);
        r->setContentsMargins(DesktopTheme::noMargins);
        f.thumb = new QLabel(f.row);
        f.thumb->setObjectName(name + QStringLiteral("Thumb"));
        f.thumb->setFixedSize(kThumbSize, kThumbSize);
        f.thumb->setAlignment(Qt::AlignCenter);
        r->addWidget(f.thumb);
        f.caption = plainLabel(QString(), QString(),
                               styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, f.row, true));
        f.caption->setObjectName(name + QStringLiteral("Caption"));
        r->addWidget(f.caption, 1);
        f.spinner = new Spinner(16, f.row);
        r->addWidget(f.spinner);
        f.choose = new QPushButton(f.row);
        f.choose->setObjectName(name + QStringLiteral("Choose"));
        r->addWidget(f.choose);
        f.remove = new QPushButton(themeText("themeImageRemove"), f.row);
        f.remove->setObjectName(name + QStringLiteral("Remove"));
        r->addWidget(f.remove);
        connect(f.choose, &QPushButton::clicked, this,
                [this, logo] { detach(pickImage(logo), QStringLiteral("Theme")); });
        connect(f.remove, &QPushButton::clicked, this, [this, logo] {
            if (logo)
                model_.clearBusinessLogo();
            else
                model_.clearBackground();
        });
        col->addWidget(f.row);
    };
    section("themeSectionLogo", col);
    imageField(logo_, QStringLiteral("themeLogo"), true);

    section("themeSectionBackground", col);
    usePhoto_ = toggle("themeUsePhoto", col);
    usePhoto_->setObjectName(QStringLiteral("themeUsePhoto"));
    // Ticking the box sets no flag itself but starts a file pick; unticking clears the picture.
    // refresh sets the tick from the config with signals blocked, otherwise loading a theme that
    // has a photo would open the file dialog.
    connect(usePhoto_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            detach(pickImage(false), QStringLiteral("Theme"));
        else
            model_.clearBackground();
    });
    imageField(background_, QStringLiteral("themeBackground"), false);
    // A widget of its own around label and box, so refresh can hide both at once when no photo is
    // used.
    fitRow_ = new QWidget(panel);
    auto* fitCol = new QVBoxLayout(fitRow_);
    fitCol->setContentsMargins(DesktopTheme::noMargins);
    fit_ = choice("themePhotoFit",
                  {{QStringLiteral("cover"), themeText("themeFitCover")},
                   {QStringLiteral("contain"), themeText("themeFitContain")}},
                  fitCol, [this](const QString& v) {
                      HotspotThemeChanges c;
                      c.backgroundFitMode = v;
                      model_.edit(c);
                  });
    fit_->setObjectName(QStringLiteral("themePhotoFit"));
    col->addWidget(fitRow_);
    col->addWidget(plainLabel(themeText("themePhotoHint"), QString(),
                              styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, panel, true)));

    section("themeSectionColours", col);
    // Shared by the three colour settings. The picker is handed over from the seams here, and each
    // caller connects picked to its own part of the config.
    const auto colourField = [this, panel, col](const char* label, const QString& name) {
        col->addWidget(plainLabel(themeText(label), QString(),
                                  styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, panel, true)));
        auto* f = new ThemeColourField(name, panel);
        f->setPicker(seams_.pickColour);
        col->addWidget(f);
        return f;
    };
    bgColour_ = colourField("themeBackgroundColour", QStringLiteral("themeBgColour"));
    // A plain colour also sets the clear flag. An unset gradient alone would not be enough, since
    // every other handler leaves it unset too without meaning to remove the gradient. With a
    // gradient swatch the flag is false and both colour and gradient are sent.
    connect(bgColour_, &ThemeColourField::picked, this, [this](const ThemeSwatch& s) {
        HotspotThemeChanges c;
        c.backgroundColor = s.color;
        c.backgroundGradient = s.gradient;
        c.clearBackgroundGradient = !s.gradient;
        model_.edit(c);
    });
    textColour_ = colourField("themeTextColour", QStringLiteral("themeTextColour"));
    connect(textColour_, &ThemeColourField::picked, this, [this](const ThemeSwatch& s) {
        HotspotThemeChanges c;
        c.textColor = s.color;
        c.textGradient = s.gradient;
        c.clearTextGradient = !s.gradient;
        model_.edit(c);
    });
    buttonColour_ = colourField("themeButtonColour", QStringLiteral("themeButtonColour"));
    connect(buttonColour_, &ThemeColourField::picked, this, [this](const ThemeSwatch& s) {
        HotspotThemeChanges c;
        c.buttonColor = s.color;
        c.buttonGradient = s.gradient;
        c.clearButtonGradient = !s.gradient;
        model_.edit(c);
    });

    section("themeSectionType", col);
    QList<std::pair<QString, QString>> fonts;
    // These names are the stored values and the shown texts at once, so they are not translated;
    // renaming one here changes what the config holds.
    for (const char* f : {"Modern", "Elegant", "Script", "Tech", "Round", "Mono"})
        fonts.append({QString::fromLatin1(f), QString::fromLatin1(f)});
    font_ = choice("themeFont", fonts, col, [this](const QString& v) {
        HotspotThemeChanges c;
        c.fontFamily = v;
        model_.edit(c);
    });
    font_->setObjectName(QStringLiteral("themeFont"));
    size_ = choice("themeSize",
                   {{QStringLiteral("Small"), themeText("themeSizeSmall")},
                    {QStringLiteral("Medium"), themeText("themeSizeMedium")},
                    {QStringLiteral("Large"), themeText("themeSizeLarge")},
                    {QStringLiteral("Extra"), themeText("themeSizeExtra")}},
                   col, [this](const QString& v) {
                       HotspotThemeChanges c;
                       c.fontSize = v;
                       model_.edit(c);
                   });
    size_->setObjectName(QStringLiteral("themeSize"));
    italic_ = toggle("themeItalic", col);
    italic_->setObjectName(QStringLiteral("themeItalic"));
    connect(italic_, &QCheckBox::toggled, this, [this](bool on) {
        HotspotThemeChanges c;
        c.isItalic = on;
        model_.edit(c);
    });

    section("themeSectionButtons", col);
    QList<std::pair<QString, QString>> shapes;
    // The shapes come from the config class, so the choices follow its list, and they too are
    // shown as stored.
    for (const QString& s : HotspotThemeConfig::buttonStyles()) shapes.append({s, s});
    shape_ = choice("themeButtonShape", shapes, col, [this](const QString& v) {
        HotspotThemeChanges c;
        c.buttonStyle = v;
        model_.edit(c);
    });
    shape_->setObjectName(QStringLiteral("themeButtonShape"));
    col->addWidget(plainLabel(themeText("themeShapeHint"), QString(),
                              styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, panel, true)));

    section("themeSectionCard", col);
    showCard_ = toggle("themeShowCard", col);
    showCard_->setObjectName(QStringLiteral("themeShowCard"));
    connect(showCard_, &QCheckBox::toggled, this, [this](bool on) {
        HotspotThemeChanges c;
        c.showCard = on;
        model_.edit(c);
    });
    opacityRow_ = new QWidget(panel);
    auto* opCol = new QVBoxLayout(opacityRow_);
    opCol->setContentsMargins(DesktopTheme::noMargins);
    opCol->addWidget(
        plainLabel(themeText("themeCardOpacity"), QString(),
                   styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, opacityRow_, true)));
    opacity_ = new QSlider(Qt::Horizontal, opacityRow_);
    opacity_->setObjectName(QStringLiteral("themeCardOpacity"));
    // The slider counts thousandths: position 850 is sent as an opacity of 0.85. valueChanged also
    // fires for setValue, so refresh has to block the signal when it sets the position.
    opacity_->setRange(0, 1000);
    connect(opacity_, &QSlider::valueChanged, this, [this](int v) {
        HotspotThemeChanges c;
        c.cardOpacity = v / 1000.0;
        model_.edit(c);
    });
    opCol->addWidget(opacity_);
    col->addWidget(opacityRow_);

    section("themeSectionPrices", col);
    showPrices_ = toggle("themeShowPrices", col);
    showPrices_->setObjectName(QStringLiteral("themeShowPrices"));
    connect(showPrices_, &QCheckBox::toggled, this, [this](bool on) {
        HotspotThemeChanges c;
        c.showPriceList = on;
        model_.edit(c);
    });
    prices_ = new QWidget(panel);
    prices_->setObjectName(QStringLiteral("themePriceEditor"));
    auto* pc = new QVBoxLayout(prices_);
    pc->setContentsMargins(DesktopTheme::noMargins);
    pc->addWidget(plainLabel(themeText("themeListTitle"), QString(),
                             styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, prices_, true)));
    listTitle_ = new QLineEdit(prices_);
    listTitle_->setObjectName(QStringLiteral("themeListTitle"));
    connect(listTitle_, &QLineEdit::textEdited, this, [this](const QString& t) {
        HotspotThemeChanges c;
        c.priceListTitle = t;
        model_.edit(c);
    });
    pc->addWidget(listTitle_);
    priceRowsBox_ = new QVBoxLayout;
    pc->addLayout(priceRowsBox_);
    addRow_ =
        new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::accent), themeText("themeAddRow"), prices_);
    addRow_->setObjectName(QStringLiteral("themeAddRow"));
    // Appends an empty row to a copy of the model's list. No widgets are made here:
    // refreshPriceRows adds the line once the model reports the change, and it disables this
    // button at kMaxPriceRows.
    connect(addRow_, &QPushButton::clicked, this, [this] {
        QList<PriceRow> rows = model_.config().priceRows;
        rows.append(PriceRow{});
        writeRows(rows);
    });
    pc->addWidget(addRow_, 0, Qt::AlignLeft);
    pc->addWidget(plainLabel(themeText("themePricesHint"), QString(),
                             styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, prices_, true)));
    col->addWidget(prices_);
    col->addStretch();
    return panel;
}

QWidget* HotspotThemeDesktopView::buildPreview() {
    using namespace hotspot_theme_view_detail;
    auto* side = new QWidget(body_);
    auto* col = new QVBoxLayout(side);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    auto* chipsHolder = new QWidget(side);
    auto* chips = new QHBoxLayout(chipsHolder);
    chips->setContentsMargins(DesktopTheme::noMargins);
    for (int i = 0; i < pages().size(); ++i) {
        auto* chip = new QPushButton(themeText(pages()[i].second), chipsHolder);
        chip->setObjectName(QStringLiteral("themePage:") + QString::number(i));
        chip->setCheckable(true);
        const ThemePreviewPage page = pages()[i].first;
        // A checkable button flips its own state on a click, so clicking the current page would
        // untick it. The refresh sets every chip again from page_, which leaves exactly the chosen
        // one checked.
        connect(chip, &QPushButton::clicked, this, [this, page] {
            page_ = page;
            refresh();
        });
        pageChips_ << chip;
        chips->addWidget(chip);
    }
    chips->addStretch();
    auto* chipScroll = new QScrollArea(side);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidget(chipsHolder);
    // Measured after the chips are in the layout, because the size hint depends on them.
    chipScroll->setFixedHeight(chipsHolder->sizeHint().height() + DesktopTheme::spaceS);
    col->addWidget(chipScroll);
    preview_ = seams_.preview(side);
    col->addWidget(preview_, 1);
    auto* note = plainLabel(QStringLiteral("\u24D8 ") + themeText("themePreviewNote"), QString(),
                            styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, side, true));
    note->setObjectName(QStringLiteral("themePreviewNote"));
    col->addWidget(note);
    return side;
}

void HotspotThemeDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A show event comes each time the widget reappears; started_ is passed along so that loading
    // begins on the first one only.
    startOnFirstShow(this, started_, [this] { return startInit(); }, QStringLiteral("Theme"));
}

void HotspotThemeDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (overlay_) overlay_->setGeometry(body_->rect());
}

QCoro::Task<> HotspotThemeDesktopView::startInit() {
    QPointer<HotspotThemeDesktopView> self(this);
    co_await model_.init();
    // Fills the texts again although the constructor's refresh may have done so already. In that
    // case filled_ is set and refresh would no longer write them, so the fields would keep the
    // texts from before loading.
    if (self) self->fillShopTexts();
}

// Overwrites what the two fields show, so it is called only when the model's texts replace the
// typed ones: at the first fill, after loading and after a library theme. Ordinary refreshes leave
// the fields alone, which keeps the cursor in place while typing.
void HotspotThemeDesktopView::fillShopTexts() {
    hotspot_theme_view_detail::setIfDifferent(shopName_, model_.config().shopName);
    hotspot_theme_view_detail::setIfDifferent(description_, model_.config().description);
    filled_ = true;
}

// Brings the view in line with the model and may run at any time after construction, also in the
// middle of a control's own handler. For that reason boxes and slider are set with their signals
// blocked, and differing price texts are not written directly but queued.
void HotspotThemeDesktopView::refresh() {
    using namespace hotspot_theme_view_detail;
    const HotspotThemeConfig& c = model_.config();
    applyButton_->setEnabled(model_.hasRouter() && !model_.isApplying() && model_.assetsLoaded());
    overlay_->setGeometry(body_->rect());
    overlay_->setVisible(model_.isApplying());
    if (model_.isApplying()) overlay_->raise();
    overlayLabel_->setText(stepLabel(model_.currentStep()));
    for (int i = 0; i < pageChips_.size(); ++i) pageChips_[i]->setChecked(pages()[i].first == page_);
    const int position = static_cast<int>(page_);
    // Combines revision and page into one number so that a change of either gives a new one:
    // revision 7 at position 2 gives 72. The page takes the last digit, so positions must stay
    // below 10; position 12 at revision 7 would equal position 2 at revision 8.
    preview_->show(model_.previewHtmlFor(page_), model_.revision() * 10 + position);

    if (!filled_ && !model_.isLoading()) fillShopTexts();
    selectValue(loginMode_, c.loginMode);
    selectValue(fit_, c.backgroundFitMode);
    selectValue(font_, c.fontFamily);
    selectValue(size_, c.fontSize);
    selectValue(shape_, c.buttonStyle);
    const auto check = [](QCheckBox* box, bool on) {
        const QSignalBlocker hold(box);
        box->setChecked(on);
    };
    check(usePhoto_, c.useBackgroundPhoto);
    check(italic_, c.isItalic);
    check(showCard_, c.showCard);
    check(showPrices_, c.showPriceList);

    const auto image = [this](ImageField& f, bool has, const std::optional<QByteArray>& bytes) {
        f.caption->setText(themeText(has ? "themeImagePreview" : "themeImageNone"));
        showThumb(f, has ? bytes : std::nullopt);
        f.choose->setText(themeText(has ? "themeImageReplace" : "themeImageChoose"));
        f.remove->setVisible(has);
        // The model has one picking state for both pictures, so while either is being picked both
        // rows show the spinner and are locked.
        f.spinner->setVisible(model_.isPicking());
        f.choose->setEnabled(!model_.isPicking());
        f.remove->setEnabled(!model_.isPicking());
    };
    // The logo counts as present only when it is switched on and has bytes, so bytes kept with the
    // switch off show as no picture. The background goes by its bytes, and its whole row is hidden
    // when no photo is used.
    image(logo_, c.showBusinessLogo && c.businessLogoBytes.has_value(), c.businessLogoBytes);
    image(background_, c.backgroundBytes.has_value(), c.backgroundBytes);
    background_.row->setVisible(c.useBackgroundPhoto);
    fitRow_->setVisible(c.useBackgroundPhoto);

    bgColour_->show(c.backgroundColor, c.backgroundGradient);
    textColour_->show(c.textColor, c.textGradient);
    buttonColour_->show(c.buttonColor, c.buttonGradient);

    opacityRow_->setVisible(c.showCard);
    {
        const QSignalBlocker hold(opacity_);
        // The reverse of the slider's handler, rounded to the nearest step: 0.8556 becomes 856. An
        // opacity outside 0 to 1 is pulled to the nearer end, so 1.3 shows as 1000.
        opacity_->setValue(qRound(std::clamp(c.cardOpacity, 0.0, 1.0) * 1000));
    }
    prices_->setVisible(c.showPriceList);
    refreshPriceRows();
}

void HotspotThemeDesktopView::showThumb(ImageField& f, const std::optional<QByteArray>& bytes) {
    // Decoded again only when the picture changed.
    const QByteArray now = bytes.value_or(QByteArray());
    // thumbShown marks the first call. The remembered bytes start out empty, so without it a first
    // call with no picture would look unchanged and the empty label would never be hidden.
    if (f.thumbShown && now == f.thumbBytes) return;
    f.thumbShown = true;
    f.thumbBytes = now;
    QPixmap picture;
    if (bytes) picture.loadFromData(*bytes);
    // Bytes that do not decode give a null pixmap and hide the thumbnail, just as no bytes do.
    f.thumb->setVisible(!picture.isNull());
    if (picture.isNull()) {
        f.thumb->clear();
        return;
    }
    f.thumb->setPixmap(
        picture.scaled(f.thumb->size() * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Rows go to the model as a whole list. Callers copy the model's list, change the copy and send it
// here, so the config is not altered behind the model's back.
void HotspotThemeDesktopView::writeRows(QList<PriceRow> rows) {
    HotspotThemeChanges c;
    c.priceRows = std::move(rows);
    model_.edit(c);
}

// Keeps one line of widgets per price row, adding and dropping lines at the end only, so the index
// each handler captured stays right. Removing B from A, B, C drops the third line; the second
// still shows B, which counts as a difference, and the queued sync then writes C into it.
void HotspotThemeDesktopView::refreshPriceRows() {
    const HotspotThemeConfig& c = model_.config();
    // With the price list hidden no lines are kept; they are built again from the config when it
    // is shown.
    const int wanted = c.showPriceList ? static_cast<int>(c.priceRows.size()) : 0;
    while (rowFields_.size() < wanted) {
        const int i = static_cast<int>(rowFields_.size());
        PriceFields f;
        f.line = new QWidget(prices_);
        auto* r = new QHBoxLayout(f.line);
        r->setContentsMargins(DesktopTheme::noMargins);
        f.label = new QLineEdit(c.priceRows[i].label, f.line);
        f.label->setObjectName(QStringLiteral("themeRowPlan:") + QString::number(i));
        f.label->setPlaceholderText(hotspot_theme_view_detail::themeText("themePlan"));
        f.price = new QLineEdit(c.priceRows[i].price, f.line);
        f.price->setObjectName(QStringLiteral("themeRowPrice:") + QString::number(i));
        f.price->setPlaceholderText(hotspot_theme_view_detail::themeText("themePrice"));
        auto* remove = new QPushButton(QStringLiteral("\u2715"), f.line);
        remove->setObjectName(QStringLiteral("themeRowRemove:") + QString::number(i));
        remove->setAccessibleName(hotspot_theme_view_detail::themeText("themeRemoveRow"));
        DesktopTheme::setTextColour(remove, DesktopTheme::error);
        r->addWidget(f.label, 3);
        r->addWidget(f.price, 2);
        r->addWidget(remove);
        connect(f.label, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            QList<PriceRow> rows = model_.config().priceRows;
            // The list may have become shorter since this line was made, for instance while the
            // line waits for deletion. An index past the end is ignored; the price and remove
            // handlers do the same.
            if (i >= rows.size()) return;
            rows[i] = rows[i].copyWith(t);
            writeRows(rows);
        });
        connect(f.price, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            QList<PriceRow> rows = model_.config().priceRows;
            if (i >= rows.size()) return;
            rows[i] = rows[i].copyWith(std::nullopt, t);
            writeRows(rows);
        });
        connect(remove, &QPushButton::clicked, this, [this, i] {
            QList<PriceRow> rows = model_.config().priceRows;
            if (i >= rows.size()) return;
            rows.removeAt(i);
            writeRows(rows);
        });
        priceRowsBox_->addWidget(f.line);
        rowFields_ << f;
    }
    while (rowFields_.size() > wanted) {
        PriceFields f = rowFields_.takeLast();
        f.line->hide();
        // Deleted later rather than at once, because this can run from the click of the line's own
        // remove button, whose handler has not returned yet. Hiding it first takes it out of sight
        // until then.
        f.line->deleteLater();
    }
    addRow_->setEnabled(c.priceRows.size() < kMaxPriceRows);
    bool differs = c.showPriceList && listTitle_->text() != c.priceListTitle;
    // There are never more lines than rows at this point, so indexing priceRows is in range. While
    // the user types, the model already holds the typed text, so usually nothing differs and the
    // field is not touched.
    for (int i = 0; !differs && i < rowFields_.size(); ++i)
        differs =
            rowFields_[i].label->text() != c.priceRows[i].label || rowFields_[i].price->text() != c.priceRows[i].price;
    if (!differs || syncQueued_) return;
    // Queued for the next turn of the event loop, since this may be running inside the edit signal
    // of a field that would be rewritten. The flag keeps several refreshes in a row from queuing
    // more than one sync.
    syncQueued_ = true;
    QPointer<HotspotThemeDesktopView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->syncPriceFields();
    });
}

void HotspotThemeDesktopView::syncPriceFields() {
    // Cleared first, so a later refresh can queue another sync.
    syncQueued_ = false;
    const HotspotThemeConfig& c = model_.config();
    hotspot_theme_view_detail::setIfDifferent(listTitle_, c.priceListTitle);
    // Checks both sizes, because rows may have come or gone between queuing and running. It reads
    // the config afresh for the same reason.
    for (int i = 0; i < rowFields_.size() && i < c.priceRows.size(); ++i) {
        hotspot_theme_view_detail::setIfDifferent(rowFields_[i].label, c.priceRows[i].label);
        hotspot_theme_view_detail::setIfDifferent(rowFields_[i].price, c.priceRows[i].price);
    }
}

QCoro::Task<> HotspotThemeDesktopView::openLibrary() {
    QPointer<HotspotThemeDesktopView> self(this);
    const std::optional<QVariantMap> theme = co_await seams_.library(this, model_);
    if (!self || !theme) co_return;
    model_.applyTheme(*theme);
    // Needed after applying a theme, because refresh writes the shop texts only until they have
    // been filled once.
    fillShopTexts();
    showAppToast(this,
                 hotspot_theme_view_detail::themeText("themeApplied", theme->value(QStringLiteral("name")).toString()));
}

// Cancelling and a name of nothing but spaces both end without a message. The message is shown
// only if the view outlived the saving.
QCoro::Task<> HotspotThemeDesktopView::saveTheme() {
    QPointer<HotspotThemeDesktopView> self(this);
    const std::optional<QString> typed = co_await seams_.askName(this);
    if (!self || !typed) co_return;
    const QString name = typed->trimmed();
    if (name.isEmpty()) co_return;
    co_await model_.saveCustomTheme(name);
    if (self) showAppToast(this, hotspot_theme_view_detail::themeText("themeSaved"));
}

// Asks, uploads and reports the outcome in a toast. The options are taken before the question and
// used for the retry as well, so a router selected while a dialog is open does not become the
// target. Declining the question, or the new host key, ends without a message.
QCoro::Task<> HotspotThemeDesktopView::applyToRouter() {
    using namespace hotspot_theme_view_detail;
    QPointer<HotspotThemeDesktopView> self(this);
    const std::optional<RouterModel> router = selectedRouter_ ? selectedRouter_() : std::nullopt;
    if (!router) {
        showAppToast(this, themeText("themeNoRouter"));
        co_return;
    }
    // A router with no name is shown by its address in the questions.
    const QString name = router->name.isEmpty() ? router->routerIp : router->name;
    // The upload goes to the router the question names, or nowhere.
    const ThemeApplyOptions options = model_.heldToSelected();
    const bool yes =
        co_await seams_.confirmApply(this, themeText("themeApplyTitle", name), themeText("themeApplyBody"));
    if (!self || !yes) co_return;
    bool done = co_await model_.applyToRouter(options);
    if (!self) co_return;
    // A failure with a changed host key gets one more try, after the user trusts the new key and
    // the model accepts it. If it does not accept it, or the second upload fails, the failure
    // toast below is shown; the question is not asked twice.
    if (!done && model_.hostKeyChange()) {
        // A missing seam counts as not being allowed to trust the key.
        const bool mayTrust = seams_.administersRouters && seams_.administersRouters();
        const bool trusted = co_await askTrustNewHostKey(this, name, *model_.hostKeyChange(), mayTrust);
        if (!self) co_return;
        if (!trusted) co_return;
        if (co_await model_.trustNewHostKey()) {
            if (!self) co_return;
            done = co_await model_.applyToRouter(options);
        }
        if (!self) co_return;
    }
    // Details that are missing become empty text, so either toast can be shown without a result or
    // an error from the model.
    if (done)
        showAppToast(
            this, themeText("themeAppliedToRouter", model_.lastResult() ? model_.lastResult()->directory : QString()));
    else
        showAppToast(this, themeText("themeApplyFailed", model_.error().value_or(QString())));
}

// The model answers with a text only when there is something to report, so no text ends quietly.
// "empty" has its own message; any other text is reported as an unreadable picture.
QCoro::Task<> HotspotThemeDesktopView::pickImage(bool logo) {
    QPointer<HotspotThemeDesktopView> self(this);
    std::optional<QString> result;
    if (logo)
        result = co_await model_.pickBusinessLogo();
    else
        result = co_await model_.pickBackground();
    if (!self || !result) co_return;
    showAppToast(this, hotspot_theme_view_detail::themeText(
                           *result == QLatin1String("empty") ? "themeImageEmpty" : "themeImageUnreadable"));
}

// Gives the path of the chosen file without opening it. Cancelling, a dialog destroyed during the
// wait and an empty selection all give none.
QCoro::Task<std::optional<QString>> pickThemePicture(QWidget* parent) {
    auto* d = new QFileDialog(parent, hotspot_theme_view_detail::themeText("themePickImageTitle"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(QFileDialog::ExistingFile);
    d->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"));
    // The dialog deletes itself on closing, so it is read through the guard after the wait and not
    // through d.
    QPointer<QFileDialog> guard(d);
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
    co_return guard->selectedFiles().first();
}

} // namespace qm
