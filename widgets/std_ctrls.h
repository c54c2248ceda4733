// Standard controls on their GTK widgets: buttons, labels, edits, memos,
// check boxes, radio buttons, combo boxes and group boxes. Without a display
// they keep their state in the control, and the program (or a test) drives
// them through their properties and messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "widgets/controls.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

// A control the user presses: buttons, check boxes, radio buttons.
class TButtonControl : public TWinControl {
 public:
  explicit TButtonControl(TComponent* AOwner);
  // Runs the control's action (a button's ModalResult, then OnClick).
  void Click() override;
  virtual bool Checked() const { return false; }
  virtual void SetChecked(bool) {}

  TNotifyEvent OnChange;

  // The caption as the control shows it: with its own "&" access key, or
  // with the one its window gave it (AssignAccessKeys).
  const std::string& CaptionWithAccessKey() const;

 protected:
  void InitializeWidget() override;
  // The caption on the GTK button, its access key shown as its mnemonic.
  void UpdateWidgetText() override;
  void TextChanged() override;

 private:
  friend void AssignAccessKeys(TWinControl& Root);
  // The caption with the access key its window chose; empty when none.
  std::string accessKeyCaption_;
};

class TCustomButton : public TButtonControl {
  VOL_MESSAGE_MAP(TCustomButton, TButtonControl)

 public:
  explicit TCustomButton(TComponent* AOwner);
  // Enter presses the default button of a form, Escape its cancel button.
  bool Default() const { return default_; }
  void SetDefault(bool Value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool Value);
  // Set on the form when the button is pressed.
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult Value) { modalResult_ = Value; }
  void Click() override;

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  void WMGetDlgCode(TLMessage& M);

 private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

class TButton : public TCustomButton {
 public:
  using TCustomButton::TCustomButton;
};

// Static text. AutoSize (on by default) fits the control to its text; with
// WordWrap the width stays and the height fits the wrapped lines. An "&"
// marks the next character as the accelerator ("&&" is a plain "&").
class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* AOwner);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool Value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout Value);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool Value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool Value);
  // The caption as shown (accelerator marks removed).
  std::string DisplayText() const;

 protected:
  GtkWidget* CreateWidget() override;
  void UpdateWidgetText() override;
  void UpdateWidgetStyle() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;

 private:
  void UpdateLabelLayout();

  bool wordWrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool showAccelChar_ = true;
  bool transparent_ = true;
};

class TLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;
};

enum TEchoMode : uint8_t { emNormal, emNone, emPassword };

// A one-line text field. Selection positions count characters from 0.
class TCustomEdit : public TWinControl {
  VOL_MESSAGE_MAP(TCustomEdit, TWinControl)

 public:
  explicit TCustomEdit(TComponent* AOwner);

  // '\0': the text shows; any other character hides it (password echo).
  char PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char Value);
  TEchoMode EchoMode() const { return echoMode_; }
  void SetEchoMode(TEchoMode Value);
  const std::string& TextHint() const { return textHint_; }
  void SetTextHint(const std::string& Value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  int32_t MaxLength() const { return maxLength_; }
  void SetMaxLength(int32_t Value);

  int32_t SelStart() const;
  void SetSelStart(int32_t Value);
  int32_t SelLength() const;
  void SetSelLength(int32_t Value);
  std::string SelText() const;
  // Replaces the selection (or inserts at the caret) with Value.
  void SetSelText(const std::string& Value);
  void SelectAll();
  void ClearSelection();
  void Clear() { SetText(""); }

  TNotifyEvent OnChange;

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void UpdateWidgetText() override;
  void TextChanged() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  virtual void Change();
  virtual GtkWidget* EntryWidget() const;
  virtual void ApplyEditProperties();
  void WMGetDlgCode(TLMessage& M);
  // The widget's text changed (typing); the control takes it over.
  void WidgetTextChanged(const std::string& Value);
  void SetSelection(int32_t Start, int32_t Length);

  friend struct EditAccess;

 private:
  char passwordChar_ = '\0';
  TEchoMode echoMode_ = emNormal;
  std::string textHint_;
  bool readOnly_ = false;
  int32_t maxLength_ = 0;
  int32_t selStart_ = 0;
  int32_t selLength_ = 0;
  bool settingWidget_ = false;
};

class TEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
};

enum TScrollStyle : uint8_t {
  ssNone,
  ssHorizontal,
  ssVertical,
  ssBoth,
  ssAutoHorizontal,
  ssAutoVertical,
  ssAutoBoth
};

// Multi-line text. Text is the lines joined by line feeds.
class TCustomMemo : public TCustomEdit {
  VOL_MESSAGE_MAP(TCustomMemo, TCustomEdit)

 public:
  explicit TCustomMemo(TComponent* AOwner);
  ~TCustomMemo() override;

