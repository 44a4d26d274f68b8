#pragma once

// One expired voucher (a disabled hotspot user) and the auto-delete choice.

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor.h"
#include "core/scripts/auto_delete_script.h"
#include "core/utils/auto_delete_interval.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

struct ExpiredUser {
    QString id;
    QString name;
    QString comment;
    QString email;

    static ExpiredUser fromJson(const RouterRow& row);
    QVariantMap toJson() const;
    // The "-xd:" stamp, router clock time; none without a valid one.
    std::optional<QDateTime> stampedAt() const { return autoDeleteStampTime(comment); }
    std::optional<QDateTime> deleteAfter(const AutoDeleteInterval& keep) const;
    bool operator==(const ExpiredUser&) const = default;
};

struct AutoDeleteChoice {
    AutoDeleteMode mode = AutoDeleteMode::forced;
    // Only with keep.
    std::optional<AutoDeleteInterval> interval;
    bool operator==(const AutoDeleteChoice&) const = default;
};

} // namespace qm
