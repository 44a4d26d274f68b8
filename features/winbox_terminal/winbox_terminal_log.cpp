#include "features/winbox_terminal/winbox_terminal_log.h"

Q_LOGGING_CATEGORY(lcTerminal, "qm.terminal")
