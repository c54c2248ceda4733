/*
 * Checks the helpers that turn plain text into HTML and the shared route by which a message box is
 * shown. HtmlEscape replaces reserved characters, TextToHtml also keeps spacing and line breaks,
 * and FormatHtml fills placeholders and sets each filled value in bold. The last test installs a
 * recording box, calls the free function MessageBoxSimple and then puts the previous box back.
 */
#include "core/message_box.h"

#include <gtest/gtest.h>

#include "system/exceptions.h"

namespace {

using core::FormatHtml;
using core::HtmlEscape;
using core::TextToHtml;

TEST(HtmlText, EscapeKeepsApostrophes) {
  EXPECT_EQ(HtmlEscape("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
  // An ampersand is replaced even where it already starts an entity, so escaping a text twice
  // changes it.
  EXPECT_EQ(HtmlEscape("it's > &amp;"), "it's &gt; &amp;amp;");
  EXPECT_EQ(HtmlEscape(""), "");
}

TEST(HtmlText, TextToHtmlKeepsLayout) {
  struct Case {
    const char* text;
    const char* html;
  };
  // Runs of spaces alternate plain and non-breaking, beginning with a plain one, and a tab fills
  // four columns in that pattern. CR LF is one break; a lone CR or LF is one each.
  const Case cases[] = {
      {"a\tb", "a &nbsp; &nbsp;b"},
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp; b"},
      {"a b", "a b"},
      {"one\r\ntwo", "one<br>two"},
      {"one\rtwo\nthree", "one<br>two<br>three"},
      {"\r\n\r\n", "<br><br>"},
      {"x \ny", "x <br>y"},
      {"<tag> & \"q\"", "&lt;tag&gt; &amp; &quot;q&quot;"},
      {"  lead", " &nbsp;lead"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToHtml(c.text), c.html) << c.text;
}

TEST(HtmlText, FormatHtmlSetsArgumentsInBold) {
  EXPECT_EQ(FormatHtml("Disk %s has %d files", {"X:", 3}), "Disk <b>X:</b> has <b>3</b> files");
  EXPECT_EQ(FormatHtml("100%% of %s", {"R:"}), "100% of <b>R:</b>");
  // Explicit indexes count from 0, so 1 picks "b".
  EXPECT_EQ(FormatHtml("%1:s before %0:s", {"a", "b"}), "<b>b</b> before <b>a</b>");
  // After an explicit index the next placeholder takes the following argument.
  EXPECT_EQ(FormatHtml("%1:s %s %0:s", {"a", "b", "c"}), "<b>b</b> <b>c</b> <b>a</b>");
  // Literal text and arguments alike are escaped.
  EXPECT_EQ(FormatHtml("<%s> & %s", {"a&b", "x<y"}), "&lt;<b>a&amp;b</b>&gt; &amp; <b>x&lt;y</b>");
  EXPECT_EQ(FormatHtml("%s\r\n%8x", {"two  spaces", 0xC0000043u}),
            "<b>two &nbsp;spaces</b><br><b>C0000043</b>");
  // 1.25 is exact in binary, so this is a true tie and goes to the even digit: 1.2, not 1.3.
  EXPECT_EQ(FormatHtml("Free: %.1f GB", {1.25}), "Free: <b>1.2</b> GB");
  // The star takes 4 as the width, 7 is padded to four columns, and the next placeholder goes on
  // with the third argument.
  EXPECT_EQ(FormatHtml("[%*d] %s", {4, 7, "next"}), "[<b> &nbsp; 7</b>] <b>next</b>");
  EXPECT_EQ(FormatHtml("no placeholders", {}), "no placeholders");
}

TEST(HtmlText, FormatHtmlRefusesWhatFormatRefuses) {
  EXPECT_THROW(FormatHtml("%s %s", {"only one"}), base::EConvertError);
  EXPECT_THROW(FormatHtml("%d", {"text"}), base::EConvertError);
  EXPECT_THROW(FormatHtml("50%", {}), base::EConvertError);
}

class RecordingBox : public core::IMessageBox {
 public:
  int32_t MessageBoxSimple(core::TBoxKind kind, const std::string& title,
                           const std::string& message, const std::vector<std::string>& buttons,
                           int32_t defaultButton, int32_t cancelButton) override {
    Kind = kind;
    Title = title;
    Message = message;
    Buttons = buttons;
    Default = defaultButton;
    Cancel = cancelButton;
    return 1;
  }
  core::TBoxKind Kind = core::bkPlain;
  std::string Title, Message;
  std::vector<std::string> Buttons;
  int32_t Default = 0, Cancel = 0;
};

TEST(MessageBox, CallsGoToTheInstalledBox) {
  // With no box installed the call throws instead of dropping the message.
  EXPECT_THROW(core::MessageBoxSimple(core::bkInformation, "", "x", {}, -1, -1), sys::Exception);
  RecordingBox box;
  core::IMessageBox* before = core::SetMessageBox(&box);
  EXPECT_EQ(core::MessageBoxSimple(core::bkQuestion, "T", "<b>M</b>", {"Yes", "No"}, 0, 1), 1);
  EXPECT_EQ(box.Kind, core::bkQuestion);
  EXPECT_EQ(box.Title, "T");
  EXPECT_EQ(box.Message, "<b>M</b>");
  EXPECT_EQ(box.Buttons, (std::vector<std::string>{"Yes", "No"}));
  // SetMessageBox returns the box it replaces. Restoring the old one here keeps the global pointer
  // from outliving the local box.
  EXPECT_EQ(core::SetMessageBox(before), &box);
}

}  // namespace
