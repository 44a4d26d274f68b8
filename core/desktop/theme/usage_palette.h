/*
 * Holds the fixed colours of the data usage screens as constants, with no logic and no state that
 * changes. Single colours are mostly QColor objects built from red, green and blue; the chart
 * series are constexpr QRgb values written as alpha, red, green, blue, so each of them needs its
 * leading FF to be opaque. Several entries share a value but are separate constants, so a change
 * to one does not carry over to its twins.
 */
#pragma once

#include <QColor>
#include <QRgb>

#include <array>

namespace qm {

// The colours of the data usage screens: the two directions, the slices of the
// usage pie and its plans, the efficiency bands and the states of the cards.
struct UsagePalette {
    static inline const QColor download{0x00, 0x79, 0x6B};
    static inline const QColor upload{0x39, 0x49, 0xAB};
    static inline const QColor figure{0x0D, 0x47, 0xA1};
    static inline const QColor cardGrey{0x75, 0x75, 0x75};
    static inline const QColor problem{0xEF, 0x6C, 0x00};
    static inline const QColor faint{0xBD, 0xBD, 0xBD};
    // Equal to faint today, yet set on its own; the same holds for wanBadge and tileChosen below.
    static inline const QColor notRunning{0xBD, 0xBD, 0xBD};
    static inline const QColor headText{0x1F, 0x29, 0x37};
    static inline const QColor wanText{0x0D, 0x47, 0xA1};
    static inline const QColor wanBadge{0xE3, 0xF2, 0xFD};
    static inline const QColor tileChosen{0xE3, 0xF2, 0xFD};
    static inline const QColor tileChosenBorder{0x90, 0xCA, 0xF9};
    static inline const QColor tile{0xFA, 0xFA, 0xFA};
    static inline const QColor tileBorder{0xE0, 0xE0, 0xE0};
    static inline const QColor live{0x2E, 0x7D, 0x32};
    static inline const QColor liveFill{0xE8, 0xF5, 0xE9};
    static inline const QColor staleFill{0xFF, 0xF3, 0xE0};
    static inline const QColor pillFill{0xF5, 0xF5, 0xF5};
    static inline const QColor warningText{0xE6, 0x51, 0x00};
    static inline const QColor barTrack{0xEE, 0xEE, 0xEE};

    // The donut.
    static inline const QColor donutGap{Qt::white};
    static inline const QColor donutTrack{0xEE, 0xEE, 0xEE};

    // The slices by kind, in the order of UsageSliceKind (network slices take networks).
    static constexpr std::array<QRgb, 12> categories{0xFF2A78D6, 0xFF4A3AA7, 0xFFEDA100, 0xFF1BAF7A,
                                                     0xFF9E9E9E, 0xFF4DB6AC, 0xFFB0BEC5, 0xFF757575,
                                                     0xFFE0E0E0, 0xFF81D4FA, 0xFFBDBDBD, 0xFFBDBDBD};
    static constexpr QRgb leak = 0xFFF57C00;
    static constexpr std::array<QRgb, 3> networks{0xFF4DB6AC, 0xFFA1887F, 0xFF78909C};
    // Eight entries, so an index must stay within 0 to 7; the array does not wrap by itself when
    // there are more plans.
    static constexpr std::array<QRgb, 8> plans{0xFF1E88E5, 0xFF26A69A, 0xFFFFA726, 0xFF43A047,
                                               0xFFF06292, 0xFF0097A7, 0xFFFFA000, 0xFF8D6E63};
    static constexpr QRgb noPlan = 0xFF9E9E9E;
    // The same grey as the last two entries of categories, so the colour alone does not tell them
    // apart.
    static constexpr QRgb otherPlans = 0xFFBDBDBD;
    static constexpr QRgb good = 0xFF388E3C;
    // The same orange as problem, but as a QRgb; a change of tone has to be made in both forms.
    static constexpr QRgb fair = 0xFFEF6C00;
    static constexpr QRgb poor = 0xFFD32F2F;

    // Usage by time of day.
    static inline const QColor hourDownload{0x0D, 0x47, 0xA1};
    static inline const QColor hourUpload{0x90, 0xCA, 0xF9};
    static inline const QColor hourGrid{0xE0, 0xE0, 0xE0};
    static inline const QColor hourStroke{0xBD, 0xBD, 0xBD};
    static inline const QColor hourEmpty{0xF5, 0xF5, 0xF5};
    static inline const QColor hourHighlight{0xE3, 0xF2, 0xFD};
    static inline const QColor hourText{0x75, 0x75, 0x75};
    static inline const QColor partTile{0xFA, 0xFA, 0xFA};
};

} // namespace qm
