#pragma once

#include <QString>

namespace qm {

// A size in PDF points, as the card-sheet rules answer it.
struct SheetSize {
    double height = 0;
    double width = 0;
    friend bool operator==(const SheetSize&, const SheetSize&) = default;
};

// The page and card sizes of a card sheet, in points (portrait only).
class VoucherSheetGeometry {
public:
    // The margin around the card grid (10 mm) and the space between cards.
    static constexpr double kMargin = 28.34645669291339;
    static constexpr double kSpacing = 1.5;

    // "A3", "A4", "A5", "Letter", "Legal"; any other name gives A4.
    static SheetSize pageSize(const QString& pageType);
    // One card of a page holding `columns` x `rows` cards; counts below 1 count as 1
    // and a side below 1 point becomes 1 point.
    static SheetSize cellSize(int columns, const QString& pageType, int rows);
};

} // namespace qm
