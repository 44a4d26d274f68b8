#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/desktop/theme/terminal_palette.h"

#include <QWidget>

namespace qm {

namespace {

using T = DesktopTheme;

QString selector(StyleScope scope, const QString& name) {
    QString type;
    switch (scope) {
    case StyleScope::id: break;
    case StyleScope::frame: type = QStringLiteral("QFrame"); break;
    case StyleScope::widget: type = QStringLiteral("QWidget"); break;
    case StyleScope::dialog: type = QStringLiteral("QDialog"); break;
    case StyleScope::button: type = QStringLiteral("QPushButton"); break;
    case StyleScope::toolButton: type = QStringLiteral("QToolButton"); break;
    case StyleScope::label: type = QStringLiteral("QLabel"); break;
    case StyleScope::lineEdit: type = QStringLiteral("QLineEdit"); break;
    }
    return name.isEmpty() ? type : type + QLatin1Char('#') + name;
}

QString sel(const RoleArgs& a, StyleScope fallback) { return selector(a.scope.value_or(fallback), a.name); }

QColor col(const RoleArgs& a, const QColor& fallback) { return a.colour.value_or(fallback); }
QColor second(const RoleArgs& a, const QColor& fallback) { return a.second.value_or(fallback); }

} // namespace

QString DesktopTheme::sheet(Role role, const RoleArgs& a) {
    switch (role) {
    case Role::plain: return QString();

    // Boxes.
    case Role::card:
        return boxSheet(sel(a, Scope::id), col(a, surface),
                        a.noBorder ? std::nullopt : std::optional<QColor>(second(a, outline)), a.size.value_or(radiusM),
                        a.width.value_or(1));
    case Role::panel: return boxSheet(sel(a, Scope::id), col(a, surface), std::nullopt, a.size.value_or(radiusM));
    case Role::box:
        return boxSheet(sel(a, Scope::id), col(a, surface), a.second, a.size.value_or(radiusM), a.width.value_or(1));
    case Role::tintPanel:
        return QStringLiteral("%1 { background: %2; border-radius: 8px; }")
            .arg(sel(a, Scope::frame), col(a, alternateBackground).name());
    case Role::outlineBox:
        return QStringLiteral("%1 { border: 1px solid %2; border-radius: %3px; }")
            .arg(sel(a, Scope::frame), col(a, error).name())
            .arg(a.size.value_or(8));
    case Role::quietBox: return boxSheet(sel(a, Scope::frame), alternateBackground, outline);
    case Role::infoBox: return boxSheet(sel(a, Scope::frame), accentContainer, secondary);
    case Role::warningBox: return boxSheet(sel(a, Scope::frame), warningContainer, warning);
    case Role::errorBox: return boxSheet(sel(a, Scope::frame), errorContainer, error);
    case Role::cableWarning: return boxSheet(QStringLiteral("qm--DesktopCableWarning"), warningContainer, warning);
    case Role::topCard:
        return boxSheet(sel(a, Scope::frame), surface, std::nullopt, radiusL, 0,
                        QStringLiteral("border-bottom-left-radius: 0px; "
                                       "border-bottom-right-radius: 0px;"));
    case Role::dialogBox:
        return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
            .arg(sel(a, Scope::dialog), surface.name(), outline.name());
    case Role::optionDialog:
        return QStringLiteral("%1 { background: %2; border: 1px solid %3; }")
            .arg(sel(a, Scope::dialog), surface.name(), outline.name());
    case Role::focusFrame:
        return QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: 10px; }")
            .arg(a.name)
            .arg(a.on ? QStringLiteral("1.6") : QStringLiteral("1"))
            .arg((a.on ? accent : selection).name());
    case Role::accentStrip: return QStringLiteral("%1 { background: %2; }").arg(sel(a, Scope::widget), accent.name());
    case Role::accentTitleBar:
        return QStringLiteral("%1 { background: %2; } QLabel, QToolButton { color: %3; }")
            .arg(sel(a, Scope::widget), accent.name(), onAccent.name());
    case Role::busyVeil: return QStringLiteral("%1 { background: rgba(0, 0, 0, 179); }").arg(sel(a, Scope::widget));
    case Role::pdfSheet:
        return QStringLiteral("%1 { background: white; border: 1px solid %2; }")
            .arg(sel(a, Scope::frame), outline.name());
    case Role::pdfEmptyCell:
        return QStringLiteral("%1 { border: 1px dashed %2; }").arg(sel(a, Scope::frame), outline.name());
    case Role::creditLine:
        return QStringLiteral("qm--VoucherCreditLine { background: %1; border: 1px solid %2; border-radius: 8px; }"
                              " QLabel { color: %3; font-weight: %4; }")
            .arg(col(a, accentContainer).name(), second(a, accentDark).name(QColor::HexArgb),
                 a.third.value_or(accentDark).name(), a.on ? QStringLiteral("600") : QStringLiteral("500"));

    // Texts.
    case Role::caption: return QStringLiteral("font-size: 11px; color: %1;").arg(secondaryText.name());
    case Role::boxCaption: return QStringLiteral("font-size: 11px; color: %1; border: none;").arg(secondaryText.name());
    case Role::heading:
        return QStringLiteral("font-size: %1px; font-weight: 600; color: %2;")
            .arg(a.size.value_or(17))
            .arg(text.name());
    case Role::boldTitle: return QStringLiteral("font-size: %1px; font-weight: 600;").arg(a.size.value_or(17));
    case Role::titleBarText:
        return QStringLiteral("color: %1; font-size: 17px; font-weight: 600;").arg(onAccent.name());
    case Role::bodyText: return QStringLiteral("font-size: 14px; color: %1;").arg(text.name());
    case Role::monoText: return QStringLiteral("font-family: monospace; border: none;");
    case Role::errorText: return QStringLiteral("color: %1; font-size: 12px;").arg(error.name());
    case Role::errorBarText: return QStringLiteral("color: %1; border: none;").arg(error.name());
    case Role::mark: return QStringLiteral("color: %1; font-weight: 700;").arg(col(a, text).name());
    case Role::outcomeText: return QStringLiteral("color: %1; font-weight: 600;").arg(col(a, text).name());
    case Role::sectionHead: return QStringLiteral("font-weight: 700; font-size: 16px;");
    case Role::veilText: return QStringLiteral("color: white;");
    case Role::statusPill:
        return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 3px 10px; }")
            .arg(col(a, neutral).name(), StatusPalette::white.name());
    case Role::statusChip:
        return boxSheet(
            QStringLiteral("QLabel"), col(a, accentContainer), std::nullopt, radiusL, 0,
            QStringLiteral("padding: 2px %1px; color: %2;").arg(a.size.value_or(10)).arg(second(a, text).name()));
    case Role::outlineChip:
        return QStringLiteral("border:1px solid %1; border-radius:10px; padding:2px 8px;").arg(outline.name());
    case Role::stepCircle:
        return boxSheet(QStringLiteral("QLabel"), a.on ? accent : outline, std::nullopt, a.size.value_or(12), 0,
                        QStringLiteral("color: %1;").arg(a.on ? QStringLiteral("white") : secondaryText.name()));
    case Role::accentLabel:
        return boxSheet(QStringLiteral("QLabel"), accentContainer, std::nullopt, a.size.value_or(radiusM));
    case Role::noticeLabel: return boxSheet(QStringLiteral("QLabel"), surface, col(a, warning));
    case Role::wanTag:
        return boxSheet(QStringLiteral("QLabel"), col(a, accentContainer), std::nullopt, radiusS, 0,
                        QStringLiteral("padding:0 4px;"));
    case Role::dangerLink:
        return QStringLiteral("QLabel { color: %1; background: transparent; }"
                              " QLabel:hover { background: %2; }")
            .arg(css(error), css(errorContainer));

