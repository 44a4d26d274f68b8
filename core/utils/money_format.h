#pragma once

#include <QString>

namespace qm {

// A whole amount in the pattern "#,###": thousands grouped with commas, no
// decimals, "0" for zero, a leading "-" below zero. Real amounts are rounded.
QString formatMoney(qint64 amount);
QString formatMoney(double amount);

} // namespace qm
