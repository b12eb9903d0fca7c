// The Win32 comm driver's bookkeeping of its overlapped records when a call
// fails at once, as calls on a USB adapter being pulled out do. Windows then
// leaves the record's Internal at STATUS_PENDING and never sets its event;
// Wine fills the record in, so the failing call is the test driver's, made as
// Windows makes it. No gyro: the port is a regular file opened through the
// driver.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_comm_driver.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {
namespace {

// Far longer than a close or a read of a file takes; only a hang gets near it.
constexpr auto kCloseLimit = std::chrono::seconds(30);

constexpr std::uint32_t kIoLimitMs = 10000;
constexpr char kContent[] = {'g', 'y', 'r', 'o'};

// A file of the test's own in the temporary folder holding kContent, removed
// at the end.
class ScratchFile {
  public:
    ScratchFile() {
        wchar_t folder[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, folder);
        wchar_t name[MAX_PATH + 1] = {};
        ::GetTempFileNameW(folder, L"vtp", 0, name);
        path_ = name;
        const HANDLE file = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        ::WriteFile(file, kContent, sizeof kContent, &written, nullptr);
        ::CloseHandle(file);
    }
    ~ScratchFile() { ::DeleteFileW(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // With forward slashes, so that the driver opens it as a path of its own.
    std::string Path() const {
        std::string path = Utf8FromUtf16(path_).value_or("");
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
        return path;
    }

  private:
    std::wstring path_;
};

// WaitCommEvent failing at once as on a device being removed.
class RemovedDeviceDriver : public Win32CommDriver {
  protected:
    bool StartWait(void* /*handle*/, unsigned long* /*events*/, void* record) override {
        static_cast<OVERLAPPED*>(record)->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
        ::SetLastError(ERROR_BAD_COMMAND);
        return false;
    }
};

TEST(Win32Records, ACallThatFailsAtOnceLeavesItsRecordFreeAndTheCloseQuick) {
    ScratchFile file;
    // On the heap and left behind if the close hangs: the hung thread still uses it.
    auto driver = std::make_unique<RemovedDeviceDriver>();
    const CommHandle port = driver->CreateFile(file.Path());
    ASSERT_NE(port, kInvalidHandleValue) << file.Path() << ": error " << driver->GetLastError();

    Event wake(true, false);
    Overlapped overlapped{&wake};
    std::uint32_t events = 0;
    ASSERT_FALSE(driver->WaitCommEvent(port, &events, &overlapped));
    const std::uint32_t refusal = driver->GetLastError();
    ASSERT_EQ(refusal, static_cast<std::uint32_t>(ERROR_BAD_COMMAND));
    EXPECT_FALSE(wake.Wait(0)) << "a call that failed at once set its Event";

    // The same record for a read of the file: the driver does not take it for
    // one the system still works on.
    char bytes[sizeof kContent] = {};
    std::uint32_t read = 0;
    if (!driver->ReadFile(port, bytes, sizeof bytes, &read, &overlapped)) {
        ASSERT_EQ(driver->GetLastError(), kErrorIoPending)
            << "the record of a call that failed at once (error " << refusal << ") is refused";
        ASSERT_TRUE(wake.Wait(kIoLimitMs));
        ASSERT_TRUE(driver->GetOverlappedResult(port, &overlapped, &read, 0));
    }
    EXPECT_EQ(std::string(bytes, read), std::string(kContent, sizeof kContent));

    // On a thread of its own, which a hang leaves behind.
    auto closed = std::make_shared<std::promise<bool>>();
    std::future<bool> result = closed->get_future();
    std::thread([closed, d = driver.get(), port] {
        closed->set_value(d->CloseHandle(port));
    }).detach();
    if (result.wait_for(kCloseLimit) != std::future_status::ready) {
        static_cast<void>(driver.release());
        FAIL() << "the close waits for a call that had failed at once";
    }
    EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace vantorel::platform
