#pragma once

#include "features/slip/model/pos_slip_design.h"

#include <QString>

#include <optional>

namespace qm {

enum class PosSlipElement { shopName, qr, plan, code, description, date, serial };

QString nameOf(PosSlipElement e);
std::optional<PosSlipElement> posSlipElementFromName(const QString& name);

enum class PosLineKind { text, qr, separator, blank, rule };
QString nameOf(PosLineKind k);

// The right-hand column of a line that two elements share.
struct PosSlipShare {
    QString text;
    PosSlipElement element = PosSlipElement::code;
    int size = 1;
    bool bold = false;
    bool substituted = false;
    // The split point on a grid of 12 columns (1..11): the line's own text fills
    // the left `column` twelfths, the share the rest.
    int column = 6;

    bool operator==(const PosSlipShare&) const = default;
    QString toString() const;
};

// One line of a text-mode slip.
struct PosSlipLine {
    PosLineKind kind = PosLineKind::text;
    QString text;
    std::optional<PosSlipElement> element;
    int size = 1;
    bool bold = false;
    bool substituted = false;
    PosSlipAlign align = PosSlipAlign::center;
    std::optional<PosSlipShare> share;

    bool operator==(const PosSlipLine&) const = default;
    QString toString() const;

    static PosSlipLine blank() { return PosSlipLine{PosLineKind::blank}; }
};

size_t qHash(const PosSlipShare& s, size_t seed = 0);
size_t qHash(const PosSlipLine& l, size_t seed = 0);

} // namespace qm
