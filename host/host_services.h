// Where the module finds the host's services once it is loaded: the exported
// ImportTable, into which the host writes its PANELS address before it calls
// any gauge routine. Included by every part of the module that calls a
// service; the record itself is defined with the module's linkage.
#pragma once

#include "host/host_abi.h"

extern "C" {
extern GAUGESIMPORT ImportTable;
}

// The host's service table, read afresh at every service call.
inline PANELS& panels() { return *ImportTable.PANELSentry; }
