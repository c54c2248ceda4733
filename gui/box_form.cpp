/*
 * Turns a box description into a modal dialog and its answer. ShowBox picks an owner form and
 * builds a TfmBox, whose constructor stacks the controls under the HTML view; RunModal then
 * measures, loads the page, sets the focus and shows it. A button press collects a result, which
 * the validation callback may refuse; the error then takes the message's place until an input
 * changes. BoxResult starts as the cancelled answer and is replaced on acceptance. Sizes are kept
 * in 96 dpi units and scaled by S during layout.
 */
#include "gui/box_form.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gui/form_html_view.h"
#include "marro/dom/document.h"
#include "platform/os_util.h"
#include "widgets/clipbrd.h"
#include "widgets/lmessages.h"

namespace gui {

using namespace widgets;

namespace {

constexpr const char* kCrLf = "\r\n";

// Removes the characters below 33 (controls and blanks) at both ends.
std::string TrimLow(std::string_view text) {
  // Text made up of blanks alone moves begin up to end and gives an empty string. The unsigned
  // cast keeps UTF-8 bytes of 128 and above from counting as negative and being trimmed.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
  return std::string(text.substr(begin, end - begin));
}

// Theme 2 forces dark and 1 forces light; other values follow IsDarkTheme.
bool IsBoxDark() {
  if (core::BoxSetup.Theme == 2) return true;
  return core::BoxSetup.Theme != 1 && IsDarkTheme();
}

bool IsUsableOwner(TCustomForm* form) {
  return form && form->Visible() && form->WindowState() != wsMinimized &&
         !form->ComponentState().Contains(csDestroying);
}

// The active form comes first, then the main form. A null result means a box with its own taskbar
// button, centred on the work area of the pointer's monitor.
TCustomForm* FindBoxOwner() {
  if (TCustomForm* active = Screen->ActiveForm(); IsUsableOwner(active)) return active;
  if (TCustomForm* main = Application->MainForm(); IsUsableOwner(main)) return main;
  return nullptr;
}

}  // namespace

std::string BoxTranslate(std::string_view Text) {
  if (core::BoxSetup.Translate) return core::BoxSetup.Translate(Text);
  return std::string(Text);
}

// The range check guards the Icons lookup. A built-in image is addressed as "#" plus the name
// RegisterIcons adds it under, so both must use BoxIconName. The source is escaped because it
// stands inside a quoted attribute.
std::string BoxIconHtml(TBoxKind Kind, std::string_view Source) {
  std::string source(Source);
  if (source.empty() && Kind >= 0 && static_cast<size_t>(Kind) < core::kBoxKindCount)
    source = core::BoxSetup.Icons[Kind];
  if (source.empty()) {
    const std::string_view name = BoxIconName(Kind);
    if (name.empty()) return {};
    source = "#" + std::string(name);
  }
  return "<img src=\"" + core::HtmlEscape(source) + "\" alt=\"\">";
}

void InitBoxSpec(TBoxSpec& Spec, TBoxKind Kind, const std::string& Title,
                 const std::string& Message) {
  // Assigning a fresh spec drops whatever a reused one held. The two -1 values let the constructor
  // choose: the first button for Enter, the last for Escape.
  Spec = TBoxSpec{};
  Spec.Kind = Kind;
  Spec.Title = Title;
  Spec.Message = Message;
  Spec.DefaultButton = -1;
  Spec.CancelButton = -1;
}

std::string BoxPageHtml(std::string_view Body, std::string_view FontCss) {
  std::string page =
      "<html><head><style>"
      "html{--accent:#0b63c5}"
      "@media (prefers-color-scheme:dark){html{--accent:#6cb0ff}}"
      "body{margin:0}"
      "a{color:var(--accent);text-decoration:none}"
      "a:hover{text-decoration:underline}"
      ".msg{display:flex;gap:14px;align-items:flex-start}"
      ".msg>img{width:32px;height:32px;flex:none}"
      ".msg>div{flex:1;min-width:0;overflow-wrap:anywhere}"
      ".msg>img+div{padding-top:6px}"
      ".msg .title{font-size:1.15em;margin-bottom:4px}"
      "code{font-family:Consolas,Menlo,\"DejaVu Sans Mono\",\"Liberation Mono\",monospace}";
  // The order matters: ExtraCss follows the built-in rules and so overrides them at equal
  // specificity, while the font rule follows ExtraCss. Body goes in unescaped, so plain text must
  // be converted to HTML beforehand.
  page += core::BoxSetup.ExtraCss;
  page += "body{";
  page += FontCss;
  page += "}</style></head><body>";
  page += Body;
  page += "</body></html>";
  return page;
}

// --- TBoxView ---

TBoxView::TBoxView(TComponent* AOwner) : marro::TMarroHtmlView(AOwner) {
  UseSvgImages();
  SetBorderStyle(bsNone);
  // Layout and LoadContent make the view a tab stop when its content overflows and can be
  // scrolled.
  SetTabStop(false);
  SetColor(clDefault);
}

// The document is measured in unscaled units, the control in pixels. At scale 1.5, a client width
// of 660 renders at 440, and a document height of 100.4 becomes 150.6, rounded up to 151 so that
// the last line is not cut. MinHeight wins over MaxHeight if the two conflict.
void TBoxView::UpdateHeight() {
  marro::TMarroDocument* document = GetDocument();
  if (!document) return;
  const double scale = ScaleFactor();
  document->Render(static_cast<float>(std::nearbyint(ClientWidth() / scale)));
  ContentHeight = static_cast<int32_t>(std::ceil(document->GetHeight() * scale));
  Overflow = MaxHeight > 0 && MaxHeight < ContentHeight;
  SetHeight(std::max(MinHeight, Overflow ? MaxHeight : ContentHeight));
}

bool TBoxView::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  // Nothing to scroll, and the box's text never zooms.
  if (!Overflow || Shift.Contains(ssCtrl)) return true;
  return marro::TMarroHtmlView::DoMouseWheel(Shift, WheelDelta, MousePos);
}