    // Buttons.
    case Role::accentButton:
        return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; }"
                              "QPushButton:disabled { background: %3; }")
            .arg(accent.name(), onAccent.name(), col(a, hint).name());
    case Role::filledButton:
        return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                              "padding: 6px 14px; }")
            .arg(css(col(a, accent)), css(onAccent));
    case Role::actionButton:
        return boxSheet(QStringLiteral("QPushButton"), col(a, accent), std::nullopt, a.size.value_or(radiusS), 0,
                        QStringLiteral("color: white; padding: 6px 16px;"));
    case Role::staffActionButton:
        return boxSheet(QStringLiteral("QPushButton"), col(a, accent), std::nullopt, radiusS, 0,
                        QStringLiteral("color: ") + css(onAccent) + QStringLiteral("; padding: 6px 14px;"));
    case Role::silentActionButton:
        return boxSheet(QStringLiteral("QPushButton"), col(a, accent), std::nullopt, radiusS, 0,
                        QStringLiteral("color: transparent;"));
    case Role::dangerButton:
        return boxSheet(QStringLiteral("QPushButton"), error, std::nullopt, radiusS, 0,
                        QStringLiteral("color: white;"));
    case Role::rentButton:
        return boxSheet(QStringLiteral("QPushButton"), accent, std::nullopt, radiusL, 0,
                        QStringLiteral("color: white; padding: 10px 18px;"));
    case Role::saveButton:
        return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 8px; }")
            .arg(accent.name(), onAccent.name());
    case Role::fab:
        return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 26px; font-size: 24px; }")
            .arg(accent.name(), onAccent.name());
    case Role::deleteButton:
        return QStringLiteral("QPushButton:enabled { background: %1; color: %2; }").arg(error.name(), onAccent.name());
    case Role::printButton:
        return QStringLiteral("%1 { background: %2; color: %3; padding: 6px 16px; "
                              "border-radius: 4px; }")
            .arg(sel(a, Scope::button), accent.name(), onAccent.name());
    case Role::outlineDangerButton:
        return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                              "border-radius: 4px; padding: 8px 16px; }"
                              "QPushButton:disabled { color: %2; border-color: %2; }")
            .arg(col(a, StatusPalette::red).name(), hint.name());
    case Role::filledDangerButton:
        return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px; "
                              "padding: 8px 16px; }")
            .arg(col(a, StatusPalette::red).name(), onAccent.name());
    case Role::cardButton:
        return QStringLiteral("%1 { border: 1px solid %2; border-radius: 10px; text-align: left; "
                              "background: %3; }")
            .arg(sel(a, Scope::button), outline.name(), surface.name());
    case Role::outlineCardButton:
        return QStringLiteral("%1 { border: 1px solid %2; border-radius: 10px; text-align: left; }")
            .arg(sel(a, Scope::button), outline.name());
    case Role::optionButton:
        return QStringLiteral("QPushButton { text-align: left; padding: 10px; border: 1px solid %1; "
                              "border-radius: 8px; background: %2; }")
            .arg(outline.name(), surface.name());
    case Role::chosenOption:
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %2; "
                              "border-radius: 4px; padding: 6px 10px; }")
            .arg(accentContainer.name(), accent.name());
    case Role::filterChip:
        return a.on ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: "
                                     "14px; padding: 5px 12px; }")
                          .arg(col(a, accent).name(), StatusPalette::white.name())
                    : QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                     "border-radius: 14px; padding: 5px 12px; }")
                          .arg(surface.name(), text.name(), outline.name());
    case Role::segmentButton:
        return a.on ? boxSheet(sel(a, Scope::button), accent, accent, radiusS, 1,
                               QStringLiteral("color:%1; padding:4px 10px;").arg(onAccent.name()))
                    // The text colour too: the application's button rule would give white on white.
                    : boxSheet(sel(a, Scope::button), surface, hint, radiusS, 1,
                               QStringLiteral("color:%1; padding:4px 10px;").arg(text.name()));
    case Role::limitChip:
        return boxSheet(QStringLiteral("QPushButton"), a.on ? accentContainer : surface, a.on ? secondary : outline,
                        radiusL, 1, QStringLiteral("padding: 4px 12px; color: %1;").arg(css(a.on ? secondary : text)));
    case Role::pickerButton: return boxSheet(QStringLiteral("QPushButton"), surface, strongOutline, radiusM);
    case Role::endButton:
        return boxSheet(QStringLiteral("QPushButton"), surface, col(a, outline), radiusM, 1,
                        QStringLiteral("padding: 6px 12px; color: %1;").arg(col(a, outline).name()));
    case Role::confirmFill: return QStringLiteral("background:%1; color:%2;").arg(css(col(a, accent)), css(onAccent));
    case Role::toggleButton:
        return QStringLiteral("QToolButton { border:1px solid %1; padding:4px 12px; background:%2; }"
                              "QToolButton:checked { background:%3; }")
            .arg(strongOutline.name(), surface.name(), accentContainer.name());
    case Role::railButton:
        return a.on ? QStringLiteral("QPushButton { text-align: left; border: none; border-left: 4px solid %1; "
                                     "background: %2; }")
                          .arg(css(accent), css(accentContainer))
                    : QStringLiteral(
                          "QPushButton { text-align: left; border: none; border-left: 4px solid transparent; }");
    case Role::choiceButton: return QStringLiteral("text-align: left; padding: 12px;");
    case Role::menuButton: return QStringLiteral("text-align: left; padding: 10px 8px;");
    case Role::snackAction:
        return QStringLiteral("QPushButton { background: transparent; color: %1; }").arg(css(onDarkAction));

    // Fields, bars and the rest.
    case Role::roundField:
        return QStringLiteral(
            "QLineEdit { border-radius: 12px; padding: 8px 10px; lineedit-password-character: 8226; }");
    case Role::maskedField:
        return a.on ? QStringLiteral("QLineEdit { lineedit-password-character: 8226; border: 1px solid %1; }")
                          .arg(css(error))
                    : QStringLiteral("QLineEdit { lineedit-password-character: 8226; }");
    case Role::badField: return boxSheet(QStringLiteral("QLineEdit"), surface, error, radiusS);
    case Role::clearField: return QStringLiteral("QLineEdit { background: transparent; }");
    case Role::meterBar:
        return QStringLiteral("QProgressBar { background: %1; border: none; border-radius: %3px; }"
                              " QProgressBar::chunk { background: %2; border-radius: %3px; }")
            .arg(css(col(a, outline)), css(second(a, accent)))
            .arg(a.size.value_or(3));
    case Role::usageBar:
        return boxSheet(QStringLiteral("QProgressBar"), outline, std::nullopt, 2, 0) +
               boxSheet(QStringLiteral("QProgressBar::chunk"), col(a, accent), std::nullopt, 2, 0);
    case Role::flatBar:
        return QStringLiteral("QProgressBar { background:%1; border:none; } QProgressBar::chunk "
                              "{ background:%2; }")
            .arg(col(a, outline).name(), second(a, hint).name());
    case Role::busyBar: return QStringLiteral("QProgressBar::chunk { background:%1; }").arg(col(a, accent).name());
    case Role::table:
        return QStringLiteral(
                   "QTableView { background: %1; border: none; }"
                   " QTableView::item { padding-left: %4px; padding-right: %4px; border-bottom: 1px solid %2; }"
                   " QHeaderView::section { background: %3; border: none; border-bottom: 1px solid %5;"
                   " padding-left: %4px; padding-right: %4px; color: %6; }")
            .arg(css(surface), css(faintOutline), css(tableHeader))
            .arg(a.size.value_or(spaceS))
            .arg(css(outline), css(text));
    case Role::ruleLine: return boxSheet(QStringLiteral("QFrame"), outline, std::nullopt, 0);
    case Role::toast:
        return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 10px 16px; }")
            .arg(css(toastBackground), css(onAccent));
    case Role::snackBar:
        return QStringLiteral("QFrame#floatingSnackBar { background: %1; border-radius: 12px; }"
                              " QLabel { color: %2; background: transparent; }")
            .arg(css(col(a, snackBackground)), css(onAccent));
    case Role::modeTile:
        return QStringLiteral("qm--ModeTile { background: %1; border: 1px solid %2; border-radius: 10px;"
                              " text-align: left; padding: 0px; }"
                              " qm--ModeTile:hover { background: %3; border: 1px solid %4; }"
                              " qm--ModeTile:pressed { background: %5; }"
                              " qm--ModeTile:focus { border: 1px solid %4; }")
            .arg(css(surface), css(strongOutline), css(rowHover), css(secondary), css(accentContainer));
    case Role::scaffoldTopBar:
        return QStringLiteral("QLabel { color: %1; background: transparent; }"
                              " QToolButton { background: transparent; border: none; padding: 4px; }"
                              " QToolButton:hover { background: %2; border-radius: 4px; }")
            .arg(css(onAccent), css(col(a, hover)));
    case Role::supportPill:
        return boxSheet(QStringLiteral("QLabel"), translucentSurface, outline, 14, 1,
                        QStringLiteral("padding: 4px 12px;"));
    case Role::supportTrailing:
        return QStringLiteral("background: %1; border-radius: 14px;").arg(css(translucentSurface));
    case Role::taskbar:
        return QStringLiteral("#desktopTaskbar { background: %1; border-top: 1px solid %2; }")
            .arg(css(taskbar), css(outline));
    case Role::transparentScroll:
        return QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    case Role::taskButtonFocused:
        return QStringLiteral("QToolButton { background: %1; border: none; border-bottom: 2px solid %2; "
                              "color: %3; border-radius: 4px; }")
            .arg(css(selection), css(accentDark), css(text));
    case Role::taskButtonOpen:
        return QStringLiteral("QToolButton { background: %1; border: 1px solid %2; color: %3; border-radius: 4px; }")
            .arg(css(surface), css(taskButtonOutline), css(text));
    case Role::taskButtonMinimised:
        return QStringLiteral("QToolButton { background: transparent; border: none; color: %1; }")
            .arg(css(secondaryText));
    case Role::railTile:
        return a.on ? QStringLiteral("RailTile, QWidget#%1 { background: %2; border-radius: 8px; }"
                                     " QLabel { color: %3; font-weight: 600; background: transparent; }")
                          .arg(a.name, css(accentContainer), css(accent))
                    : QStringLiteral("QWidget#%1 { background: transparent; border-radius: 8px; }"
                                     " QWidget#%1:hover { background: %2; }"
                                     " QLabel { color: %3; background: transparent; }")
                          .arg(a.name, css(hover), css(text));
    case Role::windowTitleBar:
        return QStringLiteral("qm--DesktopTitleBar { background: %1; }"
                              " QLabel { color: %2; background: transparent; }"
                              " QToolButton { color: %2; border: none; }"
                              " QToolButton:hover { background: %3; }")
            .arg(col(a, accent).name(), second(a, onAccent).name(), css(a.third.value_or(hover)));
    case Role::languageRow:
        return a.on ? QStringLiteral("#%1 { background: %2; }").arg(a.name, css(accentContainer))
                    : QStringLiteral("#%1:hover { background: %2; }").arg(a.name, css(hover));
    case Role::terminalMenu:
        return QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: %3px 0px; }"
                              " QMenu::separator { height: 1px; background: %2; margin: %3px 0px; }")
            .arg(css(TerminalPalette::menuBackground), css(TerminalPalette::menuDivider))
            .arg(spaceXs);
    case Role::terminalToolbar:
        return boxSheet(QStringLiteral("QFrame#terminal-toolbar"), TerminalPalette::touchAccent, std::nullopt, radiusM,
                        0) +
               QStringLiteral(" QPushButton { color: %1; background: transparent; border: none;"
                              " padding: %2px %3px; }")
                   .arg(css(TerminalPalette::onTouchAccent))
                   .arg(spaceS)
                   .arg(spaceM);
    case Role::terminalConfirm:
        return boxSheet(QStringLiteral("QPushButton"), TerminalPalette::touchAccent, std::nullopt, radiusS, 0,
                        QStringLiteral("color: %1;").arg(css(TerminalPalette::onTouchAccent)));
    }
    return QString();
}

void DesktopTheme::apply(QWidget* w, Role role, const RoleArgs& args) { setSheet(w, sheet(role, args)); }

void DesktopTheme::addPasswordMask(QWidget* edit) {
    if (!edit) return;
    QString rules = edit->styleSheet();
    if (!rules.contains(QLatin1String("lineedit-password-character")))
        rules += QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }");
    setSheet(edit, rules);
}

} // namespace qm
