// The window's use of Selvarin.ini: the values restored at start, written back
// at a confirmed close with every other line kept, the [Ports] map read and
// never written, and a close whose file cannot be written.
#include <filesystem>
#include <map>
#include <sstream>

#include "presenter_fixture.h"

namespace vantorel::testing {
namespace {

// Splits text at line feeds and drops one carriage return from each end, so files with either line
// ending compare alike. Blank lines are kept, a final line feed adds no empty line, and empty text
// gives no lines: "a\r\n\r\nb\n" becomes "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Gathers the lines of one section in file order, without its header and blank lines. A section
// runs until the next line that starts with '['. The name must match exactly, case included, and a
// section that is absent gives an empty vector, so callers that take front() rely on its being
// there.
std::vector<std::string> SectionLines(const std::string& text, const std::string& section) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line.front() == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        if (inside && !line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The controls are in the order REVERSE, DIGITAL FILTER, LIMIT, GAIN1 to GAIN3. The saved lines
// are compared with their order: keys already in the section keep their places, and missing ones
// follow.
struct LoadCase {
    const char* name;
    std::string file;  // empty: no file
    int commPort;
    link::TGyroSettings controls;
    std::vector<std::string> saved;  // the section's lines after the close
};

// Values may be decimal with a sign or a leading blank, or hexadecimal: 0x32 is 50, $A is 10 and
// X9 is 9. Text that is no number leaves the default. Out of range, the two lists end up with no
// selection, -1, while the bars stop at their ends: LIMIT=5 becomes 10 and 250 becomes 200,
// GAIN2=11 becomes 10 and GAIN3=-7 becomes 1.
const LoadCase kLoadCases[] = {
    {"no file",
     "",
     0,
     {0, 0, 100, 3, 3, 3},
     {"CommPort=0", "GyroType=0", "REVERSE=0", "DIGITAL FILTER=0", "LIMIT=100", "GAIN1=3",
      "GAIN2=3", "GAIN3=3"}},
    {"number forms",
     "[Vantorel Ver1.2]\nREVERSE=1\nDIGITAL FILTER=+1\nLIMIT=0x32\nGAIN1= 7\nGAIN2=$A\n"
     "GAIN3=X9\n",
     0,
     {1, 1, 50, 7, 10, 9},
     {"REVERSE=1", "DIGITAL FILTER=1", "LIMIT=50", "GAIN1=7", "GAIN2=10", "GAIN3=9", "CommPort=0",
      "GyroType=0"}},
    {"stored GAIN3 of 10",
     "[Vantorel Ver1.2]\nGAIN3=10\n",
     0,
     {0, 0, 100, 3, 3, 10},
     {"GAIN3=10", "CommPort=0", "GyroType=0", "REVERSE=0", "DIGITAL FILTER=0", "LIMIT=100",
      "GAIN1=3", "GAIN2=3"}},
    {"out of range",
     "[Vantorel Ver1.2]\nCommPort=0\nREVERSE=2\nDIGITAL FILTER=-1\nLIMIT=5\nGAIN1=0\n"
     "GAIN2=11\nGAIN3=-7\n",
     0,
     {-1, -1, 10, 1, 10, 1},
     {"CommPort=0", "REVERSE=-1", "DIGITAL FILTER=-1", "LIMIT=10", "GAIN1=1", "GAIN2=10", "GAIN3=1",
      "GyroType=0"}},
    {"limit above range, no numbers",
     "[Vantorel Ver1.2]\nLIMIT=250\nGAIN1=abc\nGAIN2=\n",
     0,
     {0, 0, 200, 3, 3, 3},
     {"LIMIT=200", "GAIN1=3", "GAIN2=3", "CommPort=0", "GyroType=0", "REVERSE=0",
      "DIGITAL FILTER=0", "GAIN3=3"}},
    {"another version's section",
     "[Vantorel Ver1.1]\nLIMIT=20\nGAIN3=9\n",
     0,
     {0, 0, 100, 3, 3, 3},
     {"CommPort=0", "GyroType=0", "REVERSE=0", "DIGITAL FILTER=0", "LIMIT=100", "GAIN1=3",
      "GAIN2=3", "GAIN3=3"}},
};

TEST_F(PresenterTest, ControlsTakeTheStoredValuesAndACloseWritesThemBack) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        // The previous row's close has left a file behind, which a row without a file of its own
        // would otherwise read.
        std::filesystem::remove(test_support::FromUtf8(SettingsPath()));
        if (!c.file.empty()) {
            WriteSettingsFile(c.file);
        }
        boxes.Clear();
        Start();
        EXPECT_EQ(view->portIndex, c.commPort);
        EXPECT_EQ(view->values, c.controls);
        // No answer is scripted, so the question is answered Yes and the close goes on to save.
        view->CloseBox();
        EXPECT_TRUE(view->closed);
        // A close writes what the controls hold and not the text that was read, so LIMIT=0x32
        // comes back as LIMIT=50 and a value out of range comes back corrected.
        EXPECT_EQ(SectionLines(ReadSettingsFile(), "Vantorel Ver1.2"), c.saved);
    }
}

TEST_F(PresenterTest, APortIndexOutsideTheListIsSavedAsMinusOne) {
    WriteSettingsFile("[Vantorel Ver1.2]\nCommPort=31\n");
    Start();
    view->CloseBox();
    ASSERT_TRUE(view->closed);
    // CommPort was the section's only key and is rewritten in place, so it is still the first line
    // although the other keys have been added.
    EXPECT_EQ(SectionLines(ReadSettingsFile(), "Vantorel Ver1.2").front(), "CommPort=-1");
}

TEST_F(PresenterTest, ACloseSavesWhatTheControlsHoldThen) {
    line.AddDevice(kCom5);
    Start();
    view->PickPort(5);
    // These values differ from the defaults the window started with, so a save of the values
    // loaded at start would fail the comparison below.
    view->ShowValues({1, 0, 42, 10, 1, 7});
    view->CloseBox();
    ASSERT_TRUE(view->closed);
    EXPECT_EQ(Lines(ReadSettingsFile()),
              (std::vector<std::string>{"[Vantorel Ver1.2]", "CommPort=5", "GyroType=0",
                                        "REVERSE=1", "DIGITAL FILTER=0", "LIMIT=42", "GAIN1=10",
                                        "GAIN2=1", "GAIN3=7"}));
}

// GAIN3 and LIMIT are rewritten where they stand and the unknown key Mine stays between them. The
// six missing keys go to the end of their own section, before [Ports], and not to the end of the
// file, where they would belong to [Ports].
TEST_F(PresenterTest, OtherSectionsKeysAndTheirOrderSurviveAClose) {
    WriteSettingsFile(
        "; kept\n[Other]\nkey=value\n[Vantorel Ver1.2]\nGAIN3=10\nMine=1\nLIMIT=20\n"
        "[Ports]\nCOM7=/dev/null-ish\n");
    Start();
    view->ShowValues({0, 0, 20, 9, 3, 10});
    view->CloseBox();
    ASSERT_TRUE(view->closed);
    EXPECT_EQ(Lines(ReadSettingsFile()),
              (std::vector<std::string>{"; kept", "[Other]", "key=value", "[Vantorel Ver1.2]",
                                        "GAIN3=10", "Mine=1", "LIMIT=20", "CommPort=0",
                                        "GyroType=0", "REVERSE=0", "DIGITAL FILTER=0", "GAIN1=9",
                                        "GAIN2=3", "[Ports]", "COM7=/dev/null-ish"}));
}

TEST_F(PresenterTest, AFileWithCrLfKeepsCrLfOnEveryLine) {
    WriteSettingsFile("; from Windows\r\n[Vantorel Ver1.2]\r\nLIMIT=20\r\n[Other]\r\nx=1\r\n");
    Start();
    view->CloseBox();
    ASSERT_TRUE(view->closed);
    const std::string text = ReadSettingsFile();
    std::size_t lineFeeds = 0;
    std::size_t crLfs = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lineFeeds;
            // The comparison adds 1 when a carriage return stands before the line feed; the test
            // of i comes first so that a line feed at the very start does not index before the
            // text.
            crLfs += i > 0 && text[i - 1] == '\r';
        }
    }
    EXPECT_EQ(crLfs, lineFeeds);
    // LIMIT is already there and is rewritten in place, so only seven of the eight keys add a
    // line.
    EXPECT_EQ(lineFeeds, 12u);  // five lines kept, seven keys added
}

