#pragma once

// The dashboard's tones and figure formats: money, byte counts, clock times
// and the tone of a used fraction.

#include <QDateTime>
#include <QString>

#include <optional>

namespace qm {

// How a figure is coloured.
enum class DashTone { normal, good, warn, bad, muted };

enum class UtilisationLevel { unknown, normal, warn, critical };

// none or not a number: unknown; 0.9 and above: critical; 0.7 and above: warn.
UtilisationLevel utilisationLevel(std::optional<double> fraction);
DashTone toneForUtilisation(std::optional<double> fraction);

// "#,###", signed below zero.
QString dashMoney(qint64 amount);
// "—" for none; GB with one decimal from 2^30, whole MB from 2^20, else whole KB.
QString dashBytes(std::optional<qint64> count);
// HH:MM:SS of a local time.
QString dashClockTime(const QDateTime& time);

} // namespace qm
