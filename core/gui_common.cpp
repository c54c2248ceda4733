#include "core/gui_common.h"

#include <algorithm>

#include "core/general_lang.h"
#include "core/lang.h"
#include "platform/os_util.h"
#include "platform/resources.h"
#include "system/registry.h"

namespace core {
namespace {

constexpr uint64_t kMB = uint64_t{1} << 20;
constexpr uint64_t kGB = uint64_t{1} << 30;
constexpr uint64_t kTB = uint64_t{1} << 40;

constexpr const char* kStatisticsKey =
    "SYSTEM\\CurrentControlSet\\Services\\KorvexEngine\\LifetimeStatistics";

// The value in the largest unit it reaches, "0.#" and the translated unit.
std::string FormatBytes(uint64_t bytes, const char* mb, const char* gb, const char* tb) {
  if (bytes < kGB)
    return base::FormatFloat("0.# ", static_cast<double>(bytes) / kMB) + Translate(mb);
  if (bytes < kTB)
    return base::FormatFloat("0.# ", static_cast<double>(bytes) / kGB) + Translate(gb);
  return base::FormatFloat("0.# ", static_cast<double>(bytes) / kTB) + Translate(tb);
}

void ReadCounter(sys::TRegistry& registry, const char* name, uint64_t& value) {
  std::optional<sys::TRegValue> v = registry.ReadValue(name);
  if (v && (v->Type == sys::REG_QWORD || v->Type == sys::REG_DWORD)) value = v->Number;
}

}  // namespace

bool RunningAsAdmin = false;

EFormattedError EFormattedError::CreateFmt(std::string_view fmt, base::TFormatArgs args) {
  return EFormattedError(base::Format(fmt, args), FormatHtml(fmt, args));
}

EFormattedError EFormattedError::CreateFmt(std::string_view fmt,
                                           std::initializer_list<base::TFormatArg> args) {
  return CreateFmt(fmt, base::TFormatArgs(args.begin(), args.size()));
}

void InitializeGuiCommon() {
  RunningAsAdmin = platform::OSUtilInstance()->IsAdministrator();
  BoxSetup.Title = "Quorlyn RAM Disk";
  BoxSetup.Translate = &TranslateCallback;
  BoxSetup.ExtraCss = ".detail{margin-top:8px;font-size:90%;opacity:.7}";
}

// ---------------------------------------------------------------------------
// Boxes

int32_t ShowMessageBox(TBoxKind kind, const std::string& html,
                       const std::vector<std::string>& buttons) {
  return MessageBoxSimple(kind, std::string(), html, buttons, -1, -1);
}

void ShowError(std::string_view text) {
  ShowMessageBox(bkError, TextToHtml(text), {});
}

void ShowErrorFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args,
                  std::string_view detail) {
  std::string html = FormatHtml(fmt, args);
  if (!detail.empty()) html += "<div class=\"detail\">" + TextToHtml(detail) + "</div>";
  ShowMessageBox(bkError, html, {});
}

void ShowException(const std::exception& e) {
  if (const auto* formatted = dynamic_cast<const EFormattedError*>(&e)) {
    ShowMessageBox(bkError, formatted->HtmlMessage, {});
    return;
  }
  ShowError(e.what());
}

void ShowSuccessFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args) {
  ShowMessageBox(bkSuccess, FormatHtml(fmt, args), {});
}

void ShowInformation(std::string_view text) {
  ShowMessageBox(bkInformation, TextToHtml(text), {});
}

void ShowWarning(std::string_view text) {
  ShowMessageBox(bkWarning, TextToHtml(text), {});
}

bool AskQuestion(std::string_view text, const std::string& button1, const std::string& button2) {
  return ShowMessageBox(bkQuestion, TextToHtml(text), {button1, button2}) == 0;
}

bool AskWarningFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args,
                   const std::string& button1, const std::string& button2) {
  return ShowMessageBox(bkWarning, FormatHtml(fmt, args), {button1, button2}) == 0;
}

std::string TranslateCallback(std::string_view text) {
  return Translate(text);
}

// ---------------------------------------------------------------------------
// Sizes