// --- TfmBox ---

TfmBox::TfmBox(TComponent* AOwner, const TBoxSpec& Spec, TBoxValidateEvent AValidate,
               TCustomForm* AOwnerForm)
    : TForm(AOwner), OwnerForm(AOwnerForm), Validate(std::move(AValidate)) {
  SetName("fmDialog");
  // Asks to be told when the owner form is destroyed; Notification then clears the pointer.
  if (OwnerForm) FreeNotification(OwnerForm);

  MessageHtml = Spec.Message;
  IconHtml = BoxIconHtml(Spec.Kind, Spec.Icon);
  // 46 is the icon's width of 32 plus the gap of 14 in the page's style sheet, so the controls
  // line up with the message text. Change them together.
  Indent = IconHtml.empty() ? 0 : 46;

  Captions = Spec.Buttons;
  if (Captions.empty()) {
    Captions.push_back(BoxTranslate("OK"));
    if (!Spec.Radios.empty() || !Spec.Inputs.empty()) Captions.push_back(BoxTranslate("Cancel"));
  }
  // Captions holds at least one entry by now, so last is 0 or more. With three buttons, -1 and -1
  // give default 0 and cancel 2, as do 0 and 0; 1 and 1 stay as they are, making the middle button
  // answer both keys.
  const int32_t last = static_cast<int32_t>(Captions.size()) - 1;
  DefaultIndex = Spec.DefaultButton < 0 || Spec.DefaultButton > last ? 0 : Spec.DefaultButton;
  CancelIndex = Spec.CancelButton < 0 || Spec.CancelButton > last ? last : Spec.CancelButton;
  // Default and cancel coincide only for one button or when asked for a
  // non-zero index: a caller's two zeros mean "first answers Enter, last Escape".
  if (DefaultIndex == 0 && CancelIndex == 0) CancelIndex = last;

  if (!Spec.Title.empty())
    SetCaption(Spec.Title);
  else if (!core::BoxSetup.Title.empty())
    SetCaption(core::BoxSetup.Title);
  else
    SetCaption(Application->Title());

  SetBorderStyle(bsDialog);
  // When one button is both default and cancel, closing the window counts as pressing it and the
  // callback may refuse. The title bar therefore offers no close button in that case.
  if (CancelIndex == DefaultIndex && Validate)
    SetBorderIcons({});
  else
    SetBorderIcons({biSystemMenu});
  // Lets the form's KeyDown see Ctrl+C before the focused control does.
  SetKeyPreview(true);
  SetPosition(poScreenCenter);
  if (!OwnerForm) SetShowInTaskBar(stAlways);
  OnCloseQuery = [this](TObject*, bool& CanClose) { CloseQueryHandler(CanClose); };

  View = Create<TBoxView>(this);
  View->SetName("hvBody");
  View->SetParent(this);
  View->SetWidth(440);
  View->AnchorToNeighbour(akLeft, this, asrLeft);
  View->AnchorToNeighbour(akTop, this, asrTop);
  View->SetAnchors({akTop, akLeft});
  View->BorderSpacing().SetLeft(20);
  View->BorderSpacing().SetTop(20);
  View->BorderSpacing().SetRight(20);
  View->SetOnAnchorClick(
      [this](TObject*, marro::TMarroElement*, const std::string& Url) { OpenLink(Url); });
  RegisterIcons();

  // The calls run from top to bottom of the box, as AddControl hangs a control below LastControl.
  // The buttons come last: they need the final LastControl and TabCount.
  LastControl = View;
  CreateRadios(Spec);
  CreateInputs(Spec);
  CreateCheckBox(Spec);
  CreateButtons();
  // Puts the view behind the buttons in tab order. With two option controls and three buttons, the
  // buttons take 2 to 4 and the view 5.
  View->SetTabOrder(static_cast<int32_t>(ButtonControls.size()) + TabCount);

  // A cancelled box returns this snapshot: the cancel index together with the starting radio,
  // texts and check state, not what was entered later.
  BoxResult = FillResult(CancelIndex);
  SetAutoSize(true);
}

