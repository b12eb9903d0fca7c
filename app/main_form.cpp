#include "app/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <exception>

#include "app/appearance.h"
#include "app/close_up_combo_box.h"
#include "app/message_table.h"
#include "app/static_text.h"
#include "link/frames.h"
#include "link/link_operations.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/port_map.h"
#include "platform/settings_location.h"
#include "ui_main_form.h"

namespace vantorel::app {
namespace {

constexpr int kPortEntries = 30;
constexpr const char* kPortsSection = "Ports";

// The link waits for the gyro with the event loop running; the cursor tells the
// user that the window is busy meanwhile.
class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// An index outside the list's entries leaves the list with no entry selected.
void SelectEntry(QComboBox& list, std::int32_t index) {
    list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
}

// A list with no entry selected counts as OFF: its index of -1 must not turn
// into bits of the Flags byte.
std::uint8_t SwitchOf(const QComboBox& list) {
    return list.currentIndex() == 1 ? 1 : 0;
}

// The labels are as wide as their text. The layout's widths are those of the
// Windows face; the face that stands in for it is a few pixels wider, and a
// label kept at the narrower width would cut off its last letter.
void FitWidthToText(QLabel& label) {
    label.resize(label.fontMetrics().horizontalAdvance(label.text()), label.height());
}

}  // namespace

TMainForm::TMainForm(const QString& settingsDirectory, QWidget* parent)
    : QWidget(parent),
      platform::TComponent(nullptr),
      ui(std::make_unique<Ui::TMainForm>()),
      settingsDirectory_(settingsDirectory) {
    ui->setupUi(this);
    ApplyLook();
    ConnectHandlers();
    FormCreate();
    CentreOnScreen();
}

// The link port (an owned component) is closed and destroyed by the component
// base before the controls go.
TMainForm::~TMainForm() = default;

void TMainForm::ApplyLook() {
    setFont(PixelFont(kPGothic, 12, false));
    for (QLabel* label : findChildren<QLabel*>()) {
        if (qobject_cast<TStaticText*>(label) == nullptr) {
            label->setFont(PixelFont(kUiGothic, 13, false));
            FitWidthToText(*label);
        }
    }
    for (QComboBox* list :
         {static_cast<QComboBox*>(ui->CommPort), ui->REVERSE_MENU, ui->FILTER_MENU}) {
        list->setFont(PixelFont(kPGothic, 12, true));
        PaintAsField(*list);
    }
    for (TStaticText* readout : {ui->ST_0, ui->ST_2, ui->ST_3, ui->ST_7}) {
        readout->setFont(PixelFont(kUiGothic, 15, true));
        PaintAsField(*readout);
    }
    ui->PROGRAM_BTN->setIcon(ButtonPicture(Picture::Write));
    ui->READ_BTN->setIcon(ButtonPicture(Picture::Read));
    ui->RESET_BTN->setIcon(ButtonPicture(Picture::Reset));
    ui->EXIT_BTN->setIcon(ButtonPicture(Picture::Exit));
    setWindowIcon(ApplicationIcon());
    setFixedSize(width(), height());
}

void TMainForm::ConnectHandlers() {
    for (QScrollBar* bar : {ui->LIMIT_BAR, ui->GAIN1_BAR, ui->GAIN2_BAR, ui->GAIN3_BAR}) {
        connect(bar, &QScrollBar::valueChanged, this,
                [this, bar](int /*value*/) { ScrollBarScrollBarChange(bar); });
    }
    connect(ui->CommPort, &TCloseUpComboBox::closedUp, this, &TMainForm::CommPortCloseUp);
    connect(ui->READ_BTN, &QToolButton::clicked, this, &TMainForm::READ_BTNClick);
    connect(ui->PROGRAM_BTN, &QToolButton::clicked, this, &TMainForm::PROGRAM_BTNClick);
    connect(ui->RESET_BTN, &QToolButton::clicked, this, &TMainForm::RESET_BTNClick);
    connect(ui->EXIT_BTN, &QToolButton::clicked, this, &TMainForm::EXIT_BTNClick);
}

void TMainForm::CentreOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        QRect area = rect();
        area.moveCenter(screen->availableGeometry().center());
        move(area.topLeft());
    }
}

// ---- Start ----

void TMainForm::FormCreate() {
    QCoreApplication::setApplicationName(QString::fromUtf8(AppTitle));
    setWindowTitle(QString::fromUtf8(AppTitle));
    FillValueLabels();
    ui->REVERSE_MENU->setCurrentIndex(0);
    ui->FILTER_MENU->setCurrentIndex(0);
    ui->LIMIT_BAR->setValue(FactoryDefaults.Limit);
    ui->GAIN1_BAR->setValue(FactoryDefaults.Gain1);
    ui->GAIN2_BAR->setValue(FactoryDefaults.Gain2);
    ui->GAIN3_BAR->setValue(FactoryDefaults.Gain3);
    FillPortList();
    link::CreateLinkPort(this);
    LoadSettingsFile();
    ui->CommPort->setFocus();
    CommPortCloseUp();
}

