// The Win32 comm driver's bookkeeping of its overlapped records when a call
// fails at once, as calls on a USB adapter being pulled out do. No gyro: a
// regular file opened through the driver refuses every comm call at once.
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

// Far longer than a close takes; only a hang gets near it.
constexpr auto kCloseLimit = std::chrono::seconds(30);

// A file of the test's own in the temporary folder, removed at the end.
class ScratchFile {
  public:
    ScratchFile() {
        wchar_t folder[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, folder);
        wchar_t name[MAX_PATH + 1] = {};
        ::GetTempFileNameW(folder, L"vtp", 0, name);
        path_ = name;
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

TEST(Win32Records, ACallThatFailsAtOnceLeavesItsRecordFreeAndTheCloseQuick) {
    ScratchFile file;
    // On the heap and left behind if the close hangs: the hung thread still uses it.
    auto driver = std::make_unique<Win32CommDriver>();
    const CommHandle port = driver->CreateFile(file.Path());
    ASSERT_NE(port, kInvalidHandleValue) << file.Path() << ": error " << driver->GetLastError();

    Event wake(true, false);
    Overlapped overlapped{&wake};
    std::uint32_t events = 0;
    ASSERT_FALSE(driver->WaitCommEvent(port, &events, &overlapped));
    const std::uint32_t refusal = driver->GetLastError();
    ASSERT_NE(refusal, kErrorIoPending) << "a file's comm-event wait went on";
    EXPECT_FALSE(wake.Wait(0)) << "a call that failed at once set its Event";

    // The same record again: the system refuses the call once more, the
    // driver does not take the record for one still in use.
    EXPECT_FALSE(driver->WaitCommEvent(port, &events, &overlapped));
    EXPECT_EQ(driver->GetLastError(), refusal);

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
