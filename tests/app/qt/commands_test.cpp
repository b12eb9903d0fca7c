// The window's commands against the simulated gyro on a pseudo-terminal that the
// settings file maps to COM3.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "link/link_operations.h"
#include "platform/posix/port_holder.h"
#include "sim/gyro_sim.h"
#include "window_fixture.h"

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

link::TSettingsBlock Block(std::uint8_t flags, std::uint8_t limit, std::uint8_t byte3,
                           std::uint8_t gain1, std::uint8_t gain2, std::uint8_t gain3) {
    return {link::HeaderByte, flags, limit, byte3, gain1, gain2, gain3};
}

link::TSettingsBlock StoredBlock(const sim::SimulatedGyro& gyro) {
    const sim::DataAreaBytes area = gyro.DataArea();
    return {area[0], area[1], area[2], area[3], area[4], area[5], area[6]};
}

class CommandTest : public WindowTest {
  protected:
    // `paced`: bytes at 1200 bit/s, so that an exchange lasts long enough for
    // events to arrive in the middle of it.
    void StartOnGyro(bool paced = false, const std::string& moreSettings = "") {
        sim::SimulatedGyroOptions options;
        options.paced = paced;
        gyro = std::make_unique<sim::SimulatedGyro>(options);
        WriteSettingsFile("[Vantorel Ver1.2]\nCommPort=3\n" + moreSettings +
                          "[Ports]\nCOM3=" + gyro->PathToOpen() + "\n");
        Start();
        ASSERT_EQ(boxes.Texts(), (std::vector<std::string>{"COM3 設定完了"}));
        ASSERT_TRUE(link::LinkPort()->IsOpen());
        form->show();
        boxes.Clear();
        gyro->ClearLog();
    }

    void SetControls(int reverse, int filter, int limit, int gain1, int gain2, int gain3) {
        List("REVERSE_MENU")->setCurrentIndex(reverse);
        List("FILTER_MENU")->setCurrentIndex(filter);
        Bar("LIMIT_BAR")->setValue(limit);
        Bar("GAIN1_BAR")->setValue(gain1);
        Bar("GAIN2_BAR")->setValue(gain2);
        Bar("GAIN3_BAR")->setValue(gain3);
    }

    std::size_t ReadRequestsReceived() const {
        const link::ByteString received = gyro->Received();
        return static_cast<std::size_t>(
            std::count(received.begin(), received.end(), static_cast<char>(link::ReadCommand)));
    }

    void TearDown() override {
        WindowTest::TearDown();
        gyro.reset();
    }

    std::unique_ptr<sim::SimulatedGyro> gyro;
};

TEST_F(WindowTest, FirstStartWithoutSettingsFileShowsTheOffNoticeBeforeTheWindow) {
    Start();  // the notice comes from inside the constructor, before any show()
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"シリアルポートをＯＦＦにしました"}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "情報");
    EXPECT_EQ(List("CommPort")->currentText(), QStringLiteral("OFF"));
    EXPECT_EQ(List("REVERSE_MENU")->currentText(), QStringLiteral("OFF"));
    EXPECT_EQ(List("FILTER_MENU")->currentText(), QStringLiteral("OFF"));
    EXPECT_EQ(ControlValues(), (std::vector<int>{0, 0, 100, 3, 3, 3}));
    EXPECT_EQ(Readouts(), (std::vector<QString>{"100", "3", "3", "3"}));
}

TEST_F(CommandTest, ReadShowsTheGyrosSettings) {
    StartOnGyro();
    gyro->SetDataArea(sim::DataAreaWith(Block(0x12, 150, 0, 1, 5, 10)));
    Button("READ_BTN")->click();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功"}));
    EXPECT_EQ(ControlValues(), (std::vector<int>{1, 1, 150, 1, 5, 10}));
    EXPECT_EQ(Readouts(), (std::vector<QString>{"150", "1", "5", "10"}));
}

TEST_F(CommandTest, ReadShowsOnlyTheTwoSwitchBitsAndAWriteSendsNoOthers) {
    StartOnGyro();
    gyro->SetDataArea(sim::DataAreaWith(Block(0xFF, 100, 0, 3, 3, 3)));
    Button("READ_BTN")->click();
    EXPECT_EQ(ControlValues(), (std::vector<int>{1, 1, 100, 3, 3, 3}));
    Button("PROGRAM_BTN")->click();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功", "書込成功"}));
    EXPECT_EQ(StoredBlock(*gyro).Flags, 0x12);
}

TEST_F(CommandTest, ReadClampsValuesOutsideTheBarsRanges) {
    StartOnGyro();
    gyro->SetDataArea(sim::DataAreaWith(Block(0x00, 0, 0, 0, 11, 255)));
    Button("READ_BTN")->click();
    EXPECT_EQ(ControlValues(), (std::vector<int>{0, 0, 10, 1, 10, 10}));
    EXPECT_EQ(Readouts(), (std::vector<QString>{"10", "1", "10", "10"}));
}

