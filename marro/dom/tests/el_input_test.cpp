// Check boxes, radio buttons, labels and buttons: the classes the factory
// picks, the click rules (labels, radio groups, disabled controls), how
// state, :checked and the drawing stay in step, and the recorded drawing.
#include "marro/dom/el_input.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/dom/el_progress.h"
#include "marro/dom/el_range.h"
#include "marro/dom/tests/form_control_fixture.h"

namespace marro {
namespace {

using Names = std::vector<std::string>;

// The type is matched without regard to case, and a type without a class of its own, such as file,
// stays a plain tag.
TEST_F(FormControlTest, FactoryPicksTheClassByTagAndLowerCasedType) {
  struct Case {
    const char* Html;
    // Held by reference because type_info cannot be copied; the objects live as long as the
    // program.
    const std::type_info& Class;
  };
  const Case Cases[] = {
      {"<input id=x type=CheckBox>", typeid(TMarroElCheckbox)},
      {"<input id=x type=radio>", typeid(TMarroElRadio)},
      {"<input id=x type=RANGE>", typeid(TMarroElRange)},
      {"<input id=x type=submit>", typeid(TMarroElInputButton)},
      {"<input id=x type=Reset>", typeid(TMarroElInputButton)},
      {"<input id=x type=button>", typeid(TMarroElInputButton)},
      {"<input id=x type=file>", typeid(TMarroHtmlTag)},
      {"<label id=x>a</label>", typeid(TMarroElLabel)},
      {"<button id=x>a</button>", typeid(TMarroElButton)},
      {"<progress id=x></progress>", typeid(TMarroElProgress)},
      {"<meter id=x></meter>", typeid(TMarroElMeter)},
  };
  for (const Case& C : Cases) {
    Load(C.Html);
    TMarroElement& X = Get("x");
    // typeid on a reference gives the exact run-time class, so a derived class would fail here
    // where a dynamic_cast would pass.
    EXPECT_EQ(typeid(X), C.Class) << C.Html;
  }
}

// The presence of the attribute counts, not its value: even checked=false checks the box.
TEST_F(FormControlTest, AnyCheckedAttributeChecksOnlyItsAbsenceLeavesUnchecked) {
  Load(
      "<input id=a type=checkbox checked><input id=b type=checkbox checked=''>"
      "<input id=c type=checkbox checked=false><input id=d type=checkbox>"
      "<input id=e type=radio checked>");
  for (const char* Id : {"a", "b", "c", "e"}) {
    // Fetched by the common base class, as the loop covers both check boxes and a radio button.
    auto& Tag = Get<TMarroHtmlTag>(Id);
    EXPECT_TRUE(Tag.HasPseudoClass(msid_checked)) << Id;
    std::string Name;
    Tag.DumpGetName(Name);
    EXPECT_NE(Name.find(" checked"), std::string::npos) << Id;
  }
  EXPECT_FALSE(Get<TMarroElCheckbox>("d").Checked);
  EXPECT_FALSE(Get<TMarroElCheckbox>("d").HasPseudoClass(msid_checked));
}

// The box sits inside its own label, so a click on it also passes the label on its way up. The
// label must not toggle the box a second time, or the click would have no effect. A click on the
// text reaches the box through the label alone.
TEST_F(FormControlTest, ClickingTheBoxOrItsLabelTogglesOnceAndTheHostHearsTheWholeChain) {
  Load("<div id=d><label id=l><input id=c type=checkbox><span id=s>Text</span></label></div>");
  auto& Box = Get<TMarroElCheckbox>("c");
  ClickOn("c");
  EXPECT_TRUE(Box.Checked);
  // The chain runs from the clicked element outward to the body.
  EXPECT_EQ(Clicks, (Names{"c", "l", "d", "body"}));
  ClickOn("s");
  EXPECT_FALSE(Box.Checked);
}

// An id in "for" that names an existing element is final, even when that element is no control:
// for=d does not fall back to the box inside the label. An id that is not found does fall back to
// it. A label with neither a target nor a control inside does nothing, and a disabled target keeps
// its state.
TEST_F(FormControlTest, LabelTargets) {
  struct Case {
    const char* Html;
    bool Checked;
  };
  const Case Cases[] = {
      {"<label id=l for=c>Text</label><input id=c type=checkbox>", true},
      {"<label id=l for=missing>Text <input id=c type=checkbox></label>", true},
      {"<label id=l for=d>Text <input id=c type=checkbox></label><div id=d></div>", false},
      {"<label id=l>Text</label><input id=c type=checkbox>", false},
      {"<label id=l for=c>Text</label><input id=c type=checkbox disabled>", false},
  };
  for (const Case& C : Cases) {
    Load(C.Html);
    // Called on the label directly, so the outcome does not depend on where the label was laid
    // out.
    Get("l").OnClick();
    EXPECT_EQ(Get<TMarroElCheckbox>("c").Checked, C.Checked) << C.Html;
  }
}

TEST_F(FormControlTest, RadioGroupIsTheNearestFormWithoutNestedFormsAndByExactName) {
  Load(
      "<input id=o1 type=radio name=g checked>"
      "<form><input id=a type=radio name=g checked><input id=b type=radio name=g>"
      "<input id=c type=radio name=G checked><div><input id=d type=radio name=g checked></div>"
      "</form><input id=o2 type=radio name=g>");
  // Selecting "b" clears "a" and also "d", which sits deeper inside a div: the group covers the
  // form at any depth.
  Get("b").OnClick();
  EXPECT_TRUE(Get<TMarroElRadio>("b").Checked);
  EXPECT_FALSE(Get<TMarroElRadio>("a").Checked);
  EXPECT_FALSE(Get<TMarroElRadio>("d").Checked);
  EXPECT_FALSE(Get<TMarroElRadio>("a").HasPseudoClass(msid_checked));
  EXPECT_TRUE(Get<TMarroElRadio>("c").Checked);   // name differs in case
  EXPECT_TRUE(Get<TMarroElRadio>("o1").Checked);  // outside the form
  // Outside every form the group is every same-named radio not in a form.
  Get("o2").OnClick();
  // The click on "o2" clears "o1", the other radio outside the form, and leaves the form's "b" as
  // it was.
  EXPECT_FALSE(Get<TMarroElRadio>("o1").Checked);
  EXPECT_TRUE(Get<TMarroElRadio>("b").Checked);
  // A click never unchecks a radio button.
  Get("o2").OnClick();
  EXPECT_TRUE(Get<TMarroElRadio>("o2").Checked);
}

TEST_F(FormControlTest, NestedFormsKeepTheirOwnGroups) {
  // The parser drops a form start tag inside a form; a document built with
  // the host's tree can still nest them, so build the nesting by hand.
  Load("<form id=f><input id=a type=radio name=g checked><div id=inner></div></form>");
  // The inner form holds its own checked radio of the same name and goes into the div, so it is a
  // descendant of the outer form. The group search has to stop at it.
  TMarroElement* Form = Doc->CreateElement("form", {});
  TMarroElement* Inner =
      Doc->CreateElement("input", {{"type", "radio"}, {"name", "g"}, {"checked", ""}});
  Form->AppendChild(Inner);
  Get("inner").AppendChild(Form);
  Get("f").AppendChild(Doc->CreateElement("input", {{"type", "radio"}, {"name", "g"}}));
  // The radio appended last to the outer form, so it follows the nested form in document order.
  auto* Last = dynamic_cast<TMarroElRadio*>(Get("f").GetChildren().back());
  ASSERT_NE(Last, nullptr);
  Last->Select();
  EXPECT_FALSE(Get<TMarroElRadio>("a").Checked);
  // Still checked because it belongs to the inner form's group, while "a" in the outer form has
  // been cleared.
  EXPECT_TRUE(dynamic_cast<TMarroElRadio*>(Inner)->Checked);
}

// A disabled check box ignores the click but lets it go up, whereas a disabled button stops it. A
// disabled fieldset disables the radio inside it, though the radio has no such attribute itself.
TEST_F(FormControlTest, DisabledControls) {
  Load(
      "<div id=d><input id=c type=checkbox disabled><button id=b disabled>Go</button>"
      "<fieldset disabled><input id=r type=radio></fieldset></div>");
  ClickOn("c");
  EXPECT_FALSE(Get<TMarroElCheckbox>("c").Checked);
  EXPECT_EQ(Clicks, (Names{"c", "d", "body"}));  // the click still goes up
  Clicks.clear();
  // True although no listener heard anything: the button reports the click as handled, which keeps
  // it from going further.
  EXPECT_TRUE(Get("b").OnClick());
  EXPECT_TRUE(Clicks.empty());  // swallowed
  Get("r").OnClick();
  EXPECT_FALSE(Get<TMarroElRadio>("r").Checked);
}

// The state is the control's own: reading it from the attribute again at a
// restyle used to undo what the user had clicked.
TEST_F(FormControlTest, AfterAClickAndARestyleStateSelectorAndDrawingAgree) {
  // The later rule for input + span is less specific, so blue shows only while :checked does not
  // match. The attribute stays in place throughout, which means a state read from it again would
  // come out checked after the first click.
  Load("<input id=c type=checkbox checked><span id=s>x</span>",
       "input:checked + span { color: red } input + span { color: blue }");
  ClickOn("c");
  // Styles first, then layout: the span's colour and the drawing below both depend on the state
  // after the click.
  Doc->Restyle();
  Doc->Render(400);
  auto& Box = Get<TMarroElCheckbox>("c");
  EXPECT_FALSE(Box.Checked);
  EXPECT_FALSE(Box.HasPseudoClass(msid_checked));
  EXPECT_EQ(Get("s").GetCss()->Color, TMarroWebColor::Create(0, 0, 255, 255));
  // The polyline is the tick, so none may be drawn for an unchecked box.
  EXPECT_EQ(Paint({"DrawPolyline"}).size(), 0u);

  ClickOn("c");
  Doc->Restyle();
  Doc->Render(400);
  EXPECT_TRUE(Box.Checked);
  EXPECT_TRUE(Box.HasPseudoClass(msid_checked));
  EXPECT_EQ(Get("s").GetCss()->Color, TMarroWebColor::Create(255, 0, 0, 255));
  EXPECT_EQ(Paint({"DrawPolyline"}).size(), 1u);
}

// The log holds three entries for the checked box (frame, face, tick), two for the unchecked one
// and three for the radio button (ring, face, dot), in document order.
TEST_F(FormControlTest, CheckBoxAndRadioDrawingInTheContentBox) {
  Load(
      "<input id=c type=checkbox checked><input id=u type=checkbox disabled>"
      "<input id=r type=radio style='width:24px;height:24px' checked>");
  const TMarroPosition C = Box("c");
  EXPECT_EQ(C.Width, 16);
  EXPECT_EQ(C.Height, 16);
  const TMarroPosition R = Box("r");
  const std::vector<std::string> Log = Paint({"FillRoundRect", "DrawPolyline", "FillEllipse"});
  // u = 16/24: the frame 12.67 px square, 1.67 px in, corner radius 2.67.
  char Line[400];
  // The shapes are laid out on a 24 unit grid; U scales one unit to the 16 px box.
  const double U = 16.0 / 24;
  // Builds the expected line for a square: its inset, its size and eight equal radii, a horizontal
  // and a vertical one per corner. The casts to float give the numbers the precision of the
  // drawing calls before they are printed.
  const auto Rect = [&](double In, double Size, const char* Color) {
    const float R4 = float(4 * U);
    std::snprintf(Line, sizeof Line, "FillRoundRect %g %g %g %g %g %g %g %g %g %g %g %g %s",
                  double(float(C.X + 2.5 * U - 2.5 * U + In)), double(float(C.Y + In)),
                  double(float(Size)), double(float(Size)), double(R4), double(R4), double(R4),
                  double(R4), double(R4), double(R4), double(R4), double(R4), Color);
    return std::string(Line);
  };
  // Guards the indexes up to 6; the eighth entry is checked for separately before it is read.
  ASSERT_GE(Log.size(), 7u);
  EXPECT_EQ(Log[0], Rect(float(2.5 * U), float(16 - 5 * U), "#0061A9FF"));
  // The face is inset by one unit more than the frame, 3.5 U against 2.5 U, so a rim of 0.67 px of
  // the frame's colour stays visible.
  EXPECT_EQ(Log[1], Rect(float(3.5 * U), float(16 - 7 * U), "#0070C9FF"));
  std::snprintf(Line, sizeof Line, "DrawPolyline %g %g %g %g %g %g %g #FFFFFFFF",
                double(float(C.X + 7 * U)), double(float(C.Y + 12 * U)),
                double(float(C.X + 10 * U)), double(float(C.Y + 15 * U)),
                double(float(C.X + 17 * U)), double(float(C.Y + 8 * U)), double(float(2 * U)));
  EXPECT_EQ(Log[2], Line);
  // Unchecked and disabled: grey, no tick.
  EXPECT_NE(Log[3].find("#8C8C8CFF"), std::string::npos) << Log[3];
  EXPECT_NE(Log[4].find("#A0A0A0FF"), std::string::npos) << Log[4];
  // A 24 px radio: u = 1, rings of 9.5, 8.5 and 4 around the centre.
  const float CX = R.X + 12;
  const float CY = R.Y + 12;
  // An ellipse is logged by its bounding box, so centre and radius become a left top corner and a
  // size of twice the radius.
  const auto Disc = [&](float Radius, const char* Color) {
    std::snprintf(Line, sizeof Line, "FillEllipse %g %g %g %g %s", double(CX - Radius),
                  double(CY - Radius), double(2 * Radius), double(2 * Radius), Color);
    return std::string(Line);
  };
  EXPECT_EQ(Log[5], Disc(9.5f, "#0061A9FF"));
  EXPECT_EQ(Log[6], Disc(8.5f, "#0070C9FF"));
  ASSERT_EQ(Log.size(), 8u);
  EXPECT_EQ(Log[7], Disc(4, "#FFFFFFFF"));
}

// The clip starts at 100, 100, well away from the 16 px control near the top left corner of the
// page.
TEST_F(FormControlTest, NothingIsDrawnWhereTheClipMissesTheControl) {
  Load("<input id=c type=checkbox checked>");
  Canvas.ClearLog();
  TMarroPosition Clip;
  Clip.Init(100, 100, 50, 50);
  Doc->Draw(nullptr, 0, 0, Clip);
  EXPECT_EQ(Canvas.CountOf("FillRoundRect"), 0);
}

// Without a value the type supplies the label, but an empty value gives "Button" even for a submit
// button. Blanks at both ends are trimmed, nested markup is flattened to its text, and
// text-transform is applied.
TEST_F(FormControlTest, InputButtonLabels) {
  struct Case {
    const char* Html;
    const char* Shown;  // with the plain look
  };
  const Case Cases[] = {
      {"<input id=b type=button>", "Button"},
      {"<input id=b type=RESET>", "Reset"},
      {"<input id=b type=submit>", "Submit"},
      {"<input id=b type=submit value=''>", "Button"},
      {"<input id=b type=submit value='  Send '>", "Send"},
      {"<button id=b> Go <b>now</b> </button>", "Go now"},
      {"<button id=b style='text-transform:uppercase'>go</button>", "GO"},
  };
  for (const Case& C : Cases) {
    Load(C.Html);
    const std::vector<std::string> Log = Paint({"DrawText"});
    // Exactly one text call: the words of a button with nested tags are drawn together, not once
    // more by the nested element.
    ASSERT_EQ(Log.size(), 1u) << C.Html;
    // The opening quote is at index 9 of the line, so searching from 10 finds the closing one.
    // This cuts off the font, position and colour that follow.
    EXPECT_EQ(Log[0].substr(0, Log[0].find('"', 10) + 1),
              "DrawText \"" + std::string(C.Shown) + "\"")
        << C.Html;
    // The box is as wide as the label measured in its font.
    auto& Button = Get<TMarroElButton>("b");
    // The box is measured from the label as shown, after trimming and transforming; the padding is
    // not part of this width.
    EXPECT_FLOAT_EQ(Box("b").Width, Canvas.TextWidth(C.Shown, Button.GetCss()->Font)) << C.Html;
  }
}

// A background from the author's sheet turns off the button's own frame and face, leaving two
// entries instead of three. Rounded corners alone keep the default look.
TEST_F(FormControlTest, ButtonFaceByState) {
  struct Case {
    const char* Html;
    std::vector<std::string> Colors;  // frame, face, text
  };
  const Case Cases[] = {
      {"<button id=b>Go</button>", {"#B9B9B9FF", "#EFEFEFFF", "#000000FF"}},
      {"<button id=b disabled>Go</button>", {"#CECECEFF", "#EFEFEFFF", "#A9A9A9FF"}},
      // Only what the style sheets paint, and the label.
      {"<button id=b style='background:yellow;color:green'>Go</button>",
       {"#FFFF00FF", "#008000FF"}},
      {"<button id=b style='border-radius:5px'>Go</button>",
       {"#B9B9B9FF", "#EFEFEFFF", "#000000FF"}},
  };
  for (const Case& C : Cases) {
    Load(C.Html);
    std::vector<std::string> Seen;
    for (const std::string& Line : Paint({"FillRoundRect", "DrawText"}))
      Seen.push_back(Line.substr(Line.rfind(' ') + 1));
    EXPECT_EQ(Seen, C.Colors) << C.Html;
  }
  // Pressed and hovered take their own faces.
  Load("<button id=b>Go</button>");
  auto& Button = Get<TMarroElButton>("b");
  Button.SetPseudoClass(msid_hover, true);
  // Index 1 is the face, as the frame is painted first.
  EXPECT_NE(Paint({"FillRoundRect"})[1].find("#E4E4E4FF"), std::string::npos);
  // Hover is still set here, so the pressed face has to win over the hovered one.
  Button.SetPseudoClass(msid_active, true);
  EXPECT_NE(Paint({"FillRoundRect"})[1].find("#C8C8C8FF"), std::string::npos);
}

TEST_F(FormControlTest, ButtonGeometry) {
  // The master sheet's padding of 4px 14px; the face is the padding box, the
  // frame 1 px wide with corners of 2; the label centred in the padding box.
  Load("<button id=b>Go</button>");
  // This is the content box. The padding box therefore starts 14 px further left and 4 px higher,
  // and is 28 px wider and 8 px taller.
  const TMarroPosition C = Box("b");
  const std::vector<std::string> Log = Paint({"FillRoundRect", "DrawText"});
  ASSERT_EQ(Log.size(), 3u);
  char Line[300];
  std::snprintf(Line, sizeof Line, "FillRoundRect %g %g %g %g 2 2 2 2 2 2 2 2 #B9B9B9FF",
                double(C.X - 14), double(C.Y - 4), double(C.Width + 28), double(C.Height + 8));
  EXPECT_EQ(Log[0], Line);
  // One pixel in from the frame on each side: 13 and 3 instead of 14 and 4, with 2 px less in both
  // sizes.
  std::snprintf(Line, sizeof Line, "FillRoundRect %g %g %g %g 2 2 2 2 2 2 2 2 #EFEFEFFF",
                double(C.X - 13), double(C.Y - 3), double(C.Width + 26), double(C.Height + 6));
  EXPECT_EQ(Log[1], Line);
  const auto& Css = *Get("b").GetCss();
  // The text's top is the top of the padding box plus half the height the font leaves free. Its
  // left edge is that of the content box, because the box is as wide as the label.
  std::snprintf(Line, sizeof Line, "DrawText \"Go\" %g %g %g %g %g #000000FF", double(Css.Font),
                double(C.X), double(float(C.Y - 4 + (C.Height + 8 - Css.FontMetrics().Height) / 2)),
                double(C.Width + 28), double(C.Height + 8));
  EXPECT_EQ(Log[2], Line);

  // Declared corners replace the default 2 px ones.
  Load("<button id=b style='border-radius:5px'>Go</button>");
  // The blanks around the radii make the search match whole numbers, so a corner of 15 would not
  // pass for 5.
  EXPECT_NE(Paint({"FillRoundRect"})[0].find(" 5 5 5 5 5 5 5 5 "), std::string::npos);
}

}  // namespace
}  // namespace marro
