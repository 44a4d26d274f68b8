#include "features/auth/api/default_shop_name.h"

namespace qm {

QString defaultShopName(int minute) { return QStringLiteral("New Shop ") + QString::number(minute); }

} // namespace qm
