// The tool's one window: six setting controls, the serial-port list and four
// command buttons. It reads, writes and resets the gyro over the link, reports
// every outcome in a message box and keeps its values in Selvarin.ini beside
// the executable.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/gyro_settings.h"
#include "runtime/component.h"
#include "settings/ini_file.h"
#include "settings/settings_location.h"

class QCloseEvent;
class QComboBox;
class QLabel;
class QScrollBar;

namespace Ui {
class TMainForm;
}

namespace vantorel::app {

// The window's names for what it shares with the command line (link/gyro_settings.h).
inline constexpr const char* AppTitle = link::AppTitle;
inline constexpr const char* SettingsFileName = settings::kSettingsFileName;
inline constexpr std::int32_t LinkBitRate = link::LinkBitRate;
inline constexpr link::TGyroSettings FactoryDefaults = link::FactoryDefaults;

enum class TCloseAction { caNone, caHide };

class TMainForm : public QWidget, public runtime::TComponent {
    Q_OBJECT

  public:
    // Builds the window and runs FormCreate, whose port message comes before the
    // window is shown. `settingsDirectory` holds Selvarin.ini; empty means the
    // settings file's own place (settings::SettingsFilePath).
    explicit TMainForm(const QString& settingsDirectory = QString(), QWidget* parent = nullptr);
    ~TMainForm() override;

    // Shows the box of a message type, kind and button set and returns the Win32
    // id of the button that closed it (0 when no box could be shown).
    int ShowMessageBox(int type, int kind, int buttons, const std::string& text);

    void LoadSettingsFile();
    // Throws settings::EIniFileException when the file cannot be written.
    void SaveSettingsFile();
    QString SettingsFilePath() const;

    // True while a read, write or reset is under way.
    bool CommandRunning() const { return commandRunning_; }

    // Handlers.
    void FormCreate();
    void FormClose(TCloseAction& Action);
    void CommPortCloseUp();
    void READ_BTNClick();
    void PROGRAM_BTNClick();
    void RESET_BTNClick();
    void EXIT_BTNClick();
    void ScrollBarScrollBarChange(QScrollBar* Sender);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ApplyLook();
    void ConnectHandlers();
    void FillValueLabels();
    void FillPortList();
    void LoadPortMap(const settings::IniFile& ini);
    void CentreOnScreen();

    void CollectSettings();
    void ShowSettings();
    void ApplyDefaults();

    // Runs a command unless one is running already (the link pumps the event
    // loop while it waits, so a click can arrive in the middle of an exchange).
    void RunCommand(void (TMainForm::*command)());
    void ReadCommand();
    void ProgramCommand();
    void ResetCommand();
    bool ReadGyro();
    bool WriteGyro();
    void ShowCommFailed();

    std::unique_ptr<Ui::TMainForm> ui;
    QString settingsDirectory_;
    std::array<QLabel*, 8> ValueLabels{};
    bool commandRunning_ = false;
    bool closeRequestedDuringCommand_ = false;
    bool portStepRequestedDuringCommand_ = false;
};

}  // namespace vantorel::app
