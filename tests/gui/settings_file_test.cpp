// The window's use of Selvarin.ini: values restored at start, written at a
// confirmed close, and a file that cannot be written.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <filesystem>
#include <map>

#include "window_fixture.h"

namespace vantorel::testing {
namespace {

// Splits on newlines and drops one trailing carriage return per line, so files with either line
// ending compare equal. Blank lines inside the text stay as empty entries; the newline that ends
// the file adds none.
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

// One row is a whole round trip: the file is read at start, the controls are compared, and an
// untouched close writes the settings back. In saved, keys the file already had come first, in the
// file's order, and the missing ones follow in the fixed order.
struct LoadCase {
    const char* name;
    std::string file;  // empty: no file
    int commPort;
    std::vector<int> controls;       // REVERSE, DIGITAL FILTER, LIMIT, GAIN1..3
    std::vector<std::string> saved;  // the eight keys in writing order
};

// Values are normalised on the way in and saved as plain decimals: 0x32 becomes 50, $A becomes 10
// and X9 becomes 9. Limits are clamped (LIMIT 5 to 10 and 250 to 200, GAIN2 11 to 10, GAIN3 -7 to
// 1), while REVERSE=2 turns into -1 instead of a nearest value. Text that is no number, or an
// empty value, gives the default.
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

// Gathers the non-empty lines below a header that matches the name exactly. Any other line
// starting with a bracket ends the section, and an absent section gives an empty list.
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

TEST_F(WindowTest, ControlsTakeTheStoredValuesAndACloseWritesThemBack) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        // The previous case's close left a file behind; without the removal the row that expects
        // no file would read that one.
        std::filesystem::remove(SettingsPath());
        if (!c.file.empty()) {
            WriteSettingsFile(c.file);
        }
        boxes.Clear();
        Start();
        EXPECT_EQ(List("CommPort")->currentIndex(), c.commPort);
        EXPECT_EQ(ControlValues(), c.controls);
        // Only the limit and the three gains have readouts, hence indices 2 to 5 of the control
        // values.
        EXPECT_EQ(Readouts(), (std::vector<QString>{
                                  QString::number(c.controls[2]), QString::number(c.controls[3]),
                                  QString::number(c.controls[4]), QString::number(c.controls[5])}));
        form->show();
        EXPECT_TRUE(form->close());
        EXPECT_EQ(SectionLines(ReadSettingsFile(), "Vantorel Ver1.2"), c.saved);
        // Lets go of this case's window before the next pass calls Start on a new file.
        form.reset();
    }
}

TEST_F(WindowTest, APortIndexOutsideTheListIsSavedAsMinusOne) {
    WriteSettingsFile("[Vantorel Ver1.2]\nCommPort=31\n");
    Start();
    EXPECT_EQ(List("CommPort")->currentIndex(), -1);
    // The start's port step passes -1, which opens nothing.
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"指定のポートは使用できません"}));
    EXPECT_TRUE(form->close());
    // CommPort is the only key in the file, so it keeps the first place in the section and the
    // seven others are appended after it. The stored 31 is not preserved.
    EXPECT_EQ(SectionLines(ReadSettingsFile(), "Vantorel Ver1.2").front(), "CommPort=-1");
}

TEST_F(WindowTest, AFirstCloseWritesTheSectionAndTheEightKeysInOrder) {
    Start();
    EXPECT_TRUE(form->close());
    // Compares the whole file, not just the section, so a stray line before the header would fail
    // as well.
    EXPECT_EQ(Lines(ReadSettingsFile()),
              (std::vector<std::string>{"[Vantorel Ver1.2]", "CommPort=0", "GyroType=0",
                                        "REVERSE=0", "DIGITAL FILTER=0", "LIMIT=100", "GAIN1=3",
                                        "GAIN2=3", "GAIN3=3"}));
}

// Keys already present are updated in place, and the six missing ones go to the end of their own
// section, ahead of [Ports], not to the end of the file. The unknown key Mine, the comment line
// and the foreign sections come through unchanged.
TEST_F(WindowTest, OtherSectionsKeysAndTheirOrderSurviveAClose) {
    WriteSettingsFile(
        "; kept\n[Other]\nkey=value\n[Vantorel Ver1.2]\nGAIN3=10\nMine=1\nLIMIT=20\n"
        "[Ports]\nCOM7=/dev/null-ish\n");
    Start();
    // Moves one control away from its default, so GAIN1=9 in the result shows that the close saves
    // the current control value and not what was loaded.
    Bar("GAIN1_BAR")->setValue(9);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(Lines(ReadSettingsFile()),
              (std::vector<std::string>{"; kept", "[Other]", "key=value", "[Vantorel Ver1.2]",
                                        "GAIN3=10", "Mine=1", "LIMIT=20", "CommPort=0",
                                        "GyroType=0", "REVERSE=0", "DIGITAL FILTER=0", "GAIN1=9",
                                        "GAIN2=3", "[Ports]", "COM7=/dev/null-ish"}));
}

