/*
 * Packs shortcuts into a key byte plus modifier flags, and ties actions to the controls that show
 * them and the lists that group them. A link registers itself with its action, so a state change
 * reaches the clients through ActionChanged, and a user's command travels back through the link to
 * Execute. A contained action offers each execute or update to its list first and falls back on
 * its own handler. Links, actions and lists hold plain pointers to each other, so whichever is
 * destroyed first must unhook itself.
 */
#include "widgets/actn_list.h"

#include <algorithm>

#include "widgets/img_list.h"
#include "widgets/lmessages.h"

namespace widgets {

// --- shortcuts ---

TShortCut ShortCut(uint16_t key, TShiftState shift) {
  // The key has only the low byte, so a larger code would run into the modifier flags. Zero means
  // no shortcut, and IsShortCut never matches it.
  if (key == 0 || key > 0xFF) return 0;
  TShortCut s = key;
  if (shift.Contains(ssShift)) s |= scShift;
  if (shift.Contains(ssCtrl)) s |= scCtrl;
  if (shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

void ShortCutToKey(TShortCut shortCut, uint16_t& key, TShiftState& shift) {
  key = shortCut & 0xFF;
  shift = {};
  if (shortCut & scShift) shift.Include(ssShift);
  if (shortCut & scCtrl) shift.Include(ssCtrl);
  if (shortCut & scAlt) shift.Include(ssAlt);
}

namespace {

std::string KeyName(uint16_t key) {
  // These key codes equal the ASCII characters, so the code itself is the name.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
    return std::string(1, static_cast<char>(key));
  // The 24 function keys are consecutive: VK_F1 + 11 gives F12.
  if (key >= VK_F1 && key < VK_F1 + 24) return "F" + std::to_string(key - VK_F1 + 1);
  switch (key) {
    case VK_BACK:
      return "BkSp";
    case VK_TAB:
      return "Tab";
    case VK_RETURN:
      return "Enter";
    case VK_ESCAPE:
      return "Esc";
    case VK_SPACE:
      return "Space";
    case VK_PRIOR:
      return "PgUp";
    case VK_NEXT:
      return "PgDn";
    case VK_END:
      return "End";
    case VK_HOME:
      return "Home";
    case VK_LEFT:
      return "Left";
    case VK_UP:
      return "Up";
    case VK_RIGHT:
      return "Right";
    case VK_DOWN:
      return "Down";
    case VK_INSERT:
      return "Ins";
    case VK_DELETE:
      return "Del";
    default:
      return "";
  }
}

}  // namespace

std::string ShortCutToText(TShortCut shortCut) {
  std::string name = KeyName(shortCut & 0xFF);
  // A key without a name yields no text at all, not a lone "Ctrl+". Otherwise the modifiers come
  // in fixed order, so Ctrl, Shift and S read "Shift+Ctrl+S".
  if (name.empty()) return "";
  std::string text;
  if (shortCut & scShift) text += "Shift+";
  if (shortCut & scCtrl) text += "Ctrl+";
  if (shortCut & scAlt) text += "Alt+";
  return text + name;
}

// --- links ---

TActionLink::~TActionLink() {
  SetAction(nullptr);
}

void TActionLink::SetAction(TBasicAction* value) {
  // Setting the same action again must stop here, or the link would be listed twice. ActionChanged
  // runs last, when both sides already agree.
  if (action_ == value) return;
  if (action_) std::erase(action_->clients_, this);
  action_ = value;
  if (action_) action_->clients_.push_back(this);
  ActionChanged();
}

bool TActionLink::Execute(TComponent* client) {
  if (!action_) return false;
  action_->ActionComponent = client;
  // The handler may free the client (and this link); the action outlives it.
  TBasicAction* action = action_;
  bool ran = false;
  try {
    ran = action->Execute();
  } catch (...) {
    // The component is valid only during the call, so it is cleared on the exception path too.
    // From the handler on, only the local pointer is used, never a member.
    action->ActionComponent = nullptr;
    throw;
  }
  action->ActionComponent = nullptr;
  return ran;
}

// --- actions ---

TBasicAction::~TBasicAction() {
  Destroying();
  std::vector<TActionLink*> clients;
  // The links are detached through a local list, each with its pointer cleared before
  // ActionChanged, so no client reads the state of an action being destroyed.
  clients.swap(clients_);
  for (TActionLink* link : clients) {
    link->action_ = nullptr;
    link->ActionChanged();
  }
}

bool TBasicAction::Execute() {
  // False means that no handler was there to run, not that one failed.
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

bool TBasicAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

void TBasicAction::Change() {
  // A client may drop its link while it copies the state.
  std::vector<TActionLink*> clients = clients_;
  for (TActionLink* link : clients)
    if (std::find(clients_.begin(), clients_.end(), link) != clients_.end()) link->ActionChanged();
}

TContainedAction::~TContainedAction() {
  Destroying();
  SetActionList(nullptr);
}

void TContainedAction::SetActionList(TCustomActionList* value) {
  if (actionList_ == value) return;
  if (actionList_) std::erase(actionList_->actions_, this);
  actionList_ = value;
  if (actionList_) actionList_->actions_.push_back(this);
}

bool TContainedAction::Execute() {
  if (actionList_ && actionList_->OnExecute) {
    // The list's handler must set handled itself; if it leaves it false, the action's own handler
    // runs as well.
    bool handled = false;
    actionList_->OnExecute(this, handled);
    if (handled) return true;
  }
  return TBasicAction::Execute();
}

bool TContainedAction::Update() {
  if (actionList_ && actionList_->OnUpdate) {
    bool handled = false;
    actionList_->OnUpdate(this, handled);
    if (handled) return true;
  }
  return TBasicAction::Update();
}

void TCustomAction::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  // A positive group index works like radio buttons. If A is checked and B becomes checked, A is
  // cleared and notifies its clients first, then B does. The nested calls pass false, so they
  // don't search the group again.
  if (value && groupIndex_ > 0 && ActionList()) {
    for (int32_t i = 0; i < ActionList()->ActionCount(); ++i) {
      auto* other = dynamic_cast<TCustomAction*>(ActionList()->Actions(i));
      if (other && other != this && other->groupIndex_ == groupIndex_) other->SetChecked(false);
    }
  }
  Change();
}

bool TCustomAction::Execute() {
  // A shortcut or a stale menu can reach an action that its update disabled.
  Update();
  if (!enabled_) return false;
  // A checked member of a group stays checked when run again, so the group doesn't end up with
  // none. The toggle comes before the handler, which therefore sees the new state.
  if (autoCheck_ && !(checked_ && groupIndex_ > 0)) SetChecked(!checked_);
  return TContainedAction::Execute();
}

// --- lists ---

TCustomActionList::~TCustomActionList() {
  Destroying();
  // SetActionList erases from actions_, so the loop needs a copy. The actions are only detached
  // here, not freed.
  for (TContainedAction* a : std::vector<TContainedAction*>(actions_)) a->SetActionList(nullptr);
}

void TCustomActionList::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  if (images_) RemoveFreeNotification(images_);
  images_ = value;
  // The list doesn't own the images; this request brings the opRemove notification that clears the
  // pointer when they are freed first.
  if (images_) FreeNotification(images_);
}

void TCustomActionList::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == images_) images_ = nullptr;
}