void CheckSizeForFileSystem(TFileSystem fileSystem, uint64_t size) {
  int64_t largest;
  switch (fileSystem) {
    case fsFAT:
      largest = MaxFatSize;
      break;
    case fsFAT32:
      largest = MaxFat32Size;
      break;
    case fsNTFS:
      largest = MaxNtfsSize;
      break;
    case fsExFAT:
      largest = MaxExFatSize;
      break;
    default:
      return;
  }
  if (size >= static_cast<uint64_t>(MinVolumeSize) && size <= static_cast<uint64_t>(largest))
    return;
  throw EFormattedError::CreateFmt(
      Translate("%s requires the disk to be %s to %s in size"),
      {FileSystemNames[fileSystem], FormatSize(static_cast<uint64_t>(MinVolumeSize)),
       FormatSize(static_cast<uint64_t>(largest))});
}

std::string FormatSize(uint64_t bytes) {
  return FormatBytes(bytes, "MB", "GB", "TB");
}

std::string FormatSpeed(uint64_t bytesPerSecond) {
  return FormatBytes(bytesPerSecond, "MB/s", "GB/s", "TB/s");
}

TSizeEditSettings GetSizeEditSettings(int32_t unit) {
  if (unit == 1) return {0, MaxVolumeSize / SizeGB, 2};
  return {0, MaxVolumeSize / SizeMB, 64};
}

// ---------------------------------------------------------------------------
// Resources, statistics, filters

std::string LoadResourceText(std::string_view name) {
  std::optional<std::span<const uint8_t>> data = platform::FindResource(name);
  if (!data) throw EResNotFound(base::Format("Resource %s not found", {name}));
  size_t begin = 0, end = data->size();
  while (begin < end && (*data)[begin] <= 32) ++begin;
  while (end > begin && (*data)[end - 1] <= 32) --end;
  return std::string(reinterpret_cast<const char*>(data->data()) + begin, end - begin);
}

void ReadLifetimeStatistics(uint64_t& memoryRead, uint64_t& memoryWrite, uint64_t& maxReadSpeed,
                            uint64_t& maxWriteSpeed) {
  memoryRead = memoryWrite = maxReadSpeed = maxWriteSpeed = 0;
  sys::TRegistry registry(sys::HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly(kStatisticsKey)) return;
  ReadCounter(registry, "MemoryRead", memoryRead);
  ReadCounter(registry, "MemoryWrite", memoryWrite);
  ReadCounter(registry, "MaxReadSpeed", maxReadSpeed);
  ReadCounter(registry, "MaxWriteSpeed", maxWriteSpeed);
}

std::string BuildLifetimeStatsHtml() {
  TLifetimeStatistics s;
  ReadLifetimeStatistics(s.MemoryRead, s.MemoryWrite, s.MaxReadSpeed, s.MaxWriteSpeed);
  return BuildLifetimeStatsHtml(s);
}

std::string BuildLifetimeStatsHtml(const TLifetimeStatistics& s) {
  // The counters only grow; a sum past 2^64 would mean a broken counter, and
  // then the largest figure is the honest one.
  const uint64_t total =
      s.MemoryRead > UINT64_MAX - s.MemoryWrite ? UINT64_MAX : s.MemoryRead + s.MemoryWrite;
  const uint64_t peak = std::max(s.MaxReadSpeed, s.MaxWriteSpeed);
  std::string html = "<div class=\"note plain\"><b>" +
                     HtmlEscape(Translate("Since installation, RAM Disk has:")) + "</b>";
  if (total != 0 && peak != 0) {
    html += "<div class=\"para\">" +
            FormatHtml(Translate("🚀 Processed %s of data at up to %s"),
                       {FormatSize(total), FormatSpeed(peak)}) +
            "</div><div class=\"para\">" +
            FormatHtml(Translate("🛡️ Saved your SSD from %s of additional wear"),
                       {FormatSize(s.MemoryWrite)}) +
            "</div>";
  } else {
    html += "<div class=\"para\">" +
            TextToHtml(
                Translate("⏳ No activity recorded yet — create a RAM disk and start using it.")) +
            "</div>";
  }
  return html + "</div>";
}

std::string GetSaveImageFilter() {
  return Translate("Quorlyn Volume Image") + " (*.img)|*.img|" + Translate("Windows Disk Image") +
         " (*.vhdx)|*.vhdx";
}

std::string GetOpenImageFilter() {
  return Translate("All supported images") + "|*.img;*.vhd;*.vhdx|" +
         Translate("Quorlyn Volume Image") + " (*.img)|*.img|" + Translate("Windows Disk Image") +
         " (*.vhd;*.vhdx)|*.vhd;*.vhdx";
}

}  // namespace core
