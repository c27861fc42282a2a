// The registry calls of Windows, or their stand-ins.
#pragma once

#include "host/api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "standin/windows/registry/winreg.h"
#endif
