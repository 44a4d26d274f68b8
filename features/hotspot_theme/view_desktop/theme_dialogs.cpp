/*
 * Builds the theme editor's dialogs and the widgets that lead to them: a question with two
 * answers, a colour field, a colour picker and a library of theme cards. A dialog notes the choice
 * in its own member and accepts; the static ask functions wait for the close, read that member and
 * return it, or none after a cancel. The colour field only reports a picked swatch, and its own
 * look changes when its owner calls show. The library reads its themes from the view model and
 * builds its saved part again after each deletion.
 */
#include "features/hotspot_theme/view_desktop/theme_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm::theme_dialogs_detail {
namespace {

QString themeText(const char* key) { return AppLocalizations::current().text(key); }

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text.toUpper(), parent);
    l->setTextFormat(Qt::PlainText);
    DesktopTheme::style(l, DesktopTheme::Type::label, DesktopTheme::Tone::muted);
    return l;
}

// An entry may hold a ready colour or its hex text. The exact type test matters because Qt can
// also convert a string to QColor, so canConvert alone would let text skip parseHex. Text that
// parseHex rejects by throwing gives the surface colour, so one bad value does not stop a card
// from being drawn.
QColor colourOf(const QVariantMap& theme, const char* key) {
    const QVariant v = theme.value(QLatin1String(key));
    if (v.canConvert<QColor>() && v.metaType().id() == QMetaType::QColor) return v.value<QColor>();
    try {
        return HotspotThemeConfig::parseHex(v.toString());
    } catch (...) {
        return DesktopTheme::surface;
    }
}

// A theme's card: its background, its name in its text colour and two bars
// in its button colour.
class ThemeCard : public QPushButton {
public:
    // The entry is read once, here, so a changed theme needs a new card. The name is painted by
    // paintEvent and never set as the button's text, which is why the accessible name has to be
    // set separately.
    ThemeCard(const QVariantMap& theme, QWidget* parent) : QPushButton(parent) {
        name_ = theme.value(QStringLiteral("name")).toString();
        bg_ = colourOf(theme, "bgColor");
        text_ = colourOf(theme, "textColor");
        button_ = colourOf(theme, "buttonColor");
        setMinimumSize(160, 152);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(name_);
    }
    // The card is slightly wider than tall: a width of 200 gives 190.47, cut to a height of 190.
    int heightForWidth(int w) const override { return static_cast<int>(w / 1.05); }
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen of one pixel is centred on its path, so the half pixel inset keeps the whole
        // outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(DesktopTheme::outline, 1));
        p.setBrush(bg_);
        p.drawRoundedRect(r, 10, 10);
        QFont f = DesktopTheme::font(DesktopTheme::Type::label);
        f.setBold(true);
        p.setFont(f);
        p.setPen(text_);
        const QRect textRect =
            rect().adjusted(DesktopTheme::spaceM, DesktopTheme::spaceM, -DesktopTheme::spaceXl, -DesktopTheme::spaceM);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, elideAtGrapheme(name_, textRect.width(), QFontMetrics(f)));
        const qreal barW = width() - 2 * DesktopTheme::spaceM;
        // The bars are placed from the bottom edge upwards, the lower one first, with 4 pixels
        // between them. On a card 152 high with a margin of m, the lower starts at 130 - m and the
        // upper at 104 - m. The radius of 11 is half the height of 22, which gives fully round
        // ends.
        const qreal y2 = height() - DesktopTheme::spaceM - 22;
        const qreal y1 = y2 - 4 - 22;
        p.setPen(Qt::NoPen);
        p.setBrush(button_);
        p.drawRoundedRect(QRectF(DesktopTheme::spaceM, y1, barW, 22), 11, 11);
        QColor faded = button_;
        faded.setAlphaF(0.75);
        p.setBrush(faded);
        p.drawRoundedRect(QRectF(DesktopTheme::spaceM, y2, barW, 22), 11, 11);
    }

private:
    QString name_;
    QColor bg_, text_, button_;
};

} // namespace
} // namespace qm::theme_dialogs_detail

