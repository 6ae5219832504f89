// Resource identifiers of vantro.exe, shared by the resource script and the
// code that loads them.
#pragma once

#define IDD_VANTRO 101   // the main dialog
#define IDI_VANTRO 102   // the program's icon group
#define IDC_STATUS 1001  // the static text of the status lines
