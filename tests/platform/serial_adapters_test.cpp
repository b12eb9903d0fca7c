// What an adapter's by-id name tells about it: maker, model and serial number.
#include "platform/serial_adapters.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::platform {
namespace {

struct IdentityCase {
    std::string link;
    std::string maker;
    std::string model;
    std::string serial;
};

TEST(AdapterIdentity, MakerModelAndSerialComeFromTheByIdName) {
    const IdentityCase cases[] = {
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "FTDI",
         "FT232R USB UART", "A50285BI"},
        // No serial number: the last word holds no digit and stays in the model.
        {"/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
         "Prolific", "Technology Inc. USB-Serial Controller", ""},
        {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "1a86", "USB Serial", ""},
        {"/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
         "Silicon", "Labs CP2102 USB to UART Bridge Controller", "0001"},
        // Two words are maker and model even when the second holds digits.
        {"/dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0", "1a86", "USB2.0-Serial", ""},
        // Blanks and brackets that became "_" leave no empty words behind.
        {"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75633313233351E0B1-if00", "Arduino",
         "www.arduino.cc 0043", "75633313233351E0B1"},
        // An ACM device's interface number without "-port".
        {"/dev/serial/by-id/usb-Acme_Gyro_Link_42-if02", "Acme", "Gyro Link", "42"},
        {"", "", "", ""},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.link);
        const AdapterIdentity identity = IdentityOf(SerialAdapter{c.link, "/dev/ttyUSB0"});
        EXPECT_EQ(identity.maker, c.maker);
        EXPECT_EQ(identity.model, c.model);
        EXPECT_EQ(identity.serial, c.serial);
    }
}

}  // namespace
}  // namespace vantorel::platform
