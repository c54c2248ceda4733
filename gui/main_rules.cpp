/*
 * Turns plain values into answers for the window: whether an action is enabled, what the flag and
 * image columns say, how full a disk is. RuleEnabled puts ActionsAllowed in front of its rules
 * except arEvenIfInitFails. Only TMainSettings touches the registry; its Load and Save use the
 * same section and value names, so a name changed in one must change in the other.
 */
#include "gui/main_rules.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/format.h"
#include "core/lang.h"
#include "widgets/registry_ini_file.h"

namespace gui {

const char* const MainSettingsKey = "SOFTWARE\\Quorlyn\\RAM Disk";

bool ActionsAllowed(const TActionState& state) {
  return state.EngineInitialised && (state.RunningAsAdmin || state.StandardUsersAllowed);
}

bool RuleEnabled(TActionRule rule, const TActionState& state) {
  const bool selected = state.SelectedCount > 0;
  // Without the test for a selection, 0 == 0 would make an empty selection count as all mounted.
  const bool allMounted = selected && state.SelectedMounted == state.SelectedCount;
  switch (rule) {
    case arEvenIfInitFails:
      return true;
    case arAlways:
      return ActionsAllowed(state);
    case arIfSelected:
      return ActionsAllowed(state) && selected;
    case arIfSelectedAndMounted:
    case arSaveToImage:
      return ActionsAllowed(state) && allMounted;
    case arIfSelectedAndUnmounted:
      // Every selected disk must be free to mount. With three selected and one of them mounted,
      // neither Mount nor Unmount is enabled.
      return ActionsAllowed(state) && selected && state.SelectedMounted == 0 &&
             state.SelectedAwaitingMount == 0;
    case arIfNotEmpty:
      return ActionsAllowed(state) && state.VolumeCount > 0;
    case arResize:
      return ActionsAllowed(state) && allMounted && state.SelectedCount == 1;
  }
  // Reached only by a value outside the enumeration, which enables nothing.
  return false;
}

std::string OptionLetters(const core::TUserVolume& volume) {
  std::string letters;
  if (volume.Dynamic) letters += 'D';
  if (volume.Trim) letters += 'T';
  if (volume.SaveToImage) letters += 'P';
  if (volume.Compression) letters += 'C';
  if (volume.HddEmulation) letters += 'H';
  // The node is shown whenever one was specified, so node 0 reads "N0". A dynamic disk on node 1
  // that is not mountable gives "DN1M".
  if (volume.NumaSpecified) letters += "N" + std::to_string(volume.NumaNode);
  if (!volume.Mountable) letters += 'M';
  return letters;
}

std::string ImageColumnText(const std::string& imageFile, platform::TDateTime lastSaved,
                            platform::TDateTime now) {
  // Only the whole days carry the state: 0 means no save is known and shows the bare path, while
  // the -1 set during a save stays negative.
  const double day = std::trunc(lastSaved);
  if (imageFile.empty() || day == 0) return imageFile;
  std::string phrase;
  if (day < 0) {
    phrase = core::Translate("Saving to image...");
  } else {
    // Whole minutes counted from milliseconds, as date-times hold them.
    const int64_t minutes = std::llround((now - lastSaved) * 86400000.0) / 60000;
    // 150 seconds are 150000 ms, which integer division makes 2 minutes. Less than a minute, or a
    // clock set back to before the save, reads as just now. The phrase becomes part of the format
    // string, so a translation must keep its %d.
    phrase = minutes > 0 ? core::Translate("Last updated %d min ago")
                         : core::Translate("Last updated just now");
    return base::Format("%s: " + phrase, {imageFile, minutes});
  }
  return base::Format("%s: " + phrase, {imageFile});
}

int32_t UsagePercent(uint64_t freeBytes, uint64_t totalBytes) {
  // The cap keeps the unsigned subtraction from wrapping. With 875 of 1000 bytes free, 12.5
  // percent is used and rounds to 12.
  const uint64_t used = totalBytes - std::min(freeBytes, totalBytes);
  return static_cast<int32_t>(
      std::nearbyint(static_cast<double>(used) / static_cast<double>(totalBytes) * 100.0));
}

bool TempIsRamDiskRoot(std::string_view value, const std::function<bool(char)>& isMemoryLetter) {
  while (!value.empty() && base::IsAsciiWhitespace(value.front())) value.remove_prefix(1);
  while (!value.empty() && base::IsAsciiWhitespace(value.back())) value.remove_suffix(1);
  // After trimming only two or three characters can name a root: "r:/" passes, "R:\Temp" is too
  // long.
  if (value.size() < 2 || value.size() > 3 || value[1] != ':') return false;
  if (value.size() == 3 && value[2] != '\\' && value[2] != '/') return false;
  const char letter = base::ToAsciiUpper(value[0]);
  // The callback is asked last, with an upper-case letter, and only for a well-formed root. The
  // window also relies on this to collect the letters without an answer from the engine.
  return base::IsAsciiAlpha(letter) && isMemoryLetter(letter);
}

void TMainSettings::Load(int32_t columnCount, const std::string& defaultLanguage) {
  widgets::TRegistryIniFile ini(MainSettingsKey);
  StatSpeed = ini.ReadBool("General", "StatSpeed", true);
  TempBackup = ini.ReadString("General", "TempBackup", "");
  Language = ini.ReadString("General", "Language", defaultLanguage);
  TrayIconStyle = static_cast<uint8_t>(ini.ReadInteger("General", "TrayIconStyle", 0));
  ViewWidth = ini.ReadInteger("General", "ViewWidth", 0);
  ViewHeight = ini.ReadInteger("General", "ViewHeight", 0);
  // The vector gets one entry per column, 0 where no width is stored; a negative count leaves it
  // empty.
  ColumnWidths.assign(static_cast<size_t>(std::max(columnCount, 0)), 0);
  for (int32_t i = 0; i < columnCount; ++i)
    ColumnWidths[static_cast<size_t>(i)] = ini.ReadInteger("Columns", std::to_string(i), 0);
}

bool TMainSettings::Save() const {
  widgets::TRegistryIniFile ini(MainSettingsKey);
  bool ok = ini.WriteBool("General", "StatSpeed", StatSpeed);
  // The write stands before `&& ok` so that it is still attempted after an earlier one failed.
  ok = ini.WriteString("General", "TempBackup", TempBackup) && ok;
  ok = ini.WriteString("General", "Language", Language) && ok;
  ok = ini.WriteInteger("General", "TrayIconStyle", TrayIconStyle) && ok;
  // A size below 1 is not a real one, so the value already stored stays.
  if (ViewWidth >= 1) ok = ini.WriteInteger("General", "ViewWidth", ViewWidth) && ok;
  if (ViewHeight >= 1) ok = ini.WriteInteger("General", "ViewHeight", ViewHeight) && ok;
  for (size_t i = 0; i < ColumnWidths.size(); ++i) {
    if (ColumnWidths[i] >= 1)
      ok = ini.WriteInteger("Columns", std::to_string(i), ColumnWidths[i]) && ok;
  }
  return ok;
}

}  // namespace gui
