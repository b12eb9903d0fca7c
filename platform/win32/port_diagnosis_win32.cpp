#include "platform/port_diagnosis.h"
#include "platform/win32/device_name.h"
#include "platform/win32/utf16.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {

namespace {

PortProblem ProblemOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
            return PortProblem::kMissing;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            // A COM port is opened exclusively: a refusal means another holds it.
            return PortProblem::kHeld;
        default:
            return PortProblem::kOther;
    }
}

}  // namespace

PortProbe ProbePort(const std::string& deviceName) {
    PortProbe probe;
    probe.device = DeviceToOpen(deviceName);
    const std::optional<std::wstring> name = Utf16FromUtf8(probe.device);
    const HANDLE handle = name
                              ? ::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)
                              : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        probe.problem = name ? ProblemOf(::GetLastError()) : PortProblem::kMissing;
        probe.exists = probe.problem != PortProblem::kMissing;
        probe.accessible = false;
        return probe;
    }
    probe.exists = true;
    probe.accessible = true;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    probe.problem = ::GetCommState(handle, &dcb) ? PortProblem::kNone : PortProblem::kNotSerial;
    ::CloseHandle(handle);
    return probe;
}

}  // namespace vantorel::platform
