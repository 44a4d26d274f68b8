#pragma once

#include "core/routeros/check_reads.h"

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <exception>

namespace qm {

// Every sentence of the enforcement services waits at most this long.
inline constexpr std::chrono::milliseconds kEnforcementDeadline{12'000};

// One read of an audit: shared through the check run's reads when given,
// else sent on its own.
QCoro::Task<RouterRows> enforcementRead(RouterCommandFn commands, CheckReads* reads, QStringList words);

// Sends `sentence`, a set of `fields` on the row of `path` that `key` names (its
// id or its name). A reply lost or late counts when that row, read again, holds
// every field as sent; otherwise the write's failure is thrown.
QCoro::Task<> enforcementSetJudged(RouterCommandFn commands, QStringList sentence, QString path, QString key,
                                   QList<QPair<QString, QString>> fields);

// A caught failure as the enforcement services keep it: the short form.
QString enforcementFailure(const std::exception_ptr& error);

} // namespace qm