void TCustomActionList::UpdateActions() {
  // An update handler may add or free actions.
  std::vector<TContainedAction*> actions = actions_;
  for (TContainedAction* a : actions)
    if (std::find(actions_.begin(), actions_.end(), a) != actions_.end()) a->Update();
}

bool TCustomActionList::IsShortCut(TShortCut shortCut) {
  if (shortCut == 0) return false;
  for (TContainedAction* a : std::vector<TContainedAction*>(actions_)) {
    auto* action = dynamic_cast<TCustomAction*>(a);
    if (!action || action->ShortCut() != shortCut) continue;
    action->Update();
    // The first action with this shortcut decides: if it is disabled or hidden after its update,
    // later ones with the same shortcut aren't tried.
    if (!action->Enabled() || !action->Visible()) return false;
    // The result is ignored, so the shortcut counts as used even when no handler ran.
    action->Execute();
    return true;
  }
  return false;
}

TAction* NewAction(TCustomActionList* list, const std::string& category, const std::string& caption,
                   const std::string& hint) {
  // The action belongs to the list's owner if there is one, and then outlives the list; otherwise
  // the list itself owns it.
  TAction* a = Create<TAction>(list->Owner() ? list->Owner() : list);
  a->Category = category;
  a->SetCaption(caption);
  a->SetHint(hint);
  a->SetActionList(list);
  return a;
}

}  // namespace widgets
