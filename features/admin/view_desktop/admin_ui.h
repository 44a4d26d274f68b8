#pragma once

// Small pieces shared by the administration screens.

#include "l10n/app_localizations.h"

#include <QLabel>
#include <QString>

namespace qm::admin_ui {

inline const AppLocalizations& l10n() { return AppLocalizations::current(); }

// A label for outside text (never read as rich text).
inline QLabel* plain(const QString& text, QWidget* parent, bool wrap = false) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

} // namespace qm::admin_ui