TEST_F(CommandTest, ProgramWritesTheControlsWithTheGyrosOwnByte3AndLeavesTheControls) {
    StartOnGyro();
    gyro->SetDataArea(sim::DataAreaWith(Block(0x10, 180, 0x7E, 9, 9, 9)));
    SetControls(1, 0, 120, 2, 4, 6);
    Button("PROGRAM_BTN")->click();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"書込成功"}));
    EXPECT_EQ(ControlValues(), (std::vector<int>{1, 0, 120, 2, 4, 6}));
    EXPECT_EQ(Readouts(), (std::vector<QString>{"120", "2", "4", "6"}));
    const link::ByteString expectedFrame =
        link::BuildWriteFrame(link::WriteCommandByte, Block(0x02, 120, 0x7E, 2, 4, 6));
    EXPECT_EQ(gyro->Received(),
              link::ByteString(1, static_cast<char>(link::ReadCommand)) + expectedFrame);
    EXPECT_EQ(StoredBlock(*gyro), Block(0x02, 120, 0x7E, 2, 4, 6));
}

// A list left without selection by the settings file counts as OFF: its index
// of -1 must not set stray bits in the Flags byte.
TEST_F(CommandTest, AListWithoutSelectionIsWrittenAsOff) {
    StartOnGyro(false, "REVERSE=2\nDIGITAL FILTER=1\n");
    ASSERT_EQ(List("REVERSE_MENU")->currentIndex(), -1);
    Button("PROGRAM_BTN")->click();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"書込成功"}));
    EXPECT_EQ(StoredBlock(*gyro).Flags, link::FilterFlag);
}

TEST_F(CommandTest, ARefusedWriteReportsCommunicationFailure) {
    StartOnGyro();
    sim::GyroFaults faults;
    faults.refuseWrites = true;
    gyro->SetFaults(faults);
    Button("PROGRAM_BTN")->click();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"通信失敗"}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "エラー");
    EXPECT_EQ(gyro->ReadsAnswered(), 1u);
    EXPECT_EQ(gyro->WritesRefused(), 1u);
}

TEST_F(CommandTest, ResetAnsweredNoSendsNothingAndChangesNothing) {
    StartOnGyro();
    SetControls(1, 1, 42, 7, 8, 9);
    boxes.Answer(runtime::kIdNo);
    Button("RESET_BTN")->click();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"接続しているジャイロを初期化しますか？"}));
    EXPECT_FALSE(gyro->WaitForReceived(1, 200ms));
    EXPECT_EQ(ControlValues(), (std::vector<int>{1, 1, 42, 7, 8, 9}));
}

TEST_F(CommandTest, ResetWithASilentGyroFailsAndKeepsTheControls) {
    StartOnGyro();
    SetControls(1, 0, 42, 7, 8, 9);
    sim::GyroFaults faults;
    faults.silent = true;
    gyro->SetFaults(faults);
    Button("RESET_BTN")->click();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"接続しているジャイロを初期化しますか？", "通信失敗"}));
    EXPECT_EQ(ControlValues(), (std::vector<int>{1, 0, 42, 7, 8, 9}));
    EXPECT_EQ(gyro->Received(), link::ByteString(1, static_cast<char>(link::ReadCommand)));
}

TEST_F(CommandTest, AnAcknowledgedResetPutsTheFactoryValuesIntoControlsAndGyro) {
    StartOnGyro();
    gyro->SetDataArea(sim::DataAreaWith(Block(0x12, 180, 0x33, 9, 9, 9)));
    SetControls(1, 1, 42, 7, 8, 9);
    Button("RESET_BTN")->click();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"接続しているジャイロを初期化しますか？", "初期化完了"}));
    EXPECT_EQ(ControlValues(), (std::vector<int>{0, 0, 100, 3, 3, 3}));
    EXPECT_EQ(Readouts(), (std::vector<QString>{"100", "3", "3", "3"}));
    EXPECT_EQ(StoredBlock(*gyro), Block(0x00, 100, 0x33, 3, 3, 3));
}

TEST_F(WindowTest, WithThePortOffEveryCommandFailsAtOnce) {
    Start();
    form->show();
    for (const char* name : {"READ_BTN", "PROGRAM_BTN", "RESET_BTN"}) {
        SCOPED_TRACE(name);
        boxes.Clear();
        QElapsedTimer clock;
        clock.start();
        Button(name)->click();
        EXPECT_LT(clock.elapsed(), 500);
        EXPECT_EQ(boxes.Texts().back(), "通信失敗");
        EXPECT_EQ(ControlValues(), (std::vector<int>{0, 0, 100, 3, 3, 3}));
    }
}

TEST_F(CommandTest, ChoosingOffClosesThePortAndReadThenFails) {
    StartOnGyro();
    List("CommPort")->setCurrentIndex(0);
    List("CommPort")->showPopup();
    List("CommPort")->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_FALSE(link::LinkPort()->IsOpen());
    Button("READ_BTN")->click();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"シリアルポートをＯＦＦにしました", "通信失敗"}));
    EXPECT_FALSE(gyro->WaitForReceived(1, 100ms));
}

