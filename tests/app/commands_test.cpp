// READ, PROGRAM and RESET against the gyro on COM3, the port step, and what
// the user does while a command waits for the gyro: the acts are played from
// inside the wait, while the gyro holds its reply until they have run.
#include <string>
#include <vector>

#include "presenter_fixture.h"

namespace vantorel::testing {
namespace {

link::TSettingsBlock Block(std::uint8_t flags, std::uint8_t limit, std::uint8_t byte3,
                           std::uint8_t gain1, std::uint8_t gain2, std::uint8_t gain3) {
    return {link::HeaderByte, flags, limit, byte3, gain1, gain2, gain3};
}

std::string ReadRequest() {
    return std::string(1, static_cast<char>(link::ReadCommand));
}

class CommandTest : public PresenterTest {};

TEST_F(CommandTest, ReadShowsTheGyrosSettingsWhileTheViewIsBusy) {
    StartOnGyro();
    line.SetDataArea(FakeGyroLine::DataAreaWith(Block(0x12, 150, 0, 1, 5, 10)));
    form->READ_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功"}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "情報");
    EXPECT_EQ(view->values, (link::TGyroSettings{1, 1, 150, 1, 5, 10}));
    EXPECT_EQ(view->busyChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(line.Received(), ReadRequest());
    EXPECT_FALSE(form->CommandRunning());
}

TEST_F(CommandTest, ReadShowsOnlyTheTwoSwitchBitsAndAWriteSendsNoOthers) {
    StartOnGyro();
    line.SetDataArea(FakeGyroLine::DataAreaWith(Block(0xFF, 100, 0, 3, 3, 3)));
    form->READ_BTNClick();
    EXPECT_EQ(view->values, (link::TGyroSettings{1, 1, 100, 3, 3, 3}));
    form->PROGRAM_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功", "書込成功"}));
    EXPECT_EQ(line.StoredBlock().Flags, 0x12);
}

TEST_F(CommandTest, ReadClampsValuesOutsideTheBarsRanges) {
    StartOnGyro();
    line.SetDataArea(FakeGyroLine::DataAreaWith(Block(0x00, 0, 0, 0, 11, 255)));
    form->READ_BTNClick();
    EXPECT_EQ(view->values, (link::TGyroSettings{0, 0, 10, 1, 10, 10}));
}

TEST_F(CommandTest, AReadWithABadChecksumFailsAndKeepsControlsAndLinkState) {
    StartOnGyro();
    view->ShowValues({1, 0, 42, 7, 8, 9});
    line.SetDataArea(FakeGyroLine::DataAreaWith(Block(0x12, 150, 0, 1, 5, 10)));
    line.SetBadChecksum(true);
    form->READ_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"通信失敗"}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "エラー");
    EXPECT_EQ(boxes.Boxes()[0].flags, runtime::kMbIconHand | runtime::kMbOk);
    EXPECT_EQ(view->values, (link::TGyroSettings{1, 0, 42, 7, 8, 9}));
    EXPECT_EQ(link::LinkState().SettingsBlock, link::TSettingsBlock{});
    EXPECT_EQ(view->busyChanges, (std::vector<bool>{true, false}));
}

TEST_F(CommandTest, ProgramWritesTheControlsWithTheGyrosOwnByte3AndLeavesTheControls) {
    StartOnGyro();
    line.SetDataArea(FakeGyroLine::DataAreaWith(Block(0x10, 180, 0x7E, 9, 9, 9)));
    view->ShowValues({1, 0, 120, 2, 4, 6});
    form->PROGRAM_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"書込成功"}));
    EXPECT_EQ(view->values, (link::TGyroSettings{1, 0, 120, 2, 4, 6}));
    const link::ByteString expectedFrame =
        link::BuildWriteFrame(link::WriteCommandByte, Block(0x02, 120, 0x7E, 2, 4, 6));
    EXPECT_EQ(line.Received(), ReadRequest() + expectedFrame);
    EXPECT_EQ(line.StoredBlock(), Block(0x02, 120, 0x7E, 2, 4, 6));
    EXPECT_EQ(view->busyChanges, (std::vector<bool>{true, false, true, false}));
}

// A list left without selection by the settings file counts as OFF: its index
// of -1 must not set stray bits in the Flags byte.
TEST_F(CommandTest, AListWithoutSelectionIsWrittenAsOff) {
    StartOnGyro("REVERSE=2\nDIGITAL FILTER=1\n");
    ASSERT_EQ(view->values.Reverse, -1);
    form->PROGRAM_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"書込成功"}));
    EXPECT_EQ(line.StoredBlock().Flags, link::FilterFlag);
}

TEST_F(CommandTest, ARefusedWriteReportsCommunicationFailure) {
    StartOnGyro();
    line.SetRefuseWrites(true);
    form->PROGRAM_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"通信失敗"}));
    EXPECT_EQ(line.ReadsAnswered(), 1);
    EXPECT_EQ(line.WritesRefused(), 1);
    EXPECT_EQ(line.WritesStored(), 0);
}

