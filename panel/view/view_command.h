// `panel view FILE.gau`: the live view as a command runs it, to Esc, a
// closed window or Ctrl-C; its exit status.
#pragma once

#include "panel/language/arguments.h"

int run_view(const Arguments& arguments);
