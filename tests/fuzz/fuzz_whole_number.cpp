// The settings file's whole-number parser against a reference written another
// way (regular expressions and the standard conversions): after leading blanks,
// a signed decimal number within 32 bits, or "$", "x", "X", "0x", "0X" and one
// to eight hexadecimal digits read as a 32-bit pattern; anything else is none.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "settings/ini_file.h"

namespace {

std::optional<std::int32_t> Reference(const std::string& text) {
    static const std::regex decimal(R"([ \t]*([+-]?[0-9]+))");
    static const std::regex hexadecimal(R"([ \t]*(?:\$|x|X|0x|0X)([0-9a-fA-F]{1,8}))");
    std::smatch match;
    if (std::regex_match(text, match, decimal)) {
        std::string digits = match[1].str();
        if (digits.front() == '+') {
            digits.erase(0, 1);
        }
        std::int32_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    }
    if (std::regex_match(text, match, hexadecimal)) {
        return static_cast<std::int32_t>(std::stoul(match[1].str(), nullptr, 16));
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64) {
        return 0;  // longer texts add nothing but regex time
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (vantorel::settings::ParseWholeNumber(text) != Reference(text)) {
        std::abort();
    }
    return 0;
}
