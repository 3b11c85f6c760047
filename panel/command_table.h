// The panel's commands, one row each (see panel/language/command_line.h).
#pragma once

#include "panel/language/command_line.h"

CommandTable command_table();
