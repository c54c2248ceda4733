// Actions: commands with a caption, hint, shortcut, image and checked and
// enabled state that menus and tool buttons show through action links. An
// action list runs every action's update handler when the application is
// idle and runs the action whose shortcut was pressed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "widgets/classes.h"
#include "widgets/lcl_type.h"

namespace widgets {

class TBasicAction;
class TCustomActionList;
class TCustomImageList;

// A key with its modifiers in one number: the virtual-key code in the low
// byte, scShift, scCtrl and scAlt above it. 0 is no shortcut.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

TShortCut ShortCut(uint16_t key, TShiftState shift);
void ShortCutToKey(TShortCut shortCut, uint16_t& key, TShiftState& shift);
// "Ctrl+Del", "F1", "Shift+Alt+A"; "" for 0.
std::string ShortCutToText(TShortCut shortCut);

// The client side of an action: a menu item or a button that shows the
// action's state and runs it when clicked. The action calls ActionChanged
// whenever one of its properties changes (and once when it goes).
class TActionLink {
 public:
  TActionLink() = default;
  TActionLink(const TActionLink&) = delete;
  TActionLink& operator=(const TActionLink&) = delete;
  virtual ~TActionLink();

  TBasicAction* Action() const { return action_; }
  void SetAction(TBasicAction* value);
  // Runs the action with client as its ActionComponent; false without one.
  bool Execute(TComponent* client);
  // The client copies the action's properties.
  virtual void ActionChanged() = 0;

 private:
  friend class TBasicAction;
  TBasicAction* action_ = nullptr;
};

class TBasicAction : public TComponent {
 public:
  explicit TBasicAction(TComponent* owner) : TComponent(owner) {}
  ~TBasicAction() override;

  // Runs OnExecute (or the list's OnExecute); true when a handler ran.
  virtual bool Execute();
  // Runs OnUpdate (or the list's OnUpdate); true when a handler ran.
  virtual bool Update();

  // The client that ran the action last (a menu item, a tool button).
  TComponent* ActionComponent = nullptr;
  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

 protected:
  // Tells every linked client.
  void Change();

 private:
  friend class TActionLink;
  std::vector<TActionLink*> clients_;
};

// An action that belongs to a list and a category.
class TContainedAction : public TBasicAction {
 public:
  explicit TContainedAction(TComponent* owner) : TBasicAction(owner) {}
  ~TContainedAction() override;

  TCustomActionList* ActionList() const { return actionList_; }
  void SetActionList(TCustomActionList* value);
  std::string Category;

  bool Execute() override;
  bool Update() override;

 private:
  TCustomActionList* actionList_ = nullptr;
};

class TCustomAction : public TContainedAction {
 public:
  explicit TCustomAction(TComponent* owner) : TContainedAction(owner) {}

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value) { Set(caption_, value); }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value) { Set(hint_, value); }
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value) { Set(shortCut_, value); }
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value) { Set(imageIndex_, value); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { Set(enabled_, value); }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { Set(visible_, value); }
  bool Checked() const { return checked_; }
  // Checking an action of a group (GroupIndex > 0) unchecks the others of
  // the group in the same list.
  void SetChecked(bool value);
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool value) { Set(autoCheck_, value); }
  int32_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t value) { Set(groupIndex_, value); }

  // A disabled action does nothing; an auto-check action toggles Checked first.
  bool Execute() override;

 private:
  template <typename T>
  void Set(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Change();
  }

  std::string caption_;
  std::string hint_;
  TShortCut shortCut_ = 0;
  int32_t imageIndex_ = -1;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  bool autoCheck_ = false;
  int32_t groupIndex_ = 0;
};

class TAction : public TCustomAction {
 public:
  using TCustomAction::TCustomAction;
};

using TActionEvent = std::function<void(TBasicAction* action, bool& handled)>;

class TCustomActionList : public TComponent {
 public:
  explicit TCustomActionList(TComponent* owner) : TComponent(owner) {}
  ~TCustomActionList() override;

  int32_t ActionCount() const { return static_cast<int32_t>(actions_.size()); }
  TContainedAction* Actions(int32_t index) const { return actions_.at(index); }
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value);

  // Runs the update handler of every action (the application does this when
  // it is idle).
  void UpdateActions();
  // Runs the enabled, visible action whose shortcut is shortCut; true when one ran.
  bool IsShortCut(TShortCut shortCut);

  // Run before an action's own handler; Handled stops it.
  TActionEvent OnExecute;
  TActionEvent OnUpdate;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TContainedAction;
  std::vector<TContainedAction*> actions_;
  TCustomImageList* images_ = nullptr;
};

class TActionList : public TCustomActionList {
 public:
  using TCustomActionList::TCustomActionList;
};

// Creates an action of List with the given category, caption and hint.
TAction* NewAction(TCustomActionList* list, const std::string& category, const std::string& caption,
                   const std::string& hint = "");

}  // namespace widgets
