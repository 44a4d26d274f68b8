#include "features/watchtower/watchtower_log.h"

Q_LOGGING_CATEGORY(lcWatchTower, "qm.watchtower")