// Marks the form as being destroyed while it is still a TfmBox, before the base destructors run.
TfmBox::~TfmBox() {
  Destroying();
}

// Converts 96 dpi units to pixels: at 144 pixels per inch, 440 becomes 660.
int32_t TfmBox::S(int32_t N) const {
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(N) * PixelsPerInch() / 96.0));
}

void TfmBox::RegisterIcons() {
  for (size_t kind = 0; kind < core::kBoxKindCount; ++kind) {
    const std::string& svg = BuiltInBoxIcon(static_cast<TBoxKind>(kind));
    if (svg.empty()) continue;
    View->AddImage(std::string(BoxIconName(static_cast<TBoxKind>(kind))),
                   std::vector<uint8_t>(svg.begin(), svg.end()));
  }
}

// Hangs the control below the previous one and stretches it between the view's edges, less the
// indent. StackHeight adds up what stands below the view, for ComputeMaxHeight: two radio buttons
// of height 19 add 19 + 12 and 19 + 4, together 54. Controls without a window of their own take no
// tab position.
void TfmBox::AddControl(TControl* Control, int32_t TopSpacing) {
  Control->SetParent(this);
  Control->AnchorToNeighbour(akTop, LastControl, asrBottom);
  Control->AnchorToNeighbour(akLeft, View, asrLeft);
  Control->AnchorToNeighbour(akRight, View, asrRight);
  Control->SetAnchors({akTop, akLeft, akRight});
  Control->BorderSpacing().SetTop(TopSpacing);
  Control->BorderSpacing().SetLeft(Indent);
  if (auto* win = dynamic_cast<TWinControl*>(Control)) win->SetTabOrder(TabCount++);
  StackHeight += Control->Height() + TopSpacing;
  LastControl = Control;
}