  TStrings& Lines() { return *lines_; }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool Value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle Value);
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool Value) { wantReturns_ = Value; }
  bool WantTabs() const { return wantTabs_; }
  // Tab types a tab character instead of moving to the next control.
  void SetWantTabs(bool Value);

 protected:
  GtkWidget* CreateWidget() override;
  void UpdateWidgetText() override;
  void UpdateWidgetStyle() override;
  void TextChanged() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  GtkWidget* EntryWidget() const override { return nullptr; }
  GtkWidget* FocusWidget() const override;
  void ApplyEditProperties() override;
  void WMGetDlgCode(TLMessage& M);

  friend struct EditAccess;

 private:
  void LinesChanged();

  std::unique_ptr<TStrings> lines_;
  bool wordWrap_ = true;
  TScrollStyle scrollBars_ = ssNone;
  bool wantReturns_ = true;
  bool wantTabs_ = false;
  bool syncing_ = false;
  GtkWidget* textView_ = nullptr;
};

class TMemo : public TCustomMemo {
 public:
  using TCustomMemo::TCustomMemo;
};

enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };

class TCustomCheckBox : public TButtonControl {
 public:
  explicit TCustomCheckBox(TComponent* AOwner);
  TCheckBoxState State() const { return state_; }
  void SetState(TCheckBoxState Value);
  bool Checked() const override { return state_ == cbChecked; }
  void SetChecked(bool Value) override { SetState(Value ? cbChecked : cbUnchecked); }
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool Value) { allowGrayed_ = Value; }
  // What a user's click does: the next state (unchecked, checked, grayed when allowed).
  virtual void Toggle();

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  virtual void UpdateWidgetState();
  // The state changed: OnChange, then OnClick.
  virtual void StateChanged();

  friend struct CheckAccess;

 private:
  TCheckBoxState state_ = cbUnchecked;
  bool allowGrayed_ = false;

 protected:
  bool updatingWidget_ = false;
};

class TCheckBox : public TCustomCheckBox {
 public:
  using TCustomCheckBox::TCustomCheckBox;
};

// Checking a radio button unchecks the radio buttons beside it (same parent).
class TRadioButton : public TCustomCheckBox {
 public:
  explicit TRadioButton(TComponent* AOwner);
  void Toggle() override;

 protected:
  GtkWidget* CreateWidget() override;
  void UpdateWidgetState() override;
  void StateChanged() override;
};

enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList };

class TCustomComboBox : public TWinControl {
 public:
  explicit TCustomComboBox(TComponent* AOwner);
  ~TCustomComboBox() override;

  TStrings& Items() { return *items_; }
  // -1: no item chosen. Setting it does not fire OnChange or OnSelect.
  int32_t ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int32_t Value);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle Value);
  int32_t DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int32_t Value) { dropDownCount_ = Value; }
  // A user's choice of item Index (what the drop-down list does).
  void SelectItem(int32_t Index);

  TNotifyEvent OnSelect;

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void UpdateWidgetText() override;
  void TextChanged() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  GtkWidget* FocusWidget() const override;
  virtual void Change();
  virtual void Select();

  friend struct ComboAccess;

 private:
  void ItemsChanged();
  void RebuildWidgetItems();

  std::unique_ptr<TStrings> items_;
  int32_t itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDown;
  int32_t dropDownCount_ = 8;
  bool updatingWidget_ = false;

 public:
  TNotifyEvent OnChange;
};

class TComboBox : public TCustomComboBox {
 public:
  using TCustomComboBox::TCustomComboBox;
};

// A frame with a caption around other controls.
class TCustomGroupBox : public TWinControl {
 public:
  explicit TCustomGroupBox(TComponent* AOwner);

 protected:
  GtkWidget* CreateWidget() override;
  void UpdateWidgetText() override;
  void LayoutInnerWidgets() override;
  TRect GetClientBoundsInControl() const override;

 private:
  GtkWidget* frame_ = nullptr;
};

class TGroupBox : public TCustomGroupBox {
 public:
  using TCustomGroupBox::TCustomGroupBox;
};

// The GTK mnemonic text of a caption with "&" accelerators.
std::string AccelToMnemonic(const std::string& Caption);
// The caption without its accelerator marks.
std::string StripAccelChars(const std::string& Caption);
// The captions of one group (a menu's items, a window's buttons), each with
// an access key: its own "&" one, or else the first letter or digit that no
// caption's own key and no earlier caption's chosen key has taken (case
// aside). A caption with no letter left free stays as it is.
std::vector<std::string> CaptionsWithAccessKeys(const std::vector<std::string>& Captions);
// Gives the buttons, check boxes and radio buttons inside Root whose
// captions have no "&" (translated ones lose theirs) access keys of their
// own, buttons first, each kind in the order of the controls. Windows do
// this each time they are shown, and again when such a caption changes
// while they are visible.
void AssignAccessKeys(TWinControl& Root);
// The size of Text in Font (Pango's extents); with WrapWidth > 0 the text
// wraps at that width.
TSize MeasureText(const TFont& font, const std::string& text, int32_t wrapWidth = 0);

// Grows the buttons, check boxes, labels and group boxes inside Root to the
// width their captions need, moving their neighbours along and growing their
// parents (Root too) where they no longer fit. Windows do this each time
// they are shown, after their OnShow handlers (which translate) ran.
void FitControlsToCaptions(TWinControl& Root);

}  // namespace widgets
