#include "platform/win32/utf16.h"

#include <climits>

#include "platform/win32/windows_api.h"

namespace vantorel::platform {

std::optional<std::wstring> Utf16FromUtf8(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int bytes = static_cast<int>(utf8.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring utf16(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, utf16.data(),
                            units) != units) {
        return std::nullopt;
    }
    return utf16;
}

std::optional<std::string> Utf8FromUtf16(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int units = static_cast<int>(utf16.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), units,
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), units, utf8.data(), bytes,
                            nullptr, nullptr) != bytes) {
        return std::nullopt;
    }
    return utf8;
}

}  // namespace vantorel::platform
