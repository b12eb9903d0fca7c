#include "app/qt/main_form.h"

#include <QAbstractItemView>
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

#include "app/qt/accessibility.h"
#include "app/qt/appearance.h"
#include "app/qt/close_up_combo_box.h"
#include "app/qt/field_list_style.h"
#include "app/qt/static_text.h"
#include "link/frames.h"
#include "link/gyro_settings.h"
#include "link/link_operations.h"
#include "link/message_table.h"
#include "platform/port_map.h"
#include "runtime/message_box.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "settings/settings_location.h"
#include "ui_main_form.h"

namespace vantorel::app {
namespace {

constexpr int kPortEntries = link::PortCount;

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

// The six values as the controls hold them (a list without a selection: -1).
link::TGyroSettings ValuesOf(const Ui::TMainForm& ui) {
    return {ui.REVERSE_MENU->currentIndex(), ui.FILTER_MENU->currentIndex(), ui.LIMIT_BAR->value(),
            ui.GAIN1_BAR->value(),           ui.GAIN2_BAR->value(),          ui.GAIN3_BAR->value()};
}

// Into the controls, in the order REVERSE, DIGITAL FILTER, LIMIT, GAIN1-3; each
// bar clamps into its range and updates its readout when its position changes.
void ShowValues(Ui::TMainForm& ui, const link::TGyroSettings& values) {
    SelectEntry(*ui.REVERSE_MENU, values.Reverse);
    SelectEntry(*ui.FILTER_MENU, values.DigitalFilter);
    ui.LIMIT_BAR->setValue(values.Limit);
    ui.GAIN1_BAR->setValue(values.Gain1);
    ui.GAIN2_BAR->setValue(values.Gain2);
    ui.GAIN3_BAR->setValue(values.Gain3);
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
      runtime::TComponent(nullptr),
      ui(std::make_unique<Ui::TMainForm>()),
      settingsDirectory_(settingsDirectory) {
    ui->setupUi(this);
    ApplyLook();
    MakeAccessible(*this);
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
    // A child of the window, so that it outlives the lists (created before it).
    auto* listStyle = new TFieldListStyle;
    listStyle->setParent(this);
    for (QComboBox* list :
         {static_cast<QComboBox*>(ui->CommPort), ui->REVERSE_MENU, ui->FILTER_MENU}) {
        list->setStyle(listStyle);
        // The list was built under a style that scrolls its popup with arrows;
        // the one that drops down scrolls with a bar.
        list->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->view()->verticalScrollBar()->setPalette(QApplication::palette());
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
        return QString::fromStdString(settings::SettingsFilePath());
    }
    return QDir(settingsDirectory_).filePath(QString::fromUtf8(SettingsFileName));
}

void TMainForm::LoadSettingsFile() {
    const settings::IniFile ini(SettingsFilePath().toStdString());
    SelectEntry(*ui->CommPort, settings::ReadCommPort(ini));
    ShowValues(*ui, settings::ReadSettingsValues(ini));
    LoadPortMap(ini);
}

// [Ports] tells which device a COM entry opens on this system (COM3=/dev/ttyUSB0).
// The window only reads it.
void TMainForm::LoadPortMap(const settings::IniFile& ini) {
    settings::LoadPortMap(ini);
}

void TMainForm::SaveSettingsFile() {
    settings::IniFile ini(SettingsFilePath().toStdString());
    settings::WriteWindowSettings(ini, ui->CommPort->currentIndex(), link::LinkState().GyroType,
                                  ValuesOf(*ui));
    settings::CreateSettingsFolder(ini.FileName());
    ini.UpdateFile();
}

// ---- Message boxes ----

int TMainForm::ShowMessageBox(int type, int kind, int buttons, const std::string& text) {
    const link::MessageBoxRequest request = link::MessageBoxFor(type, kind, buttons, text);
    return runtime::MessageBox(request.text, request.caption, request.flags);
}

void TMainForm::ShowCommFailed() {
    ShowMessageBox(link::kMsgError, link::kKindCommFailed, link::kButtonsOk, {});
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
    link::StoreSettings(ValuesOf(*ui), link::LinkState());
}

void TMainForm::ShowSettings() {
    ShowValues(*ui, link::SettingsOf(link::LinkState().SettingsBlock));
}

void TMainForm::ApplyDefaults() {
    ShowValues(*ui, FactoryDefaults);
}

// ---- The port step ----

void TMainForm::CommPortCloseUp() {
    if (commandRunning_) {
        // The port can't change under the exchange; the step runs for the entry
        // then chosen as soon as the command has ended (RunCommand), so that the
        // list and the open port never disagree.
        portStepRequestedDuringCommand_ = true;
        return;
    }
    link::CloseLinkPort();
    const int index = ui->CommPort->currentIndex();
    if (index == 0) {
        ShowMessageBox(link::kMsgInformation, link::kKindPortOff, link::kButtonsOk, {});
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
    if (portStepRequestedDuringCommand_) {
        portStepRequestedDuringCommand_ = false;
        CommPortCloseUp();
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
    ShowMessageBox(link::kMsgInformation, link::kKindReadDone, link::kButtonsOk, {});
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
        ShowMessageBox(link::kMsgInformation, link::kKindWriteDone, link::kButtonsOk, {});
    } else {
        ShowCommFailed();
    }
}

void TMainForm::ResetCommand() {
    if (ShowMessageBox(link::kMsgConfirmation, link::kKindResetQuestion, link::kButtonsYesNo, {}) ==
        runtime::kIdNo) {
        return;
    }
    if (!ReadGyro()) {
        ShowCommFailed();
        return;
    }
    ApplyDefaults();
    CollectSettings();
    if (WriteGyro()) {
        ShowMessageBox(link::kMsgInformation, link::kKindResetDone, link::kButtonsOk, {});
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
    if (ShowMessageBox(link::kMsgConfirmation, link::kKindExitQuestion, link::kButtonsYesNo, {}) ==
        runtime::kIdNo) {
        Action = TCloseAction::caNone;
        return;
    }
    link::CloseLinkPort();
    try {
        SaveSettingsFile();
    } catch (const std::exception& error) {
        // The application's standard error box; the window stays open.
        runtime::MessageBox(std::string(error.what()) + ".", AppTitle,
                            runtime::kMbIconHand | runtime::kMbOk);
        Action = TCloseAction::caNone;
    }
}

}  // namespace vantorel::app