TEST_F(CommandTest, AProgramWhoseReadFailsWritesNothing) {
    StartOnGyro();
    SilenceTheGyro();
    form->PROGRAM_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"通信失敗"}));
    EXPECT_EQ(line.Received(), ReadRequest());
    EXPECT_EQ(view->busyChanges, (std::vector<bool>{true, false}));
}

TEST_F(CommandTest, ResetAnsweredNoSendsNothingAndChangesNothing) {
    StartOnGyro();
    view->ShowValues({1, 1, 42, 7, 8, 9});
    boxes.Answer(runtime::kIdNo);
    form->RESET_BTNClick();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"接続しているジャイロを初期化しますか？"}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "確認");
    EXPECT_EQ(boxes.Boxes()[0].flags, runtime::kMbIconQuestion | runtime::kMbYesNo);
    EXPECT_EQ(line.CountOf("WriteFile"), 0);
    EXPECT_EQ(view->values, (link::TGyroSettings{1, 1, 42, 7, 8, 9}));
    EXPECT_TRUE(view->busyChanges.empty());
}

TEST_F(CommandTest, ResetWithASilentGyroFailsAndKeepsTheControls) {
    StartOnGyro();
    view->ShowValues({1, 0, 42, 7, 8, 9});
    SilenceTheGyro();
    form->RESET_BTNClick();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"接続しているジャイロを初期化しますか？", "通信失敗"}));
    EXPECT_EQ(view->values, (link::TGyroSettings{1, 0, 42, 7, 8, 9}));
    EXPECT_EQ(line.Received(), ReadRequest());
}

TEST_F(CommandTest, AnAcknowledgedResetPutsTheFactoryValuesIntoControlsAndGyro) {
    StartOnGyro();
    line.SetDataArea(FakeGyroLine::DataAreaWith(Block(0x12, 180, 0x33, 9, 9, 9)));
    view->ShowValues({1, 1, 42, 7, 8, 9});
    form->RESET_BTNClick();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"接続しているジャイロを初期化しますか？", "初期化完了"}));
    EXPECT_EQ(view->values, (link::TGyroSettings{0, 0, 100, 3, 3, 3}));
    EXPECT_EQ(line.StoredBlock(), Block(0x00, 100, 0x33, 3, 3, 3));
}

TEST_F(CommandTest, AResetWhoseWriteIsRefusedFailsButKeepsTheFactoryValuesShown) {
    StartOnGyro();
    view->ShowValues({1, 1, 42, 7, 8, 9});
    line.SetRefuseWrites(true);
    form->RESET_BTNClick();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"接続しているジャイロを初期化しますか？", "通信失敗"}));
    EXPECT_EQ(view->values, (link::TGyroSettings{0, 0, 100, 3, 3, 3}));
}

// With no port open the read fails without a byte on the line.
TEST_F(CommandTest, WithThePortOffEveryCommandFailsWithoutTouchingTheLine) {
    Start();
    ASSERT_EQ(view->portIndex, 0);
    for (const auto click : {&app::TMainForm::READ_BTNClick, &app::TMainForm::PROGRAM_BTNClick,
                             &app::TMainForm::RESET_BTNClick}) {
        boxes.Clear();
        ((*form).*click)();
        ASSERT_FALSE(boxes.Texts().empty());
        EXPECT_EQ(boxes.Texts().back(), "通信失敗");
        EXPECT_EQ(view->values, (link::TGyroSettings{0, 0, 100, 3, 3, 3}));
    }
    EXPECT_EQ(line.CountOf("CreateFile"), 0);
    EXPECT_EQ(line.CountOf("WriteFile"), 0);
}

// ---- The port step ----

TEST_F(CommandTest, ChoosingOffClosesThePortAndReadThenFails) {
    StartOnGyro();
    view->PickPort(0);
    EXPECT_FALSE(link::LinkPort()->IsOpen());
    EXPECT_FALSE(line.IsOpen());
    form->READ_BTNClick();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"シリアルポートをＯＦＦにしました", "通信失敗"}));
    EXPECT_TRUE(line.Received().empty());
}

TEST_F(CommandTest, ClosingTheListOnTheSameEntryReopensThePortWithItsBox) {
    StartOnGyro();
    line.ClearCalls();
    view->PickPort(3);
    view->PickPort(3);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>(2, "COM3 設定完了")));
    EXPECT_EQ(line.CountOf("CloseHandle"), 2);
    EXPECT_EQ(line.CountOf("CreateFile"), 2);
    EXPECT_TRUE(link::LinkPort()->IsOpen());
}

TEST_F(CommandTest, APortThatCannotBeOpenedIsReportedAndKeptChosen) {
    StartOnGyro();
    view->PickPort(7);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0].rfind("指定のポートは使用できません\n", 0), 0u) << boxes.Texts()[0];
    EXPECT_EQ(boxes.Boxes()[0].caption, "エラー");
    EXPECT_EQ(view->portIndex, 7);
    EXPECT_FALSE(link::LinkPort()->IsOpen());
    EXPECT_FALSE(line.IsOpen()) << "COM3 was let go";
}