// The key is matched without regard to case, so com12 becomes entry 12, while COM31 gives no
// entry. The close still leaves all three lines as they were spelled, including the one that was
// not used.
TEST_F(WindowTest, ThePortsSectionMapsComPortsAndIsNeverWritten) {
    WriteSettingsFile("[Ports]\nCOM3=/dev/ttyUSB7\ncom12=/dev/ttyACM0\nCOM31=/dev/ignored\n");
    Start();
    EXPECT_EQ(platform::PortMap::Instance().Entries(),
              (std::map<int, std::string>{{3, "/dev/ttyUSB7"}, {12, "/dev/ttyACM0"}}));
    EXPECT_TRUE(form->close());
    EXPECT_EQ(SectionLines(ReadSettingsFile(), "Ports"),
              (std::vector<std::string>{"COM3=/dev/ttyUSB7", "com12=/dev/ttyACM0",
                                        "COM31=/dev/ignored"}));
}

TEST_F(WindowTest, AnsweringNoKeepsTheWindowOpenAndWritesNothing) {
    Start();
    form->show();
    // Drops whatever boxes the start showed, so the list checked below holds only the closing
    // question.
    boxes.Clear();
    boxes.Answer(platform::kIdNo);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了してよろしいですか？"}));
    // The file's absence covers the start too: neither opening the window nor the refused close
    // may create it.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(SettingsPath())));
}

TEST_F(WindowTest, TheExitButtonAsksTheSameQuestion) {
    Start();
    form->show();
    boxes.Clear();
    boxes.Answer(platform::kIdNo);
    Button("EXIT_BTN")->click();
    EXPECT_TRUE(form->isVisible());
    boxes.Answer(platform::kIdYes);
    Button("EXIT_BTN")->click();
    EXPECT_FALSE(form->isVisible());
    // The boxes are not cleared between the two clicks, so the question is expected twice, once
    // for No and once for Yes.
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>(2, "終了してよろしいですか？")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(SettingsPath())));
}

// Root writes a read-only file regardless; without CAP_DAC_OVERRIDE in this
// thread's effective set the file's mode counts again. Credentials belong to
// the thread, and the close runs on this one.
class WithoutDacOverride {
  public:
    // Clears the capability only in the effective set. The permitted set keeps it, which is what
    // allows the destructor to raise it again. CAP_DAC_OVERRIDE is number 1, so its bit lies in
    // the first of the two structures.
    WithoutDacOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Puts back the sets read by the constructor. It has to run on the thread that constructed the
    // object, since the call acts on the calling thread.
    ~WithoutDacOverride() { syscall(SYS_capset, &header_, saved_); }
    // A copy would restore the capability when it was destroyed, possibly while the other object
    // was still meant to hold it back.
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;
    // True when the reduced set was accepted, which is also the case for a user who never had the
    // capability. Callers assert it, because otherwise a root run could write the file and the
    // test would prove nothing.
    bool Dropped() const { return dropped_; }

  private:
    // The zero is the process id field and means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads its 64 capability bits over two 32-bit structures, so
    // both must be read and written.
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

TEST_F(WindowTest, AReadOnlySettingsFileIsReadButItsCloseIsAbandonedWithAnError) {
    const std::string original = "[Vantorel Ver1.2]\nLIMIT=150\n";
    WriteSettingsFile(original);
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
    Start();
    EXPECT_EQ(Bar("LIMIT_BAR")->value(), 150);
    form->show();
    boxes.Clear();
    {
        // The block limits the reduced capability to the close; it is restored before the later
        // checks and the chmod.
        const WithoutDacOverride unprivileged;
        ASSERT_TRUE(unprivileged.Dropped());
        EXPECT_FALSE(form->close());
    }
    EXPECT_TRUE(form->isVisible());
    // An assertion that stops the test here, because the lines below index both boxes: first the
    // question, then the error.
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "終了してよろしいですか？");
    EXPECT_EQ(boxes.Boxes()[1].text, SettingsPath() + " に書き込めません.");
    EXPECT_EQ(boxes.Boxes()[1].caption, "Vantorel Ver1.2");
    EXPECT_EQ(boxes.Boxes()[1].flags, platform::kMbIconHand | platform::kMbOk);
    // The abandoned close must not have truncated or partly rewritten the file.
    EXPECT_EQ(ReadSettingsFile(), original);

    // Writable again: the next request goes through the whole close, question included.
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
    boxes.Clear();
    EXPECT_TRUE(form->close());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了してよろしいですか？"}));
}

// Nothing ever writes into a named pipe left where the file should be: the start
// must not wait for one, and the close must not replace it.
TEST_F(WindowTest, ANamedPipeInPlaceOfTheFileStartsWithDefaultsAndRefusesTheClose) {
    // Opening a pipe for reading normally blocks until a writer appears, so a start that simply
    // opened the path would hang here.
    ASSERT_EQ(mkfifo(SettingsPath().c_str(), 0644), 0);
    Start();
    EXPECT_EQ(List("CommPort")->currentIndex(), 0);
    // The same values as in the table row without a file.
    EXPECT_EQ(ControlValues(), (std::vector<int>{0, 0, 100, 3, 3, 3}));
    form->show();
    boxes.Clear();
    EXPECT_FALSE(form->close());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了してよろしいですか？",
                                                       SettingsPath() + " に書き込めません."}));
    struct stat info {};
    // lstat looks at the path itself without following a link, so the check below shows that the
    // pipe is still there and was not swapped for a regular file.
    ASSERT_EQ(lstat(SettingsPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace vantorel::testing