void TfmBox::CreateRadios(const TBoxSpec& Spec) {
  for (size_t i = 0; i < Spec.Radios.size(); ++i) {
    auto* radio = Create<TRadioButton>(this);
    radio->SetName("rbOption" + std::to_string(i));
    radio->SetCaption(Spec.Radios[i]);
    radio->SetChecked(static_cast<int32_t>(i) == Spec.RadioIndex);
    AddControl(radio, i == 0 ? 12 : 4);
    // Attached after SetChecked, so the initial state does not raise the event. The position in
    // Radios is the number reported as the result's Radio.
    radio->OnChange = [this](TObject* Sender) { ClearValidationError(Sender); };
    Radios.push_back(radio);
  }
}

void TfmBox::CreateInputs(const TBoxSpec& Spec) {
  for (size_t i = 0; i < Spec.Inputs.size(); ++i) {
    const TBoxInput& input = Spec.Inputs[i];
    auto* edit = Create<TEdit>(this);
    edit->SetName(i == 0 ? std::string("edValue") : "edValue" + std::to_string(i));
    edit->SetText(input.Value);
    if (input.Password) edit->SetEchoMode(emPassword);
    TLabel* label = nullptr;
    if (!input.Caption.empty()) {
      label = Create<TLabel>(this);
      label->SetName("lbValue" + std::to_string(i));
      label->SetCaption(input.Caption);
      label->SetWordWrap(true);
      AddControl(label, 12);
      AddControl(edit, 4);
    } else {
      AddControl(edit, 12);
    }
    edit->OnChange = [this](TObject* Sender) { ClearValidationError(Sender); };
    // Labels and Edits grow together, with a null label where there is no caption, so one index
    // fits both.
    Labels.push_back(label);
    Edits.push_back(edit);
  }
}

void TfmBox::CreateCheckBox(const TBoxSpec& Spec) {
  // Check stays null without a caption; the code that uses it tests for that.
  if (Spec.CheckBox.empty()) return;
  Check = Create<TCheckBox>(this);
  Check->SetName("cbCheck");
  Check->SetCaption(Spec.CheckBox);
  Check->SetChecked(Spec.Checked);
  AddControl(Check, 12);
}

void TfmBox::CreateButtons() {
  const int32_t count = static_cast<int32_t>(Captions.size());
  ButtonControls.assign(count, nullptr);
  // Runs from right to left because a button is anchored to its right neighbour, which must
  // already exist. The last button is anchored to the view's right edge. ButtonControls and Tag
  // still follow the order of the captions.
  for (int32_t i = count - 1; i >= 0; --i) {
    auto* button = Create<TButton>(this);
    button->SetName("btChoice" + std::to_string(i));
    button->SetParent(this);
    button->SetCaption(Captions[i] + core::BoxSetup.ButtonSuffix);
    button->Tag = i;
    button->SetAutoSize(true);
    button->Constraints().SetMinWidth(88);
    button->Constraints().SetMinHeight(26);
    button->SetDefault(i == DefaultIndex);
    button->SetCancel(i == CancelIndex);
    button->OnClick = [this](TObject* Sender) { ButtonClick(Sender); };
    button->SetTabOrder(i + TabCount);
    button->BorderSpacing().SetBottom(20);
    if (i == count - 1) {
      button->AnchorToNeighbour(akTop, LastControl, asrBottom);
      button->BorderSpacing().SetTop(18);
      button->AnchorToNeighbour(akRight, View, asrRight);
    } else {
      TButton* right = ButtonControls[i + 1];
      button->AnchorToNeighbour(akTop, right, asrTop);
      button->AnchorToNeighbour(akRight, right, asrLeft);
      button->BorderSpacing().SetRight(8);
    }
    button->SetAnchors({akTop, akRight});
    ButtonControls[i] = button;
  }
  // The button row in 96 dpi units: 18 above, a minimum height of 26 and 20 below.
  StackHeight += 64;
}

