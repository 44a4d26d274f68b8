#pragma once

// Small pieces shared by the administration screens.

#include "core/widgets/text/plain_label.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QString>

namespace qm::admin_ui {

inline const AppLocalizations& l10n() { return AppLocalizations::current(); }

// A label for outside text (never read as rich text).
inline QLabel* plain(const QString& text, QWidget* parent, bool wrap = false) {
    return plainLabel(text, QString(), PlainLabelLook{.wrap = wrap, .parent = parent});
}

} // namespace qm::admin_ui
