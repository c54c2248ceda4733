#include "gui/dialog_support.h"

#include "base/ascii.h"
#include "core/gui_common.h"
#include "platform/os_util.h"
#include "widgets/lcl_intf.h"
#include "widgets/lmessages.h"

namespace gui {

namespace {

TMemoryStatusFunc& MemoryStatusFunc() {
  static TMemoryStatusFunc func;
  return func;
}

bool IsDelimiter(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

void ConfigureSizeEdit(int32_t unit, widgets::TSpinEdit& edit) {
  const core::TSizeEditSettings s = core::GetSizeEditSettings(unit);
  edit.SetMinValue(static_cast<int32_t>(s.MinValue));
  edit.SetMaxValue(static_cast<int32_t>(s.MaxValue));
  edit.SetIncrement(static_cast<int32_t>(s.Increment));
}

int64_t SizeInBytes(int64_t value, int32_t unit) {
  return value * (unit == suGB ? core::SizeGB : core::SizeMB);
}

int64_t SizeInBytes(const widgets::TSpinEdit& edit, int32_t unit) {
  return edit.ValueEmpty() ? 0 : SizeInBytes(edit.Value(), unit);
}

bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) {
  if (const TMemoryStatusFunc& func = MemoryStatusFunc()) return func(availBytes, totalBytes);
  return platform::OSUtilInstance()->GetMemoryStatus(availBytes, totalBytes);
}

TMemoryStatusFunc SetMemoryStatusFunc(TMemoryStatusFunc func) {
  TMemoryStatusFunc old = std::move(MemoryStatusFunc());
  MemoryStatusFunc() = std::move(func);
  return old;
}

bool IsAbsoluteImagePath(const std::string& name) {
  if (name.size() >= 3 && base::IsAsciiAlpha(name[0]) && name[1] == ':' && IsDelimiter(name[2]))
    return true;
  return (!name.empty() && name[0] == '/') ||
         (name.size() >= 2 && IsDelimiter(name[0]) && IsDelimiter(name[1]));
}

void FillFreeDriveLetters(widgets::TComboBox& box) {
  box.Items().Clear();
  for (char letter : platform::GetFreeDriveLetters()) box.Items().Add(std::string(1, letter) + ":");
  box.SetItemIndex(box.Items().Count() > 0 ? 0 : -1);
}

bool ShiftKeyDown() {
  return widgets::GetKeyState(widgets::VK_SHIFT) < 0;
}

}  // namespace gui