TRect TfmBox::GetBoxWorkArea() const {
  if (OwnerForm) return Screen->MonitorFromWindow(OwnerForm).WorkareaRect;
  return Screen->MonitorFromPoint(Screen->CursorPos()).WorkareaRect;
}

void TfmBox::ComputeMaxHeight() {
  const int32_t h = GetBoxWorkArea().Height();
  // The view gets what the other controls leave free, but at most six tenths of the work area and
  // at least 80. At 96 dpi, with a work area 1040 high and a StackHeight of 64, that is the
  // smaller of 888 and 624, so 624.
  View->MaxHeight = std::max(S(80), std::min(h - S(StackHeight + 88), h * 6 / 10));
  // Drops the floor an earlier validation error may have set, so the view can fit a new screen.
  View->MinHeight = 0;
}

// Measures buttons and options first, since the page's height depends on the final width. The view
// takes the largest of 440, the button row and the indented options, cut to the screen but not
// below the button row.
void TfmBox::Layout() {
  HandleNeeded();
  int32_t buttonsWidth = (static_cast<int32_t>(ButtonControls.size()) - 1) * S(8);
  for (TButton* button : ButtonControls) {
    int32_t w = 0, h = 0;
    button->GetPreferredSize(w, h);
    buttonsWidth += std::max(w, button->Constraints().MinWidth());
  }
  int32_t optionsWidth = 0;
  auto widen = [&](TControl* c) {
    int32_t w = 0, h = 0;
    c->GetPreferredSize(w, h);
    optionsWidth = std::max(optionsWidth, w);
  };
  for (TRadioButton* radio : Radios) widen(radio);
  if (Check) widen(Check);
  const int32_t available = GetBoxWorkArea().Width() - S(56);
  const int32_t target = std::max({S(440), buttonsWidth, S(Indent) + optionsWidth});
  ComputeMaxHeight();
  View->SetWidth(std::min(target, std::max(available, buttonsWidth)));
  LoadContent();
  // A tall message reads better wider, but never wider than the screen allows.
  for (int32_t width : {560, 720}) {
    if (View->ContentHeight <= S(160)) break;
    const int32_t w = std::min(S(width), available);
    // Skips a step that would not widen the view. UpdateHeight lays out the loaded page again, and
    // the loop stops once the content is no taller than 160 units.
    if (w > View->Width()) {
      View->SetWidth(w);
      View->UpdateHeight();
    }
  }
  // Set again after LoadContent because widening can end the overflow.
  View->SetTabStop(View->Overflow);
  LaidOut = true;
}

std::string TfmBox::BuildBody() const {
  std::string icon = IconHtml;
  std::string text = MessageHtml;
  // An error replaces the message and its icon instead of joining them. It is plain text and gets
  // converted, whereas the message is already HTML. MessageHtml stays untouched, so clearing
  // ErrorText brings it back.
  if (!ErrorText.empty()) {
    icon = BoxIconHtml(core::bkError, {});
    text = core::TextToHtml(ErrorText);
  }
  return "<div class=\"msg\">" + icon + "<div>" + text + "</div></div>";
}

void TfmBox::LoadContent() {
  // The colour scheme is set before the page loads, since the page's accent colour depends on it.
  View->SetColorScheme(IsBoxDark() ? marro::mcsDark : marro::mcsLight);
  LoadHtmlText(*View, BoxPageHtml(BuildBody(), FormFontCss(*View)), {});
  View->UpdateHeight();
  View->SetTabStop(View->Overflow);
}