void TMainForm::FillValueLabels() {
    for (std::size_t slot = 0; slot < ValueLabels.size(); ++slot) {
        ValueLabels[slot] = findChild<TStaticText*>(QStringLiteral("ST_%1").arg(slot));
    }
}

void TMainForm::FillPortList() {
    ui->CommPort->addItem(QStringLiteral("OFF"));
    for (int n = 1; n <= kPortEntries; ++n) {
        ui->CommPort->addItem(QStringLiteral("COM%1").arg(n));
    }
    ui->CommPort->setCurrentIndex(-1);  // Qt selects the first entry added
}

// ---- Settings file ----

QString TMainForm::SettingsFilePath() const {
    if (settingsDirectory_.isEmpty()) {
        return QString::fromStdString(platform::SettingsFilePath());
    }
    return QDir(settingsDirectory_).filePath(QString::fromUtf8(SettingsFileName));
}

void TMainForm::LoadSettingsFile() {
    const platform::IniFile ini(SettingsFilePath().toStdString());
    const std::string section = AppTitle;
    SelectEntry(*ui->CommPort, ini.ReadInteger(section, "CommPort", 0));
    SelectEntry(*ui->REVERSE_MENU, ini.ReadInteger(section, "REVERSE", FactoryDefaults.Reverse));
    SelectEntry(*ui->FILTER_MENU,
                ini.ReadInteger(section, "DIGITAL FILTER", FactoryDefaults.DigitalFilter));
    ui->LIMIT_BAR->setValue(ini.ReadInteger(section, "LIMIT", FactoryDefaults.Limit));
    ui->GAIN1_BAR->setValue(ini.ReadInteger(section, "GAIN1", FactoryDefaults.Gain1));
    ui->GAIN2_BAR->setValue(ini.ReadInteger(section, "GAIN2", FactoryDefaults.Gain2));
    ui->GAIN3_BAR->setValue(ini.ReadInteger(section, "GAIN3", FactoryDefaults.Gain3));
    LoadPortMap(ini);
}

// [Ports] tells which device a COM entry opens on this system (COM3=/dev/ttyUSB0).
// The window only reads it.
void TMainForm::LoadPortMap(const platform::IniFile& ini) {
    for (int n = 1; n <= kPortEntries; ++n) {
        const std::string device = ini.ReadString(kPortsSection, "COM" + std::to_string(n), "");
        if (!device.empty()) {
            platform::PortMap::Instance().Set(n, device);
        }
    }
}

void TMainForm::SaveSettingsFile() {
    platform::IniFile ini(SettingsFilePath().toStdString());
    const std::string section = AppTitle;
    ini.WriteInteger(section, "CommPort", ui->CommPort->currentIndex());
    ini.WriteInteger(section, "GyroType", link::LinkState().GyroType);
    ini.WriteInteger(section, "REVERSE", ui->REVERSE_MENU->currentIndex());
    ini.WriteInteger(section, "DIGITAL FILTER", ui->FILTER_MENU->currentIndex());
    ini.WriteInteger(section, "LIMIT", ui->LIMIT_BAR->value());
    ini.WriteInteger(section, "GAIN1", ui->GAIN1_BAR->value());
    ini.WriteInteger(section, "GAIN2", ui->GAIN2_BAR->value());
    ini.WriteInteger(section, "GAIN3", ui->GAIN3_BAR->value());
    platform::CreateSettingsFolder(ini.FileName());
    ini.UpdateFile();
}

// ---- Message boxes ----

int TMainForm::ShowMessageBox(int type, int kind, int buttons, const std::string& text) {
    const MessageBoxRequest request = MessageBoxFor(type, kind, buttons, text);
    return platform::MessageBox(request.text, request.caption, request.flags);
}

void TMainForm::ShowCommFailed() {
    ShowMessageBox(kMsgError, kKindCommFailed, kButtonsOk, {});
}

// ---- Values between the controls and the link state ----

void TMainForm::ScrollBarScrollBarChange(QScrollBar* Sender) {
    const int slot = Sender->property("Tag").toInt();
    if (slot >= 0 && static_cast<std::size_t>(slot) < ValueLabels.size() &&
        ValueLabels[slot] != nullptr) {
        ValueLabels[slot]->setText(QString::number(Sender->value()));
    }
}

void TMainForm::CollectSettings() {
    link::TLinkState& state = link::LinkState();
    state.WriteCommand = link::WriteCommandByte;
    link::TSettingsBlock& block = state.SettingsBlock;
    block.Header = link::HeaderByte;
    block.Flags = static_cast<std::uint8_t>(2 * SwitchOf(*ui->REVERSE_MENU) +
                                            16 * SwitchOf(*ui->FILTER_MENU));
    block.Limit = static_cast<std::uint8_t>(ui->LIMIT_BAR->value());
    block.Gain1 = static_cast<std::uint8_t>(ui->GAIN1_BAR->value());
    block.Gain2 = static_cast<std::uint8_t>(ui->GAIN2_BAR->value());
    block.Gain3 = static_cast<std::uint8_t>(ui->GAIN3_BAR->value());
}

