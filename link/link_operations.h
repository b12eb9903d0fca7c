// The operations through which the window drives the gyro over the one serial
// port LinkPort: create, configure, open and close it, and read and write the
// gyro's settings. All run on the user-interface thread and return when done.
#pragma once

#include <cstdint>
#include <string>

#include "comm/comm_x.h"
#include "link/frames.h"
#include "platform/port_diagnosis.h"

namespace vantorel::link {

// The one serial port of the program; null until CreateLinkPort.
comm::TCommX* LinkPort();

// Makes LinkPort, owned (and destroyed) by `owner`. The driver defaults to the
// platform's; tests may pass a fake.
void CreateLinkPort(runtime::TComponent* owner, platform::CommDriver* driver = nullptr);
void ConfigureLinkPort(std::int32_t portNumber, std::int32_t bitRate);

// The receive time-out ConfigureLinkPort gives LinkPort: one second. Only a test
// build of a program changes it, for a gyro that answers from another process
// which a crowded machine can keep from answering in time.
inline constexpr std::int32_t LinkReceiveTimeOutMs = 1000;
void SetPortStepReceiveTimeOut(std::int32_t milliseconds);
// Opens the port, raises and drops DTR, and tells the user the outcome in a box:
// "COM<n> 設定完了" (情報) on success, "指定のポートは使用できません" (エラー) on failure,
// with a second line naming the device and the reason.
bool OpenLinkPort();
// Opens the port again as it was configured, after a close the user did not
// ask to keep: says nothing when it opens (the user already knows the port),
// shows OpenLinkPort's error box when it cannot.
bool ReopenLinkPort();
void CloseLinkPort();

// The texts of those two boxes. A probe that found nothing against the device
// still gets a reason line: opening it did fail, most likely because of the
// program that has it open, when the probe saw one.
std::string PortReadyText(std::int32_t portNo);
std::string PortUnusableText(platform::PortProbe probe);

// One request/reply transaction, retried up to `attempts` times while the reply
// falls short; `attempts` returns the number made.
void Exchange(const ByteString& request, ByteString& reply, std::int32_t& received,
              std::int32_t& attempts, std::int32_t expected);
bool ReadSettings(std::int32_t& attempts);
// The same, handing back the reply as it came (the echo, the 16-byte data area
// and the checksum when it was accepted).
bool ReadSettings(std::int32_t& attempts, ByteString& reply);
bool WriteSettings(std::int32_t& attempts);

}  // namespace vantorel::link