// Radio stays -1 when none is checked, and Values follows the order of the inputs.
TBoxResult TfmBox::FillResult(int32_t Index) const {
  TBoxResult r;
  r.Button = Index;
  for (size_t i = 0; i < Radios.size(); ++i)
    if (Radios[i]->Checked()) {
      r.Radio = static_cast<int32_t>(i);
      break;
    }
  for (TEdit* edit : Edits) r.Values.push_back(edit->Text());
  r.Checked = Check && Check->Checked();
  return r;
}

void TfmBox::ButtonClick(TObject* Sender) {
  const int32_t index = static_cast<int32_t>(static_cast<TComponent*>(Sender)->Tag);
  // CloseQueryHandler reads this flag to tell a button press from another way of closing, so it is
  // set before the modal result and taken back when validation refuses.
  ClosedByButton = true;
  // A separate cancel button skips validation and leaves BoxResult as the constructor filled it.
  // If cancel and default are the same button, the press is validated like the others.
  if (index == CancelIndex && CancelIndex != DefaultIndex) {
    SetModalResult(mrCancel);
    return;
  }
  TBoxResult r = FillResult(index);
  if (Validate) {
    std::string error;
    int32_t focus = -1;
    if (!Validate(r, error, focus)) {
      ClosedByButton = false;
      if (error.empty()) error = BoxTranslate("This value cannot be used.");
      ShowValidationError(error);
      // An index outside the inputs, including the initial -1, moves the focus to the first one.
      if (focus < 0 || focus >= static_cast<int32_t>(Edits.size())) focus = 0;
      if (!Edits.empty()) SetActiveControl(Edits[focus]);
      return;
    }
  }
  BoxResult = std::move(r);
  // An accepted button ends with mrOk whichever it was; BoxResult.Button tells them apart.
  SetModalResult(mrOk);
}

void TfmBox::ShowValidationError(const std::string& Text) {
  // The view never shrinks while the error comes and goes.
  View->MinHeight = View->Height();
  ErrorText = Text;
  LoadContent();
}

void TfmBox::ClearValidationError(TObject*) {
  // This runs on each change of an input or radio button; the test avoids reloading the page when
  // no error is showing. An empty text restores the message.
  if (!ErrorText.empty()) ShowValidationError({});
}

void TfmBox::OpenLink(const std::string& Url) {
  if (core::BoxSetup.OpenLink)
    core::BoxSetup.OpenLink(Url);
  else
    platform::OSUtilInstance()->OpenDocument(Url);
}

void TfmBox::CloseQueryHandler(bool& CanClose) {
  // With a single answer, closing the window goes through ButtonClick and so through validation.
  // With a separate cancel button, the box simply closes and the cancelled result stands.
  if (!ClosedByButton && CancelIndex == DefaultIndex) ButtonClick(ButtonControls[DefaultIndex]);
  // Still not closed by a button: the validation refused, the box stays.
  if (!ClosedByButton && CancelIndex == DefaultIndex) CanClose = false;
}

std::string TfmBox::BodyText() {
  marro::TMarroDocument* document = View->GetDocument();
  if (!document) return {};
  // Gets the page's plain text by selecting everything and then clearing the selection. CopyText
  // comes here only when nothing is selected, so the user's selection is not lost.
  document->SelectAll();
  std::string text;
  document->GetSelectedText(text);
  document->ClearSelection();
  View->Invalidate();
  return TrimLow(text);
}

std::string TfmBox::CopyText() {
  if (marro::TMarroDocument* document = View->GetDocument(); document && document->HasSelection()) {
    std::string selected;
    document->GetSelectedText(selected);
    return selected;
  }
  // Copies the caption, the body, the captions of the options and a last line such as "[OK]
  // [Cancel]". The contents of input fields are left out, passwords included. While an error is
  // showing, the body is the error text.
  std::string text = Caption() + kCrLf + kCrLf + BodyText() + kCrLf;
  for (TRadioButton* radio : Radios) text += kCrLf + radio->Caption();
  for (TLabel* label : Labels)
    if (label) text += kCrLf + label->Caption();
  if (Check) text += kCrLf + Check->Caption();
  std::string buttons;
  for (const std::string& caption : Captions) buttons += "[" + StripAccelChars(caption) + "]  ";
  text += kCrLf + TrimLow(buttons) + kCrLf;
  return text;
}

void TfmBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The base class goes first and may change Key, which is tested afterwards.
  TForm::KeyDown(Key, Shift);
  if (Key != 'C' || Shift.Contains(ssAlt) || !(Shift.Contains(ssCtrl) || Shift.Contains(ssMeta)))
    return;
  if (auto* edit = dynamic_cast<TCustomEdit*>(ActiveControl()); edit && edit->SelLength() > 0)
    return;  // the edit copies its own selection
  Clipboard().SetAsText(CopyText());
  // Marks the key as handled.
  Key = 0;
}

void TfmBox::DisplayChanged() {
  // Before Layout has run there is no page to refresh.
  if (!LaidOut) return;
  ComputeMaxHeight();
  LoadContent();
}

void TfmBox::DoShow() {
  TForm::DoShow();
  if (!OwnerForm) BringToFront();
}

void TfmBox::MoveToDefaultPosition() {
  const TRect area = GetBoxWorkArea();
  const TRect ref = OwnerForm ? OwnerForm->BoundsRect() : area;
  const int32_t w = Width(), h = Height();
  int32_t x = ref.Left + (ref.Width() - w) / 2;
  // The left edge is applied last, so a box wider than the work area still shows its left side;
  // the same holds for the top. In an area from 0 to 1920, a box 500 wide that would start at 1650
  // moves to 1420.
  x = std::max(std::min(x, area.Right - w), area.Left);
  int32_t y = ref.Top + (ref.Height() - h) / 2;
  y = std::max(std::min(y, area.Bottom - h), area.Top);
  SetBounds(x, y, w, h);
}

void TfmBox::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == OwnerForm) OwnerForm = nullptr;
}

TBoxResult TfmBox::RunModal() {
  Layout();
  // Later calls override earlier ones: the first input wins over a checked radio button, which
  // wins over the default button. The reverse loop ends on the first checked radio button, the one
  // FillResult reports.
  if (TButton* button = ButtonControls[DefaultIndex]) SetActiveControl(button);
  for (auto it = Radios.rbegin(); it != Radios.rend(); ++it)
    if ((*it)->Checked()) SetActiveControl(*it);
  if (!Edits.empty()) SetActiveControl(Edits.front());
  ShowModal();
  return BoxResult;
}

// --- entry points ---

TBoxResult ShowBox(const TBoxSpec& Spec, TBoxValidateEvent Validate) {
  if (!TThread::IsMainThread())
    throw EInvalidOperation("A message box can be shown from the main thread only");
  auto box = MakeForm<TfmBox>(Spec, std::move(Validate), FindBoxOwner());
  return box->RunModal();
}

int32_t MessageBoxSimple(TBoxKind Kind, const std::string& Title, const std::string& Message,
                         const TBoxStrings& Buttons, int32_t DefaultButton, int32_t CancelButton) {
  TBoxSpec spec;
  InitBoxSpec(spec, Kind, Title, Message);
  spec.Buttons = Buttons;
  spec.DefaultButton = DefaultButton;
  spec.CancelButton = CancelButton;
  return ShowBox(spec, nullptr).Button;
}

int32_t TGuiMessageBox::MessageBoxSimple(TBoxKind kind, const std::string& title,
                                         const std::string& message,
                                         const std::vector<std::string>& buttons,
                                         int32_t defaultButton, int32_t cancelButton) {
  // The gui:: prefix is needed: without it the name would find this method and call itself.
  return gui::MessageBoxSimple(kind, title, message, buttons, defaultButton, cancelButton);
}

}  // namespace gui
