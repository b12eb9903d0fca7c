// The settings file's reader and writer on arbitrary files: after the eight keys
// are written, every line that is not one of those keys survives unchanged and
// in order (a new section may be appended at the end), and reading the file
// again gives the values written.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace fs = std::filesystem;
using vantorel::platform::IniFile;

namespace {

const std::string kSection = "Vantorel Ver1.2";
const std::array<const char*, 8> kKeys = {"CommPort", "GyroType", "REVERSE", "DIGITAL FILTER",
                                          "LIMIT",    "GAIN1",    "GAIN2",   "GAIN3"};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string WithoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

bool IsOneOfTheEightKeys(const std::string& line) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    const std::string key = Lower(Trim(line.substr(0, equals)));
    for (const char* name : kKeys) {
        if (key == Lower(name)) {
            return true;
        }
    }
    return false;
}

// The file's lines without their line feeds and without the eight keys' lines.
std::vector<std::string> OtherLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (!IsOneOfTheEightKeys(WithoutCarriageReturn(line))) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path& WorkFile() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("fuzz_ini." + std::to_string(getpid()));
        fs::create_directories(dir);
        return dir / "Selvarin.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    const fs::path& path = WorkFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << original;
    }

    // Values drawn from the input, so that every width of number is written.
    std::array<std::int32_t, 8> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
        for (std::size_t j = i; j < size; j += 8) {
            bits = bits * 31u + data[j];
        }
        values[i] = static_cast<std::int32_t>(bits);
    }

    IniFile ini(path.string());
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        ini.WriteInteger(kSection, kKeys[i], values[i]);
    }
    ini.UpdateFile();

    const std::string written = ReadAll(path);
    const auto before = OtherLines(original);
    const auto after = OtherLines(written);
    Require(after.size() >= before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The old last line may have gained the line ending it lacked.
        const bool lastOfFile = i + 1 == before.size() && !original.empty() && original.back() != '\n';
        Require(lastOfFile ? WithoutCarriageReturn(after[i]) == WithoutCarriageReturn(before[i])
                           : after[i] == before[i]);
    }
    for (std::size_t i = before.size(); i < after.size(); ++i) {
        const std::string added = WithoutCarriageReturn(after[i]);
        Require(added.empty() || added == "[" + kSection + "]");
    }

    const IniFile reread(path.string());
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        Require(reread.ReadInteger(kSection, kKeys[i], 0) == values[i] ||
                (values[i] == 0 && reread.ReadInteger(kSection, kKeys[i], 1) == 0));
    }
    return 0;
}
