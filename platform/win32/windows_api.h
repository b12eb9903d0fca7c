// <windows.h> for the Win32 backend. Its CreateFile macro would rename the
// driver's method of that name in this backend only, so it goes.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00  // CancelIoEx, GetOverlappedResultEx: Windows 8 and later
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateFile
