#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace qm {

// The sale-tracking confirmation ("settingsSaleConfirmDialog"): accepted by the
// confirm button ("settingsConfirmButton"), rejected by "settingsCancelButton"
// or by dismissing it. Opened with open(); deletes itself when closed.
QDialog* openSaleConfirmDialog(QWidget* parent, bool enable, std::function<void(bool confirmed)> done);

// The language dialog ("settingsLanguageDialog") with the buttons
// "settingsLanguage_en" and "settingsLanguage_my"; a choice calls `choose`
// and closes it. Opened with open(); deletes itself when closed.
QDialog* openLanguageDialog(QWidget* parent, std::function<void(const QString& code)> choose);

} // namespace qm
