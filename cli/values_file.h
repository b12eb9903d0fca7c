// The six values of a backup or settings file that restore writes into a gyro
// and diff compares with it.
#pragma once

#include <string>

#include "link/gyro_settings.h"

namespace vantorel::cli {

// The section and all six keys, each a whole number in its range. Throws
// UsageError saying what is wrong: the file cannot be read (missing, not a
// file, no permission, larger than a settings file can be), the section is
// missing, or which key is missing or out of range.
link::TGyroSettings ReadValuesFile(const std::string& path);

}  // namespace vantorel::cli
