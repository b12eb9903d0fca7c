// The platform layer takes paths as UTF-8 text; the tests build and look at
// them with std::filesystem, whose narrow strings are not UTF-8 on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace vantorel::test_support {

inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path FromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace vantorel::test_support