// ---- One command at a time ----

// The user clicks READ and PROGRAM again and closes the port list while the
// read waits: the clicks are ignored, the list's port step waits for the read.
TEST_F(CommandTest, ClicksDuringAReadAreIgnoredACloseUpWaitsAndTheViewIsBusy) {
    StartOnGyro();
    line.HoldReplies();
    bool runningSeen = false;
    bool busySeen = false;
    std::size_t boxesDuringTheRead = 99;
    pump.WhileTheCommandWaits([&] {
        runningSeen = form->CommandRunning();
        busySeen = view->busy;
        form->READ_BTNClick();
        form->PROGRAM_BTNClick();
        view->PickPort(3);
        boxesDuringTheRead = boxes.Texts().size();
        line.ReleaseReplies();
    });
    form->READ_BTNClick();
    EXPECT_EQ(pump.ActsRun(), 1);
    EXPECT_TRUE(runningSeen);
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(boxesDuringTheRead, 0u) << "the port step ran in the middle of the read";
    EXPECT_FALSE(view->busy);
    EXPECT_EQ(ReadRequestsReceived(), 1u);
    EXPECT_EQ(line.Received(), ReadRequest());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功", "COM3 設定完了"}));
    EXPECT_TRUE(link::LinkPort()->IsOpen());
    EXPECT_FALSE(form->CommandRunning());
}

// The user picks COM5 while a read waits on a silent gyro at COM3: COM3 stays
// in use until the read has failed and its box is answered, then the port
// step takes COM5 into use, so that the list and the port agree.
TEST_F(CommandTest, APortChosenWhileACommandWaitsIsTakenIntoUseOnceTheCommandHasEnded) {
    StartOnGyro();
    line.AddDevice(kCom5);
    SilenceTheGyro();
    line.ClearCalls();
    bool pickedDuringTheRead = false;
    int portDuringTheRead = 0;
    pump.WhileTheCommandWaits([&] {
        pickedDuringTheRead = form->CommandRunning();
        view->PickPort(5);
        portDuringTheRead = link::LinkPort()->IsOpen() ? link::LinkPort()->GetPortNo() : 0;
    });
    form->READ_BTNClick();
    EXPECT_TRUE(pickedDuringTheRead);
    EXPECT_EQ(portDuringTheRead, 3);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"通信失敗", "COM5 設定完了"}));
    EXPECT_EQ(view->portIndex, 5);
    ASSERT_TRUE(link::LinkPort()->IsOpen());
    EXPECT_EQ(link::LinkPort()->GetPortNo(), 5);
    const auto opened = line.CallsNamed("CreateFile");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].deviceName, kCom5);
    EXPECT_EQ(line.CountOf("CloseHandle"), 1) << "COM3 must have been let go";
}

TEST_F(CommandTest, ACloseRequestDuringAReadIsAskedOnceTheReadHasEnded) {
    StartOnGyro();
    line.HoldReplies();
    bool closedInTheMiddle = true;
    std::size_t boxesDuringTheRead = 99;
    pump.WhileTheCommandWaits([&] {
        view->CloseBox();
        closedInTheMiddle = view->closed;
        boxesDuringTheRead = boxes.Texts().size();
        line.ReleaseReplies();
    });
    form->READ_BTNClick();
    EXPECT_EQ(pump.ActsRun(), 1);
    EXPECT_FALSE(closedInTheMiddle);
    EXPECT_EQ(boxesDuringTheRead, 0u) << "asked in the middle of the read";
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"読込成功", "終了してよろしいですか？"}));
    EXPECT_TRUE(view->closed);
    EXPECT_EQ(view->closeRequests, 2);
    EXPECT_FALSE(link::LinkPort()->IsOpen());
    EXPECT_NE(ReadSettingsFile().find("CommPort=3"), std::string::npos);
}

// Answered No once the command has ended, the window goes on as before, and a
// port step asked for meanwhile has run first.
TEST_F(CommandTest, AnExitClickDuringProgramAnsweredNoLeavesTheWindowOpen) {
    StartOnGyro();
    const std::string fileBefore = ReadSettingsFile();
    line.AddDevice(kCom5);
    line.HoldReplies();
    pump.WhileTheCommandWaits([&] {
        form->EXIT_BTNClick();
        view->PickPort(5);
        line.ReleaseReplies();
    });
    boxes.Answer(runtime::kIdOk);  // 書込成功
    boxes.Answer(runtime::kIdOk);  // COM5 設定完了
    boxes.Answer(runtime::kIdNo);  // the closing question
    form->PROGRAM_BTNClick();
    EXPECT_EQ(pump.ActsRun(), 1);
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"書込成功", "COM5 設定完了", "終了してよろしいですか？"}));
    EXPECT_FALSE(view->closed);
    ASSERT_TRUE(link::LinkPort()->IsOpen());
    EXPECT_EQ(link::LinkPort()->GetPortNo(), 5);
    EXPECT_EQ(ReadSettingsFile(), fileBefore);
}

}  // namespace
}  // namespace vantorel::testing