void TMainForm::ShowSettings() {
    const link::TSettingsBlock& block = link::LinkState().SettingsBlock;
    ui->REVERSE_MENU->setCurrentIndex((block.Flags & link::ReverseFlag) != 0 ? 1 : 0);
    ui->FILTER_MENU->setCurrentIndex((block.Flags & link::FilterFlag) != 0 ? 1 : 0);
    ui->LIMIT_BAR->setValue(block.Limit);
    ui->GAIN1_BAR->setValue(block.Gain1);
    ui->GAIN2_BAR->setValue(block.Gain2);
    ui->GAIN3_BAR->setValue(block.Gain3);
}

void TMainForm::ApplyDefaults() {
    ui->REVERSE_MENU->setCurrentIndex(FactoryDefaults.Reverse);
    ui->FILTER_MENU->setCurrentIndex(FactoryDefaults.DigitalFilter);
    ui->LIMIT_BAR->setValue(FactoryDefaults.Limit);
    ui->GAIN1_BAR->setValue(FactoryDefaults.Gain1);
    ui->GAIN2_BAR->setValue(FactoryDefaults.Gain2);
    ui->GAIN3_BAR->setValue(FactoryDefaults.Gain3);
}

// ---- The port step ----

void TMainForm::CommPortCloseUp() {
    if (commandRunning_) {
        return;  // the port stays as the running command found it
    }
    link::CloseLinkPort();
    const int index = ui->CommPort->currentIndex();
    if (index == 0) {
        ShowMessageBox(kMsgInformation, kKindPortOff, kButtonsOk, {});
        return;
    }
    link::ConfigureLinkPort(index, LinkBitRate);
    link::OpenLinkPort();  // tells the user the outcome itself
}

// ---- Commands ----

void TMainForm::RunCommand(void (TMainForm::*command)()) {
    if (commandRunning_) {
        return;
    }
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    };
    {
        const Running running(commandRunning_);
        (this->*command)();
    }
    if (closeRequestedDuringCommand_) {
        closeRequestedDuringCommand_ = false;
        close();  // the request that came meanwhile, now with its question
    }
}

bool TMainForm::ReadGyro() {
    const BusyCursor busy;
    std::int32_t attempts = 1;
    return link::ReadSettings(attempts);
}

bool TMainForm::WriteGyro() {
    const BusyCursor busy;
    std::int32_t attempts = 1;
    return link::WriteSettings(attempts);
}

void TMainForm::READ_BTNClick() {
    RunCommand(&TMainForm::ReadCommand);
}
void TMainForm::PROGRAM_BTNClick() {
    RunCommand(&TMainForm::ProgramCommand);
}
void TMainForm::RESET_BTNClick() {
    RunCommand(&TMainForm::ResetCommand);
}
void TMainForm::EXIT_BTNClick() {
    close();
}

void TMainForm::ReadCommand() {
    if (!ReadGyro()) {
        ShowCommFailed();
        return;
    }
    ShowSettings();
    ShowMessageBox(kMsgInformation, kKindReadDone, kButtonsOk, {});
}

// The read brings the gyro's own Byte3 into the link state; its other values
// are not shown, the window's are written.
void TMainForm::ProgramCommand() {
    if (!ReadGyro()) {
        ShowCommFailed();
        return;
    }
    CollectSettings();
    if (WriteGyro()) {
        ShowMessageBox(kMsgInformation, kKindWriteDone, kButtonsOk, {});
    } else {
        ShowCommFailed();
    }
}

void TMainForm::ResetCommand() {
    if (ShowMessageBox(kMsgConfirmation, kKindResetQuestion, kButtonsYesNo, {}) ==
        platform::kIdNo) {
        return;
    }
    if (!ReadGyro()) {
        ShowCommFailed();
        return;
    }
    ApplyDefaults();
    CollectSettings();
    if (WriteGyro()) {
        ShowMessageBox(kMsgInformation, kKindResetDone, kButtonsOk, {});
    } else {
        ShowCommFailed();
    }
}

// ---- Closing ----

void TMainForm::closeEvent(QCloseEvent* event) {
    if (commandRunning_) {
        // Asked once the command has ended (RunCommand).
        closeRequestedDuringCommand_ = true;
        event->ignore();
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    FormClose(action);
    if (action == TCloseAction::caNone) {
        event->ignore();
    } else {
        event->accept();
    }
}

void TMainForm::FormClose(TCloseAction& Action) {
    if (ShowMessageBox(kMsgConfirmation, kKindExitQuestion, kButtonsYesNo, {}) == platform::kIdNo) {
        Action = TCloseAction::caNone;
        return;
    }
    link::CloseLinkPort();
    try {
        SaveSettingsFile();
    } catch (const std::exception& error) {
        // The application's standard error box; the window stays open.
        platform::MessageBox(std::string(error.what()) + ".", AppTitle,
                             platform::kMbIconHand | platform::kMbOk);
        Action = TCloseAction::caNone;
    }
}

}  // namespace vantorel::app
