// The honest floor of a lever callback: a called function with the callback's
// signature over an 18-value history of its own, doing exactly the work the
// callback must do (17 moves toward the old end, the new sample into slot 0,
// 17 additions oldest first, one division by 18.0) and nothing more. Compiled
// with the module's code options, natively for the benchmark and for i686 for
// the driver that times the real file under Wine.
#pragma once

#include "host/host_abi.h"

extern FLOAT64 called_floor_history[18];

FLOAT64 HOST_API called_floor(MODULE_VAR* var);