TEST_F(CommandTest, ClosingAnsweredNoKeepsWindowAndPortAnsweredYesClosesAndSaves) {
    StartOnGyro();
    boxes.Answer(runtime::kIdNo);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(link::LinkPort()->IsOpen());
    EXPECT_EQ(ReadSettingsFile().find("LIMIT"), std::string::npos);

    Bar("LIMIT_BAR")->setValue(77);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(link::LinkPort()->IsOpen());
    EXPECT_NE(ReadSettingsFile().find("CommPort=3"), std::string::npos);
    EXPECT_NE(ReadSettingsFile().find("LIMIT=77"), std::string::npos);
}

// ---- One command at a time ----

// The close-up's port step waits for the read (see APortChosenWhileACommandWaits...).
TEST_F(CommandTest, ClicksDuringAReadAreIgnoredACloseUpWaitsAndTheCursorIsBusy) {
    StartOnGyro(/*paced=*/true);
    bool busyCursor = false;
    bool runningSeen = false;
    QTimer::singleShot(40, form.get(), [&] {
        runningSeen = form->Presenter().CommandRunning();
        busyCursor = QApplication::overrideCursor() != nullptr &&
                     QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        Button("READ_BTN")->click();
        Button("PROGRAM_BTN")->click();
        List("CommPort")->showPopup();
        List("CommPort")->hidePopup();
    });
    Button("READ_BTN")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(runningSeen);
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ReadRequestsReceived(), 1u);
    EXPECT_EQ(gyro->Received().size(), 1u);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功", "COM3 設定完了"}));
    EXPECT_TRUE(link::LinkPort()->IsOpen());
}

// The user picks COM5 in the list while a read waits on a silent gyro at COM3:
// COM3 stays in use until the read has failed and its box is answered, then
// the port step takes COM5 into use, so that the list and the port agree.
TEST_F(CommandTest, APortChosenWhileACommandWaitsIsTakenIntoUseOnceTheCommandHasEnded) {
    StartOnGyro();
    sim::SimulatedGyroOptions options;
    options.paced = false;
    sim::SimulatedGyro gyroOnCom5(options);
    platform::PortMap::Instance().Set(5, gyroOnCom5.PathToOpen());
    sim::GyroFaults silent;
    silent.silent = true;
    gyro->SetFaults(silent);
    QApplication::setActiveWindow(form.get());

    bool pickedDuringTheRead = false;
    QTimer::singleShot(0, form.get(), [&] {
        pickedDuringTheRead = form->Presenter().CommandRunning();
        QComboBox& list = *List("CommPort");
        list.showPopup();
        QTest::keyClick(list.view(), Qt::Key_Down);
        QTest::keyClick(list.view(), Qt::Key_Down);
        QTest::keyClick(list.view(), Qt::Key_Return);
    });
    int portDuringTheRead = 0;
    bool stillRunning = false;
    QTimer::singleShot(300, form.get(), [&] {
        stillRunning = form->Presenter().CommandRunning();
        portDuringTheRead = link::LinkPort()->IsOpen() ? link::LinkPort()->GetPortNo() : 0;
    });
    Button("READ_BTN")->click();
    QCoreApplication::processEvents();

    EXPECT_TRUE(pickedDuringTheRead);
    ASSERT_TRUE(stillRunning);
    EXPECT_EQ(portDuringTheRead, 3);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"通信失敗", "COM5 設定完了"}));
    EXPECT_EQ(List("CommPort")->currentIndex(), 5);
    ASSERT_TRUE(link::LinkPort()->IsOpen());
    EXPECT_EQ(link::LinkPort()->GetPortNo(), 5);
    ForeignPortHolder com3(gyro->PathToOpen(), "other-tool");
    EXPECT_TRUE(com3.Holds()) << "COM3 must have been let go";
    form.reset();  // before the gyro on COM5 goes
}

TEST_F(CommandTest, ACloseRequestDuringAReadIsAskedOnceTheReadHasEnded) {
    StartOnGyro(/*paced=*/true);
    bool closedInTheMiddle = true;
    QTimer::singleShot(40, form.get(), [&] { closedInTheMiddle = form->close(); });
    Button("READ_BTN")->click();
    EXPECT_FALSE(closedInTheMiddle);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功", "終了してよろしいですか？"}));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(link::LinkPort()->IsOpen());
}

TEST_F(CommandTest, TheWindowRepaintsWhileAReadWaits) {
    StartOnGyro(/*paced=*/true);
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    QLabel* readout = Find<QLabel>("ST_0");
    QCoreApplication::processEvents();
    readout->installEventFilter(&counter);
    int paintsDuringRead = -1;
    QTimer::singleShot(20, form.get(), [&] { readout->update(); });
    QTimer::singleShot(80, form.get(), [&] { paintsDuringRead = counter.paints; });
    Button("READ_BTN")->click();
    EXPECT_GT(paintsDuringRead, 0);
}

}  // namespace
}  // namespace vantorel::testing
