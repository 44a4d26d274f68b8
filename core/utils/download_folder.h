#pragma once

#include <QString>

namespace qm {

// The user's folder for saved card sheets and stickers: the user profile
// folder (USERPROFILE, else HOME, else the current folder), then "Downloads"
// and "Quillmeade_Vouchers", joined with "\" on Windows and "/" elsewhere.
QString voucherDownloadsFolder();
// The separator of file paths this program builds.
QChar filePathSeparator();

} // namespace qm