TEST_F(PresenterTest, ThePortsSectionMapsComPortsAndIsNeverWritten) {
    // The key's case does not matter, as com12 shows, and COM31 is left out of the map.
    WriteSettingsFile("[Ports]\nCOM3=/dev/ttyUSB7\ncom12=/dev/ttyACM0\nCOM31=/dev/ignored\n");
    Start();
    EXPECT_EQ(platform::PortMap::Instance().Entries(),
              (std::map<int, std::string>{{3, "/dev/ttyUSB7"}, {12, "/dev/ttyACM0"}}));
    view->CloseBox();
    ASSERT_TRUE(view->closed);
    // The lines come back as they were typed, with the lower-case key and the entry the map
    // ignored, so the section is not rebuilt from the map.
    EXPECT_EQ(SectionLines(ReadSettingsFile(), "Ports"),
              (std::vector<std::string>{"COM3=/dev/ttyUSB7", "com12=/dev/ttyACM0",
                                        "COM31=/dev/ignored"}));
}

// A file saved as UTF-16 (Notepad's "Unicode") is not read: the window starts
// with the defaults and the OFF notice, and a close keeps the file as it was
// and says that it cannot be written, rather than appending ASCII lines to it.
TEST_F(PresenterTest, AFileInUtf16IsNeitherReadNorWritten) {
    // The two bytes are the little-endian byte order mark. Each ASCII character is then followed
    // by a zero byte, '[' becoming 5B 00; the zeros are appended one by one because a string built
    // from a plain literal would end at the first.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("[Vantorel Ver1.2]\r\nCommPort=3\r\nLIMIT=150\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    WriteSettingsFile(utf16);
    // The device is there, so port 3 could be opened if the file were read; index 0 below then
    // shows that its CommPort=3 was not taken.
    line.AddDevice(kCom3);
    Start();
    EXPECT_EQ(view->portIndex, 0);
    EXPECT_EQ(view->values, (link::TGyroSettings{0, 0, 100, 3, 3, 3}));
    // Drops the notices of the start, so that the two texts counted below are the close's question
    // and its error.
    boxes.Clear();
    view->CloseBox();
    EXPECT_FALSE(view->closed);
    ASSERT_EQ(boxes.Texts().size(), 2u);
    EXPECT_EQ(boxes.Texts()[1], SettingsPath() + " に書き込めません.");
    EXPECT_EQ(ReadSettingsFile(), utf16);
}

