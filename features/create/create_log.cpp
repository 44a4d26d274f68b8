#include "features/create/create_log.h"

Q_LOGGING_CATEGORY(lcCreate, "qm.create")
