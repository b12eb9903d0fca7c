// Modal message boxes as a service, returning the Win32 button ids, so that the
// window uses Qt's boxes and the tests answer them from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vantorel::runtime {

// Flags (MessageBoxA's uType).
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr std::uint32_t kMbYesNoCancel = 0x3;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbRetryCancel = 0x5;
inline constexpr std::uint32_t kMbHelp = 0x4000;
inline constexpr std::uint32_t kMbTypeMask = 0xF;
inline constexpr std::uint32_t kMbIconHand = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;
inline constexpr std::uint32_t kMbIconAsterisk = 0x40;
inline constexpr std::uint32_t kMbIconMask = 0xF0;

// Button ids.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class MessageBoxService {
  public:
    virtual ~MessageBoxService() = default;
    // Shows a modal box (texts in UTF-8; an empty caption stays empty) and
    // returns the id of the button that closed it, 0 when it could not be shown.
    virtual int Show(const std::string& text, const std::string& caption, std::uint32_t flags) = 0;
};

MessageBoxService& CurrentMessageBoxService();
void SetMessageBoxService(MessageBoxService* service);  // nullptr restores the default

// MessageBoxA through the current service.
int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags);

// The test backend: records every box and answers from a script; with the
// script used up it answers the first button of the set (OK, Abort, Retry or Yes).
class ScriptedMessageBoxes : public MessageBoxService {
  public:
    struct Shown {
        std::string text;
        std::string caption;
        std::uint32_t flags = 0;
    };

    int Show(const std::string& text, const std::string& caption, std::uint32_t flags) override;

    void Answer(int buttonId) { answers_.push_back(buttonId); }
    const std::vector<Shown>& Boxes() const { return shown_; }
    std::vector<std::string> Texts() const;
    void Clear() {
        shown_.clear();
        answers_.clear();
    }

  private:
    std::vector<Shown> shown_;
    std::deque<int> answers_;
};

// The first button of a button set: what Enter answers.
int DefaultButtonOf(std::uint32_t flags);

// Installs a service for the lifetime of the scope, and the default again after it.
class ScopedMessageBoxService {
  public:
    explicit ScopedMessageBoxService(MessageBoxService& service) { SetMessageBoxService(&service); }
    ~ScopedMessageBoxService() { SetMessageBoxService(nullptr); }
    ScopedMessageBoxService(const ScopedMessageBoxService&) = delete;
    ScopedMessageBoxService& operator=(const ScopedMessageBoxService&) = delete;
};

}  // namespace vantorel::runtime
