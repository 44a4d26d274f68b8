#pragma once

#include "tests/support/qt_printers.h"
