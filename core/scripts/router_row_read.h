#pragma once

#include "core/routeros/router_row.h"

#include <QString>
#include <QVariant>

namespace qm {

// A router row's field as text, trimmed; empty when absent.
QString rowField(const RouterRow& row, const QString& field);

// A router row's flag: a boolean taken as it is, otherwise true when the trimmed,
// lower-cased text is "true" or "yes".
bool rowFlag(const RouterRow& row, const QString& field);

// The same reading of a flag for a value on its own.
bool flagValue(const QVariant& value);

} // namespace qm