// The close box and EXIT ask the same question; No keeps everything as it was.
TEST_F(PresenterTest, EveryCloseRequestAsksAndNoKeepsWindowPortAndFile) {
    line.AddDevice(kCom3);
    WriteSettingsFile("[Vantorel Ver1.2]\nCommPort=3\n");
    const std::string before = ReadSettingsFile();
    Start();
    ASSERT_TRUE(link::LinkPort()->IsOpen());
    boxes.Clear();
    // One No for each of the two requests; an answer missing here would let the second one close
    // the window.
    boxes.Answer(runtime::kIdNo);
    boxes.Answer(runtime::kIdNo);
    view->CloseBox();
    form->EXIT_BTNClick();
    EXPECT_FALSE(view->closed);
    EXPECT_EQ(view->closeRequests, 2);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>(2, "終了してよろしいですか？")));
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "確認");
    EXPECT_EQ(boxes.Boxes()[0].flags, runtime::kMbIconQuestion | runtime::kMbYesNo);
    EXPECT_TRUE(link::LinkPort()->IsOpen());
    EXPECT_EQ(ReadSettingsFile(), before);

    boxes.Clear();
    form->EXIT_BTNClick();  // the script is used up: Yes
    EXPECT_TRUE(view->closed);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了してよろしいですか？"}));
    EXPECT_FALSE(link::LinkPort()->IsOpen());
    EXPECT_FALSE(line.IsOpen());
    // The file held only CommPort before, so finding LIMIT shows that this close wrote it.
    EXPECT_NE(ReadSettingsFile().find("LIMIT=100"), std::string::npos);
}

// The file's folder cannot be made (a plain file holds its name): the close is
// abandoned with the error box, the port is open again as the list shows, and
// the next request goes through the whole close again, question included.
TEST_F(PresenterTest, ACloseWhoseFileCannotBeWrittenIsAbandonedWithAnError) {
    line.AddDevice(kCom3);
    const std::string folder = platform::PathInFolder(Directory(), "settings");
    const std::string file = platform::PathInFolder(folder, "Selvarin.ini");
    std::ofstream(test_support::FromUtf8(folder)) << "not a folder\n";
    Start(file);
    view->PickPort(3);
    ASSERT_TRUE(link::LinkPort()->IsOpen());
    boxes.Clear();
    view->CloseBox();
    EXPECT_FALSE(view->closed);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "終了してよろしいですか？");
    EXPECT_EQ(boxes.Boxes()[1].text, file + " に書き込めません.");
    EXPECT_EQ(boxes.Boxes()[1].caption, "Vantorel Ver1.2");
    EXPECT_EQ(boxes.Boxes()[1].flags, runtime::kMbIconHand | runtime::kMbOk);
    EXPECT_TRUE(link::LinkPort()->IsOpen());

    // With the name free again, the close has to make the folder itself, since nothing here
    // creates it.
    std::filesystem::remove(test_support::FromUtf8(folder));
    boxes.Clear();
    view->CloseBox();
    EXPECT_TRUE(view->closed);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了してよろしいですか？"}));
    std::ifstream saved(test_support::FromUtf8(file), std::ios::binary);
    std::stringstream text;
    text << saved.rdbuf();
    // The file is new, so its keys stand in their default order with CommPort first. The 3 shows
    // that the port picked before the failed close is still the one selected.
    EXPECT_EQ(SectionLines(text.str(), "Vantorel Ver1.2").front(), "CommPort=3");
}

}  // namespace
}  // namespace vantorel::testing
