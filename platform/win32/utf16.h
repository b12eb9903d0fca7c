// Windows takes paths and names as UTF-16; the rest of the program keeps them in
// UTF-8. Conversions refuse what is not valid in the source encoding rather than
// guess, so a path is never silently changed into another one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

std::optional<std::wstring> Utf16FromUtf8(std::string_view utf8);
std::optional<std::string> Utf8FromUtf16(std::wstring_view utf16);

}  // namespace vantorel::platform
