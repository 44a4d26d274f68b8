#pragma once

// The human names of LAN ports: the interface's comment, cleaned before it is
// written, judged, read back from the interface table, shown and ordered.

#include "core/routeros/command_executor.h"

#include <QHash>
#include <QString>

#include <optional>

namespace qm {

inline constexpr int kPortNameMaxLength = 40;

// "<port> · <name>" when the trimmed name is not empty, else the port.
QString portLabelText(const QString& port, const std::optional<QString>& name);
// Trimmed (Unicode White_Space and U+FEFF), inner white-space runs folded to one space.
QString cleanPortComment(const QString& text);
// None when acceptable; else "contains a control character, a quote or a
// backslash" or "longer than 40 characters" (code points of the cleaned text).
std::optional<QString> portCommentProblem(const QString& text);
// Interface name -> comment, from "/interface/print" rows with "name" and "comment".
QHash<QString, QString> portNameByInterface(const RouterRows& rows);
// Natural order of port names: "ether2" before "ether10"; negative, zero or positive.
int comparePortNames(const QString& a, const QString& b);

} // namespace qm