namespace qm {

// The pixmap has twice the asked size and a pixel ratio of 2, so the circle stays sharp on dense
// screens while the drawing below still counts in logical units: a diameter of 20 makes a pixmap
// of 40 by 40.
QIcon themeSwatchIcon(const QColor& colour, const std::optional<ThemeGradient>& gradient, int diameter) {
    const qreal ratio = 2.0;
    QPixmap pm(QSize(diameter, diameter) * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, diameter - 1.0, diameter - 1.0);
    // A gradient with fewer than two colours falls back to the plain colour, which also keeps the
    // division by size - 1 below away from zero.
    if (gradient && gradient->size() >= 2) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        // The stops are spread evenly: three colours land at 0, 0.5 and 1.
        for (int i = 0; i < gradient->size(); ++i) g.setColorAt(qreal(i) / (gradient->size() - 1), gradient->at(i));
        p.setBrush(g);
    } else {
        p.setBrush(colour);
    }
    p.setPen(QPen(DesktopTheme::outline, 1));
    p.drawEllipse(r);
    return QIcon(pm);
}

// The texts are taken by value because the coroutine is suspended while the dialog is open and a
// caller's strings could be gone by then. Cancel and every other ending but Accepted answer false.
QCoro::Task<bool> askThemeQuestion(QWidget* parent, QString objectName, QString title, QString body, QString yes,
                                   bool danger) {
    using namespace theme_dialogs_detail;
    auto* d = new QDialog(parent);
    // The dialog deletes itself on close, so nothing after the wait may touch it; only the
    // returned number is used there. The two ask functions below cannot work this way, because
    // they still read a member after the close.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(objectName);
    d->setWindowTitle(title);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* t = new QLabel(title, d);
    t->setTextFormat(Qt::PlainText);
    DesktopTheme::style(t, DesktopTheme::Type::dialogTitle);
    col->addWidget(t);
    auto* b = new WrappingLabel(body, d);
    b->setObjectName(objectName + QStringLiteral("Body"));
    b->setTextFormat(Qt::PlainText);
    b->setFixedWidth(460);
    col->addWidget(b);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* no = new QPushButton(themeText("themeCancel"), d);
    no->setObjectName(objectName + QStringLiteral("Cancel"));
    auto* ok = new QPushButton(yes, d);
    ok->setObjectName(objectName + QStringLiteral("Ok"));
    // The default button is the one the Enter key presses.
    ok->setDefault(true);
    if (danger) DesktopTheme::setTextColour(ok, DesktopTheme::error);
    QObject::connect(no, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    row->addWidget(no);
    row->addWidget(ok);
    col->addLayout(row);
    frameDialog(d);
    const int answer = co_await openDialogAndWait(d);
    co_return answer == QDialog::Accepted;
}

ThemeColourField::ThemeColourField(QString objectName, QWidget* parent) : QPushButton(parent) {
    setObjectName(std::move(objectName));
    setCursor(Qt::PointingHandCursor);
    // The real picker dialog is the default. As pick reads this member at each click, setPicker
    // takes effect from the next click without a new connection.
    picker_ = &ThemeColourPickerDialog::ask;
    connect(this, &QPushButton::clicked, this, [this] { detach(pick(), QStringLiteral("Theme")); });
}

// Sets the shown colour and emits nothing, so an owner may call it in answer to picked without
// starting a loop. The name hides QWidget::show(), so code that holds this type has to use
// setVisible(true) or the qualified name to make the widget visible.
void ThemeColourField::show(const QColor& colour, const std::optional<ThemeGradient>& gradient) {
    colour_ = colour;
    setIcon(themeSwatchIcon(colour, gradient, 20));
    setText(swatchNameFor(colour) + QStringLiteral("   ") + HotspotThemeConfig::hex(colour) +
            QStringLiteral("  \u25BE"));
}

QCoro::Task<> ThemeColourField::pick() {
    // The field can be destroyed while the picker is open, so it is checked through a guarded
    // pointer before the signal is sent. A cancelled picker gives no swatch and nothing is
    // emitted. The stored colour stays as it was until the owner calls show.
    QPointer<ThemeColourField> self(this);
    const std::optional<ThemeSwatch> swatch = co_await picker_(window(), colour_);
    if (self && swatch) emit picked(*swatch);
}

const QStringList& ThemeColourPickerDialog::categories() {
    // Each text is both the key given to swatchesIn and the heading on screen. A change here must
    // match the categories of the swatches, since a category that finds none is left out of the
    // picker without a message.
    static const QStringList c{QStringLiteral("Standard"), QStringLiteral("Muted / Pastel"),
                               QStringLiteral("Subtle Gradients"), QStringLiteral("Vibrant Gradients"),
                               QStringLiteral("Textured / Material")};
    return c;
}

ThemeColourPickerDialog::ThemeColourPickerDialog(const QColor& current, QWidget* parent) : QDialog(parent) {
    using namespace theme_dialogs_detail;
    setObjectName(QStringLiteral("themeColourPicker"));
    setWindowTitle(themeText("themePickColour"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* title = new QLabel(themeText("themePickColour"), this);
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    col->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(720, 520);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    for (const QString& category : categories()) {
        const QList<ThemeSwatch> swatches = swatchesIn(category);
        if (swatches.isEmpty()) continue;
        list->addWidget(heading(category, content));
        auto* grid = new QGridLayout;
        grid->setSpacing(DesktopTheme::spaceS);
        for (int i = 0; i < swatches.size(); ++i) {
            // Copied per tile because the click handler runs long after this loop and its list
            // have ended.
            const ThemeSwatch s = swatches[i];
            auto* tile = new QPushButton(themeSwatchIcon(s.color, s.gradient, 22), s.name, content);
            tile->setObjectName(QStringLiteral("themeSwatch:") + s.name);
            // Only the colour is compared, not the gradient, so several swatches that share the
            // current colour are all marked.
            const bool isCurrent = s.color == current;
            tile->setProperty("kind", QStringLiteral("swatch"));
            tile->setProperty("current", isCurrent);
            QFont f = DesktopTheme::font(DesktopTheme::Type::bodySmall);
            f.setWeight(isCurrent ? QFont::Bold : QFont::Medium);
            tile->setFont(f);
            tile->setMinimumHeight(48);
            connect(tile, &QPushButton::clicked, this, [this, s] {
                // The choice must be stored before accept, since the waiting ask reads it once the
                // dialog has closed.
                chosen_ = s;
                accept();
            });
            // Four tiles to a row: the sixth swatch, i = 5, goes to row 1, column 1.
            grid->addWidget(tile, i / 4, i % 4);
        }
        list->addLayout(grid);
    }
    list->addStretch();
    scroll->setWidget(content);
    col->addWidget(scroll);
    auto* cancel = new QPushButton(themeText("themeCancel"), this);
    cancel->setObjectName(QStringLiteral("themeColourCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    col->addWidget(cancel, 0, Qt::AlignRight);
    frameDialog(this);
}

QCoro::Task<std::optional<ThemeSwatch>> ThemeColourPickerDialog::ask(QWidget* parent, QColor current) {
    // The dialog must outlive its own close so that chosen can be read, hence no delete on close
    // and an explicit deleteLater instead. The guarded pointer covers a parent destroyed during
    // the wait, which takes the dialog with it; the answer is then none.
    QPointer<ThemeColourPickerDialog> d = new ThemeColourPickerDialog(current, parent);
    co_await openDialogAndWait(d);
    std::optional<ThemeSwatch> chosen = d ? d->chosen() : std::nullopt;
    if (d) d->deleteLater();
    co_return chosen;
}

// The model is kept by reference and must outlive the dialog.
ThemeLibraryDialog::ThemeLibraryDialog(HotspotThemeViewModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    using namespace theme_dialogs_detail;
    setObjectName(QStringLiteral("themeLibrary"));
    setWindowTitle(themeText("themeLibraryTitle"));
    // The default question before a deletion; setDeleteQuestion replaces it. The lambda takes its
    // parent as an argument and captures nothing, so it holds no pointer to the dialog.
    askDelete_ = [](QWidget* parent, QString name) {
        return askThemeQuestion(parent, QStringLiteral("themeDeleteConfirm"), themeText("themeDeleteTitle"),
                                AppLocalizations::current().format("themeDeleteBody", {name}), themeText("themeDelete"),
                                true);
    };
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* title = new QLabel(themeText("themeLibraryTitle"), this);
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    col->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(760, 520);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    list->addWidget(heading(themeText("themePresets"), content));
    // The model's presets are empty until its init has filled them, so the built-in list stands
    // in. The cards draw only names and colours, so it makes no difference to them that the
    // built-in list has not been through the model's picture loading.
    list->addWidget(grid(model_.presets().isEmpty() ? kPresetThemes() : model_.presets(), false));
    list->addSpacing(DesktopTheme::spaceXl);
    list->addWidget(heading(themeText("themeMine"), content));
    // Has to exist before redraw runs at the end of the constructor, because redraw adds the saved
    // part to it. A layout of its own keeps that part in place between the heading and the stretch
    // when it is replaced.
    savedHolder_ = new QVBoxLayout;
    list->addLayout(savedHolder_);
    list->addStretch();
    scroll->setWidget(content);
    col->addWidget(scroll);
    auto* cancel = new QPushButton(themeText("themeCancel"), this);
    cancel->setObjectName(QStringLiteral("themeLibraryCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    col->addWidget(cancel, 0, Qt::AlignRight);
    redraw();
    frameDialog(this);
}

void ThemeLibraryDialog::redraw() {
    using namespace theme_dialogs_detail;
    // The old part contains the delete mark whose click led here, and that click may still be on
    // the call stack, so its removal is left to the event loop.
    if (saved_) saved_->deleteLater();
    const QList<QVariantMap> themes = model_.customThemes();
    if (themes.isEmpty()) {
        auto* none = new QLabel(themeText("themeNoSaved"), this);
        none->setObjectName(QStringLiteral("themeNoSaved"));
        DesktopTheme::style(none, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
        saved_ = none;
    } else {
        saved_ = grid(themes, true);
    }
    savedHolder_->addWidget(saved_);
}

// Builds the cards four to a row. With saved set, each card also gets a delete mark bound to its
// position in the list, so such a grid is valid only while the list is unchanged. After position 0
// of three is deleted, the former 1 and 2 become 0 and 1, which is why redraw makes a whole new
// grid.
QWidget* ThemeLibraryDialog::grid(const QList<QVariantMap>& themes, bool saved) {
    auto* holder = new QWidget(this);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(DesktopTheme::noMargins);
    grid->setSpacing(DesktopTheme::spaceL);
    for (int i = 0; i < themes.size(); ++i) {
        const QVariantMap theme = themes[i];
        auto* card = new theme_dialogs_detail::ThemeCard(theme, holder);
        card->setObjectName((saved ? QStringLiteral("themeSaved:") : QStringLiteral("themePreset:")) +
                            QString::number(i));
        connect(card, &QPushButton::clicked, this, [this, theme] {
            chosen_ = theme;
            accept();
        });
        if (saved) {
            // The mark is a child of the card and takes its own clicks, so pressing it does not
            // also choose the theme and close the dialog.
            auto* close = new QToolButton(card);
            close->setObjectName(QStringLiteral("themeDelete:") + QString::number(i));
            close->setText(QStringLiteral("\u00D7"));
            close->setAutoRaise(true);
            QColor mark = theme_dialogs_detail::colourOf(theme, "textColor");
            mark.setAlphaF(0.7);
            DesktopTheme::setTextColour(close, mark);
            close->move(card->minimumWidth() - DesktopTheme::spaceXl, DesktopTheme::spaceXs);
            const QString name = theme.value(QStringLiteral("name")).toString();
            connect(close, &QToolButton::clicked, this,
                    [this, i, name] { detach(remove(i, name), QStringLiteral("Theme")); });
        }
        grid->addWidget(card, i / 4, i % 4);
    }
    // Equal stretch on all four columns, filled or not, so that one or two cards do not spread
    // over the whole row.
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    return holder;
}

// The name serves only the question; the position decides what is deleted. The dialog may be
// closed and destroyed during either wait, so it is checked after both: if it has gone by the time
// of the answer nothing is deleted, and if it goes during the deletion only the redraw is skipped.
QCoro::Task<> ThemeLibraryDialog::remove(int position, QString name) {
    QPointer<ThemeLibraryDialog> self(this);
    const bool yes = co_await askDelete_(this, name);
    if (!self || !yes) co_return;
    co_await model_.deleteCustomTheme(position);
    if (self) redraw();
}

QCoro::Task<std::optional<QVariantMap>> ThemeLibraryDialog::ask(QWidget* parent, HotspotThemeViewModel& model) {
    // Held open past its close to read the choice, as in the colour picker. A cancel returns none
    // but does not undo deletions already made in the dialog.
    QPointer<ThemeLibraryDialog> d = new ThemeLibraryDialog(model, parent);
    co_await openDialogAndWait(d);
    std::optional<QVariantMap> chosen = d ? d->chosen() : std::nullopt;
    if (d) d->deleteLater();
    co_return chosen;
}

} // namespace qm
