/*
 * Defines the logging category named qm.winbox for Qt's categorised logging.
 */
#include "features/winbox/winbox_log.h"

Q_LOGGING_CATEGORY(lcWinbox, "qm.winbox")
