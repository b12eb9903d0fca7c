// The COM numbers once given to USB serial adapters, so that each keeps its
// number whatever else is plugged in, as Windows keeps it: the record names an
// adapter by its name in /dev/serial/by-id (maker, model, serial number) and
// lives in a small file of the tool's own, one line an adapter:
//
//     COM3=usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//
// One adapter, one number; one number, one adapter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

class AdapterNumbers {
  public:
    // The lines that say a number and a name; any other line is left out, and
    // of two lines for one adapter or one number the first counts.
    static AdapterNumbers FromText(std::string_view text);
    std::string Text() const;

    std::optional<int> NumberOf(const std::string& adapter) const;
    // Whether the number is kept for an adapter other than `adapter`.
    bool KeptForAnother(int number, const std::string& adapter) const;
    // The adapter's number from now on, in place of any it had.
    void Give(const std::string& adapter, int number);

    bool operator==(const AdapterNumbers& other) const { return numbers_ == other.numbers_; }

  private:
    std::map<std::string, int> numbers_;  // by-id name -> COM number
};

// The record in its file. A file that is there but cannot be read is never
// replaced: its numbers are not lost, and this run numbers the adapters afresh.
struct AdapterNumberFile {
    std::string path;
    AdapterNumbers numbers;
    bool replaceable = true;
};

AdapterNumberFile ReadAdapterNumbers(const std::string& path);
// Makes the folder when needed and replaces the file in one step (a new file
// moved over the old one). False when that failed; the numbers then hold for
// this run only.
bool WriteAdapterNumbers(const AdapterNumberFile& file);

}  // namespace vantorel::platform
