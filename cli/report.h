// How the command line prints settings: one line a setting, one JSON object, or
// the settings in which two sets differ.
#pragma once

#include <string>
#include <vector>

#include "link/frames.h"
#include "link/gyro_settings.h"

namespace vantorel::cli {

// "ON"/"OFF" for a switch, the number for the others.
std::string ValueText(const link::TSettingField& field, std::int32_t value);

// The 16 data bytes of an accepted read reply (offsets 1 to 16), in hex
// without blanks.
std::string RawDataArea(const link::ByteString& readReply);

// REVERSE=ON ... GAIN3=10, then RAW=<hex>; each line ends in a newline.
std::string SettingsLines(const link::TGyroSettings& values, const std::string& raw);

// {"port": "COM3", "reverse": true, ..., "raw": "5A..."} and a newline.
std::string SettingsJson(const std::string& port, const link::TGyroSettings& values,
                         const std::string& raw);

// "LIMIT: gyro 150, file 120" for each setting that differs, in order.
std::vector<std::string> DifferenceLines(const link::TGyroSettings& gyro,
                                         const link::TGyroSettings& file);

// The COM entries that open `device` on this system, blank-separated ("COM1",
// "COM3 COM4"); "-" for none. A link (/dev/serial/by-id/...) counts as the
// device it names.
std::string ComEntriesFor(const std::string& device);

}  // namespace vantorel::cli
