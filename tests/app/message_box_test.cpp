// The window's message boxes by type, kind and button set: the text, caption
// and flags each combination passes to the message-box service.
#include "presenter_fixture.h"

namespace vantorel::testing {
namespace {

// One call and what must reach the service: type picks the caption and icon bits, buttons the low
// or 0x4000 bits, and the two parts add up.
struct BoxCase {
    int type, kind, buttons;
    std::uint32_t expectedFlags;
    // Shows up only under kind 0; kinds 9 and -1 are outside the table and give an empty text
    // instead.
    std::string text;
    std::string expectedText;
    std::string expectedCaption;
};

// Type 3 with buttons 6 expects 0x20 + 0x04 = 0x24. Types 0, 5 and -3 expect no caption and no
// icon bits; buttons 8 and -1 add nothing.
const BoxCase kBoxCases[] = {
    {2, 1, 0, 0x40, "", "書込成功", "情報"},
    {3, 7, 6, 0x24, "", "終了してよろしいですか？", "確認"},
    {3, 6, 6, 0x24, "", "接続しているジャイロを初期化しますか？", "確認"},
    {2, 8, 0, 0x40, "", "シリアルポートをＯＦＦにしました", "情報"},
    {2, 3, 0, 0x40, "", "読込成功", "情報"},
    {2, 4, 0, 0x40, "", "初期化完了", "情報"},
    {4, 2, 0, 0x10, "", "通信失敗", "エラー"},
    {1, 5, 0, 0x30, "", "接続しているジャイロが違います", "警告"},
    {2, 0, 0, 0x40, "free text", "free text", "情報"},
    {2, 9, 0, 0x40, "ignored", "", "情報"},
    {2, -1, 0, 0x40, "ignored", "", "情報"},
    {0, 1, 0, 0x00, "", "書込成功", ""},
    {5, 1, 0, 0x00, "", "書込成功", ""},
    {-3, 1, 0, 0x00, "", "書込成功", ""},
    {2, 1, 1, 0x42, "", "書込成功", "情報"},
    {2, 1, 2, 0x4040, "", "書込成功", "情報"},
    {2, 1, 3, 0x40, "", "書込成功", "情報"},
    {2, 1, 4, 0x41, "", "書込成功", "情報"},
    {2, 1, 5, 0x45, "", "書込成功", "情報"},
    {2, 1, 7, 0x43, "", "書込成功", "情報"},
    {2, 1, 8, 0x40, "", "書込成功", "情報"},
    {2, 1, -1, 0x40, "", "書込成功", "情報"},
};

TEST_F(PresenterTest, ShowMessageBoxPassesTextCaptionAndFlagsOfItsTables) {
    Start();
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " kind " << c.kind << " buttons " << c.buttons);
        boxes.Clear();
        // Retry is scripted even for boxes without such a button, so the result must be the
        // service's answer, passed on unchanged.
        boxes.Answer(runtime::kIdRetry);
        EXPECT_EQ(form->ShowMessageBox(c.type, c.kind, c.buttons, c.text), runtime::kIdRetry);
        // Stops the test before an empty list is indexed; later cases then don't run.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.expectedText);
        EXPECT_EQ(boxes.Boxes()[0].caption, c.expectedCaption);
        EXPECT_EQ(boxes.Boxes()[0].flags, c.expectedFlags);
    }
}

}  // namespace
}  // namespace vantorel::testing
