#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace qm {

// What a styled widget is to the screen. Each role makes its style sheet from
// the theme tokens; views name a role, never write the rules themselves.
enum class StyleRole {
    plain, // no sheet (takes a sheet away)

    // Boxes, selected by object name (see RoleArgs::scope).
    card,       // surface, outline border, radius M (colour, border, size, width may differ)
    panel,      // a filled box without a border (colour, size)
    box,        // a box in the caller's colours: colour, optional border, size, width
    tintPanel,  // a filled box, radius 8, no border rule
    outlineBox, // a border only (colour; size = radius, 8 by default)
    quietBox,   // alternate background, outline border
    infoBox,    // accent container, secondary border
    warningBox, // warning container, warning border
    errorBox,   // error container, error border
    cableWarning,
    topCard,   // a card with square bottom corners
    dialogBox, // a rounded dialog face
    optionDialog,
    focusFrame,  // a picker frame: thicker accent border when `on`
    accentStrip, // a bar in the accent colour
    accentTitleBar,
    busyVeil,
    pdfSheet,
    pdfEmptyCell,
    creditLine, // colour = background, second = border, third = text; `on` when short

    // Texts.
    caption,      // small secondary text
    boxCaption,   // the same inside a bordered box
    heading,      // semibold text colour heading; size in px
    boldTitle,    // semibold title; size in px
    titleBarText, // on the accent title bar
    bodyText,
    monoText,
    errorText,
    errorBarText,
    mark,        // a bold mark in colour
    outcomeText, // a semibold line in colour
    sectionHead,
    veilText,
    statusPill, // colour = fill
    statusChip, // colour = tint, second = text; size = side padding (10)
    outlineChip,
    stepCircle,  // a numbered step, filled when `on`; size = radius
    accentLabel, // accent container face; size = radius
    noticeLabel, // a surface label with a border in colour
    wanTag,
    dangerLink,

    // Buttons.
    accentButton, // colour = the disabled face
    filledButton, // colour = the face
    actionButton, // colour = the face; size = radius (S)
    staffActionButton,
    silentActionButton,
    dangerButton,
    rentButton,
    saveButton,
    fab,
    deleteButton,
    printButton,
    outlineDangerButton, // colour = the ink
    filledDangerButton,  // colour = the face
    cardButton,          // selected by name
    outlineCardButton,   // selected by name
    optionButton,
    chosenOption,
    filterChip, // `on`: filled in colour; else outlined
    segmentButton,
    limitChip,
    pickerButton,
    endButton, // colour = the tone
    confirmFill,
    toggleButton,
    railButton, // `on` when shown
    choiceButton,
    menuButton,
    snackAction,

    // Fields, bars and the rest.
    roundField,
    maskedField, // "•" for each letter; `on` draws the error outline
    badField,
    clearField,
    meterBar, // colour = track, second = fill; size = radius
    usageBar, // colour = fill
    flatBar,  // colour = track, second = fill
    busyBar,  // colour = chunk
    table,    // size = the cell padding
    ruleLine,
    toast,
    snackBar, // colour = the face
    modeTile,
    scaffoldTopBar, // colour = the hover face
    supportPill,
    supportTrailing,
    taskbar,
    transparentScroll,
    taskButtonFocused,
    taskButtonOpen,
    taskButtonMinimised,
    railTile,       // `on` when highlighted; selected by name
    windowTitleBar, // colour = face, second = text, third = hover
    languageRow,    // `on` for the current one; selected by name
    terminalMenu,
    terminalToolbar,
    terminalConfirm, // the last one (the tests walk the roles up to it)
};

// How a role's rules select their widget: the type, then "#name" when a name is given.
enum class StyleScope { id, frame, widget, dialog, button, toolButton, label, lineEdit };

// The few things a role takes from its call site.
struct RoleArgs {
    QString name; // the object name the rules select
    std::optional<StyleScope> scope;
    std::optional<QColor> colour;
    std::optional<QColor> second;
    std::optional<QColor> third;
    std::optional<int> size;
    std::optional<int> width;
    bool on = false;
    bool noBorder = false; // card: the border left out
};

} // namespace qm
