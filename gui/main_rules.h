// The main window's decisions that need no window: which actions are open,
// what a disk row says, whether a TEMP value points at the root of a RAM disk,
// and the per-user settings the window keeps in the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/linux/volumes.h"
#include "platform/system_info.h"

namespace gui {

// The update rules of the main window's actions.
enum TActionRule : uint8_t {
  arAlways,           // the engine works and this user may manage disks
  arEvenIfInitFails,  // always
  arIfSelected,
  arIfSelectedAndMounted,
  arIfSelectedAndUnmounted,
  arIfNotEmpty,
  arSaveToImage,  // as arIfSelectedAndMounted
  arResize,       // exactly one selected disk, mounted
};

// What the rules look at.
struct TActionState {
  bool EngineInitialised = false;
  bool RunningAsAdmin = false;
  bool StandardUsersAllowed = false;
  int32_t SelectedCount = 0;
  int32_t SelectedMounted = 0;  // selected rows whose disk is mounted
  int32_t VolumeCount = 0;
  // Selected rows whose disk the engine holds but could not mount yet: it
  // is neither mounted nor free to be mounted.
  int32_t SelectedAwaitingMount = 0;
};

bool ActionsAllowed(const TActionState& state);
bool RuleEnabled(TActionRule rule, const TActionState& state);

// The option letters of the flag column: D, T, P, C, H, N<node>, M.
std::string OptionLetters(const core::TUserVolume& volume);

// The image column: the image path alone, or the path with its save state.
// A negative `lastSaved` means a save is running.
std::string ImageColumnText(const std::string& imageFile, platform::TDateTime lastSaved,
                            platform::TDateTime now);

// The used share of a volume in whole percent (half to even); free bytes
// above the total count as nothing used. `totalBytes` must not be 0.
int32_t UsagePercent(uint64_t freeBytes, uint64_t totalBytes);

// True when `value` (a TMP or TEMP value) is the root of a mounted RAM disk:
// "R:" or "R:\" after trimming, any case, R answering `isMemoryLetter`.
// A folder on the disk ("R:\Temp\") is what users are advised to use.
bool TempIsRamDiskRoot(std::string_view value, const std::function<bool(char)>& isMemoryLetter);

// The per-user settings of the main window, kept under
// HKCU "SOFTWARE\Quorlyn\RAM Disk".
struct TMainSettings {
  bool StatSpeed = true;
  std::string TempBackup;
  std::string Language;
  uint8_t TrayIconStyle = 0;
  int32_t ViewWidth = 0;
  int32_t ViewHeight = 0;
  std::vector<int32_t> ColumnWidths;

  // Reads every value; `columnCount` sizes ColumnWidths. A missing language
  // keeps `defaultLanguage`.
  void Load(int32_t columnCount, const std::string& defaultLanguage);
  // Writes the values; sizes and widths below 1 are left out.
  // False when the registry refused a write.
  bool Save() const;
};

extern const char* const MainSettingsKey;  // "SOFTWARE\Quorlyn\RAM Disk"

}  // namespace gui
