// What the Windows console backend does, open to its tests: a console control
// event as the system delivers it, the wide command line in UTF-8, and typed
// UTF-16 read as UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"

namespace vantorel::platform::win32 {

// The console's control handler. The system calls it on a thread it makes for
// each event; for a close it ends the program as soon as this returns.
BOOL WINAPI HandleConsoleControl(DWORD event);

// How long the handler holds back a console window's close for the port to be
// closed. Windows ends the program 5 s after the close at the latest.
inline constexpr DWORD kCloseGraceMs = 4000;

// The arguments of a command line as Windows splits them, without the
// program's name, in UTF-8; nothing when one cannot be written in UTF-8.
std::optional<std::vector<std::string>> ArgumentsOfCommandLine(const wchar_t* commandLine);

// Standard input on a console: the console gives what was typed in UTF-16
// (whatever its code page), this gives it on in UTF-8.
class WideConsoleInput : public std::streambuf {
  public:
    // Reads at most `room` units into `units`; 0 at the end of the input.
    using ReadUnits = std::function<std::size_t(wchar_t* units, std::size_t room)>;

    explicit WideConsoleInput(ReadUnits read) : read_(std::move(read)) {}

  protected:
    int_type underflow() override;

  private:
    ReadUnits read_;
    std::wstring carried_;  // a surrogate pair's first half, read without its second
    std::string bytes_;
};

}  // namespace vantorel::platform::win32
