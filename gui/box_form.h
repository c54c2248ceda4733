// The program's message box: a modal dialog built in code. An HTML view shows
// an icon and the message; optional radio buttons, labelled inputs and one
// check box sit below it, and a row of buttons closes it. The box sizes
// itself to its content within the monitor's work area, follows the light
// or dark theme, copies its text with Ctrl+C, and can refuse a button press
// through a validation callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_box.h"
#include "marro/control/html_view.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

using core::TBoxKind;
using TBoxStrings = std::vector<std::string>;

struct TBoxInput {
  std::string Caption;  // label above the field; empty: none
  std::string Value;    // initial text
  bool Password = false;
};
using TBoxInputs = std::vector<TBoxInput>;

struct TBoxSpec {
  TBoxKind Kind = core::bkInformation;
  std::string Title;    // empty: BoxSetup.Title, then the application's title
  std::string Message;  // HTML, inserted as it is
  std::string Icon;     // image source replacing the kind's icon
  TBoxStrings Radios;   // one group
  TBoxInputs Inputs;
  std::string CheckBox;  // caption; empty: no check box
  TBoxStrings Buttons;   // left to right; empty: "OK" (and "Cancel" with radios or inputs)
  int32_t DefaultButton = 0;
  int32_t CancelButton = 0;
  int32_t RadioIndex = 0;  // checked at start; none when no radio has it
  bool Checked = false;
};

struct TBoxResult {
  int32_t Button = 0;  // the cancel index when the box was cancelled
  int32_t Radio = -1;
  TBoxStrings Values;
  bool Checked = false;
};

// Returns true to accept the pressed button. May set the error text to show
// and the index of the input to focus.
using TBoxValidateEvent =
    std::function<bool(const TBoxResult& Result, std::string& ErrorText, int32_t& FocusIndex)>;

// The icon name a kind's built-in image is registered under; empty for bkPlain.
std::string_view BoxIconName(TBoxKind Kind);
// The built-in SVG image of a kind (512 x 512); empty for bkPlain.
const std::string& BuiltInBoxIcon(TBoxKind Kind);
// The box's own texts through BoxSetup.Translate.
std::string BoxTranslate(std::string_view Text);
// The icon's <img> element: Source, else BoxSetup.Icons[Kind], else the
// built-in image; empty when the kind has none.
std::string BoxIconHtml(TBoxKind Kind, std::string_view Source);
// Every field empty, DefaultButton and CancelButton -1.
void InitBoxSpec(TBoxSpec& Spec, TBoxKind Kind, const std::string& Title,
                 const std::string& Message);

// The view of the box: its height follows the content up to MaxHeight, above
// which it scrolls.
class TBoxView : public marro::TMarroHtmlView {
 public:
  explicit TBoxView(widgets::TComponent* AOwner);

  // Lays the document out at the view's width and sets ContentHeight,
  // Overflow and the view's height.
  void UpdateHeight();
  bool DoMouseWheel(widgets::TShiftState Shift, int32_t WheelDelta,
                    widgets::TPoint MousePos) override;

  int32_t MaxHeight = 0;  // 0: unlimited
  int32_t MinHeight = 0;
  int32_t ContentHeight = 0;
  bool Overflow = false;
};

class TfmBox : public widgets::TForm {
 public:
  TfmBox(widgets::TComponent* AOwner, const TBoxSpec& Spec, TBoxValidateEvent AValidate,
         widgets::TCustomForm* AOwnerForm);
  ~TfmBox() override;

  // Lays the box out, shows it modally and returns its result.
  TBoxResult RunModal();
  // Sizes the view and loads the page; RunModal runs it first.
  void Layout();
  // What Ctrl+C puts on the clipboard.
  std::string CopyText();
  // The work area of the owner form's monitor, or of the pointer's.
  virtual widgets::TRect GetBoxWorkArea() const;
  // Centred on the owner form (or the work area) and kept inside the work area.
  void MoveToDefaultPosition() override;
  // Once laid out, the height limit and the page follow the new screen.
  void DisplayChanged() override;

  TBoxView* View = nullptr;
  std::vector<widgets::TRadioButton*> Radios;
  std::vector<widgets::TLabel*> Labels;  // nullptr for inputs without caption
  std::vector<widgets::TEdit*> Edits;
  widgets::TCheckBox* Check = nullptr;
  std::vector<widgets::TButton*> ButtonControls;
  widgets::TControl* LastControl = nullptr;
  std::string MessageHtml;
  std::string ErrorText;
  std::string IconHtml;
  int32_t DefaultIndex = 0;
  int32_t CancelIndex = 0;
  int32_t TabCount = 0;
  int32_t StackHeight = 0;
  int32_t Indent = 0;
  bool LaidOut = false;
  bool ClosedByButton = false;
  widgets::TCustomForm* OwnerForm = nullptr;
  TBoxStrings Captions;
  TBoxValidateEvent Validate;
  TBoxResult BoxResult;

  void ButtonClick(widgets::TObject* Sender);

 protected:
  void Notification(widgets::TComponent* AComponent, widgets::TOperation Operation) override;
  void KeyDown(uint16_t& Key, widgets::TShiftState Shift) override;
  void DoShow() override;

 private:
  int32_t S(int32_t N) const;
  void AddControl(widgets::TControl* Control, int32_t TopSpacing);
  void CreateRadios(const TBoxSpec& Spec);
  void CreateInputs(const TBoxSpec& Spec);
  void CreateCheckBox(const TBoxSpec& Spec);
  void CreateButtons();
  void RegisterIcons();
  void ComputeMaxHeight();
  void LoadContent();
  std::string BuildBody() const;
  std::string BodyText();
  TBoxResult FillResult(int32_t Index) const;
  void ShowValidationError(const std::string& Text);
  void ClearValidationError(widgets::TObject* Sender);
  void OpenLink(const std::string& Url);
  void CloseQueryHandler(bool& CanClose);
};

// The box's page: its style sheet, BoxSetup.ExtraCss, the font rule, `body`.
std::string BoxPageHtml(std::string_view Body, std::string_view FontCss);

// Shows a box and returns its result. GUI thread only: any other thread gets
// EInvalidOperation.
TBoxResult ShowBox(const TBoxSpec& Spec, TBoxValidateEvent Validate);
int32_t MessageBoxSimple(TBoxKind Kind, const std::string& Title, const std::string& Message,
                         const TBoxStrings& Buttons, int32_t DefaultButton, int32_t CancelButton);

// The box the program installs for core::MessageBoxSimple.
class TGuiMessageBox : public core::IMessageBox {
 public:
  int32_t MessageBoxSimple(TBoxKind kind, const std::string& title, const std::string& message,
                           const std::vector<std::string>& buttons, int32_t defaultButton,
                           int32_t cancelButton) override;
};

}  // namespace gui
