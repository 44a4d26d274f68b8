/*
 * Shared builders for the slip tests. spec() and design() start from default Fields, apply the
 * caller's change and move the result into the constructor, so its clamping runs as usual. cell()
 * fills one design cell.
 */
#pragma once

#include "features/slip/api/pos_slip_spec.h"

#include <QByteArray>

#include <functional>

namespace qm::test {

// Slip settings made from the defaults by one change.
inline PosSlipSpec spec(const std::function<void(PosSlipSpec::Fields&)>& change) {
    PosSlipSpec::Fields f;
    change(f);
    return PosSlipSpec(std::move(f));
}

inline PosDesignCell cell(int row, int column, PosDesignElement e, int size = 24, int span = 1) {
    PosDesignCell c;
    c.row = row;
    c.column = column;
    c.columnSpan = span;
    c.element = e;
    c.size = size;
    return c;
}

// A design without a separator line unless `more` says otherwise.
inline PosSlipDesign design(QList<PosDesignTrack> cols, QList<PosDesignTrack> rows, QList<PosDesignCell> cells,
                            const std::function<void(PosSlipDesign::Fields&)>& more = {}) {
    PosSlipDesign::Fields f;
    f.columns = std::move(cols);
    f.rows = std::move(rows);
    f.cells = std::move(cells);
    f.separator = PosLineStyle::none;
    // Calling an empty std::function would throw, and `more` is empty by default.
    if (more) more(f);
    return PosSlipDesign(std::move(f));
}

// Spaces are removed first, so callers can group digits by command: "1B40 1B32" gives four bytes.
inline QByteArray hexBytes(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

} // namespace qm::test
