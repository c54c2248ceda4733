/*
 * Builds the strip's HTML from the inside out: Segment makes the parts of MemoryBarHtml, IoPair
 * those of IoFiguresHtml, and StatusPageHtml joins bar and line. The figures come from one
 * registry key, read by ReadIoCounters and ReadAllocatedMemory. No state is held here: the caller
 * keeps the previous counters and passes them back in. The class names in the markup must match
 * StatusStyleSheet.
 */
#include "gui/main_status.h"

#include "base/format.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "core/message_box.h"
#include "system/registry.h"

namespace gui {

namespace {

const char* const kStatisticsKey =
    "SYSTEM\\CurrentControlSet\\Services\\KorvexEngine\\VolatileStatistics";
// The order fixes the indexes of TIoCounters: IoFiguresHtml takes 0 and 1 as the disk pair, 2 and
// 3 as the memory pair.
const char* const kCounterNames[] = {"DiskRead", "DiskWrite", "MemoryRead", "MemoryWrite"};
constexpr uint64_t kGiB = uint64_t{1} << 30;

std::string Segment(const std::string& cls, const std::string& text, uint64_t value,
                    uint64_t total) {
  // The share is a whole percentage plus 1, so an empty segment still gets some width: 4 of 16 GiB
  // gives 25 + 1 = 26. `total` must not be 0. Only the text is escaped, so `cls` has to be a plain
  // class name.
  return base::Format("<i class=\"%s\" style=\"flex-grow:%d\">%s</i>",
                      {cls, value * 100 / total + 1, core::HtmlEscape(text)});
}

}  // namespace

const char* const StatusStatsUrl = "ramdisk:stats";

// The zero flex basis lets the inline flex-grow of each segment decide the widths. A segment of
// class "free low" matches two rules of equal weight, so .low must come after .free to win, in the
// dark block as well.
const char* const StatusStyleSheet =
    "body{margin:0}"
    ".bar{padding:5px}"
    ".seg{display:flex;gap:4px;height:22px;overflow:hidden}"
    ".seg i{display:flex;align-items:center;justify-content:center;flex:1 1 0;padding:0 10px;"
    "color:#ffffff;font-style:normal;border-radius:4px;white-space:nowrap}"
    ".disk{background:#3264a0}"
    ".free{background:#288241}"
    ".low{background:#a02828}"
    ".used{background:#5a5a5a}"
    ".line{display:flex;align-items:center;min-height:18px;margin-top:6px;white-space:nowrap;"
    "overflow:hidden}"
    ".act{flex:1;align-self:stretch;display:flex;align-items:center;gap:6px;color:inherit;"
    "text-decoration:none;cursor:pointer}"
    ".act svg{display:block;flex:none;width:16px;height:16px}"
    ".io{display:flex;gap:14px}"
    ".tag{opacity:.7;margin-right:4px}"
    ".notice{color:#8a5a00}"
    "@media (prefers-color-scheme: dark){"
    ".disk{background:#5b8fd6}.free{background:#45b562}.low{background:#e05a4a}"
    ".used{background:#6f757d}.notice{color:#f0c060}}";

std::string IoPair(const std::string& Tag, uint64_t Read, uint64_t Write, bool Speed) {
  std::string parts;
  if (Speed) {
    // Each direction is judged alone: 1048575 is one byte short of 1 MiB, so slower transfers are
    // left out. Totals, in contrast, show both directions as soon as either is not 0.
    if (Read > 1048575) parts = "\u25B2<b>" + core::HtmlEscape(core::FormatSpeed(Read)) + "</b>";
    if (Write > 1048575) {
      if (!parts.empty()) parts += ' ';
      parts += "\u25BC<b>" + core::HtmlEscape(core::FormatSpeed(Write)) + "</b>";
    }
  } else if (Read != 0 || Write != 0) {
    parts = "\u25B2<b>" + core::HtmlEscape(core::FormatSize(Read)) + "</b> \u25BC<b>" +
            core::HtmlEscape(core::FormatSize(Write)) + "</b>";
  }
  if (parts.empty()) return "";
  return "<span><span class=\"tag\">" + Tag + "</span>" + parts + "</span>";
}

std::string MemoryBarHtml(uint64_t Available, uint64_t Total, uint64_t Allocated) {
  // The comparison guards the unsigned subtraction: 16 GiB in total with 6 available and 4
  // allocated leaves 6 in use, and figures that add up to the total or more leave 0.
  const uint64_t inUse = Available + Allocated < Total ? Total - Available - Allocated : 0;
  // Keeps Segment from dividing by 0 when the memory size is unknown. It follows the line above,
  // which needs the total as given.
  if (Total < 2) Total = 1;
  auto gib = [](uint64_t bytes) { return static_cast<double>(bytes) / kGiB; };
  std::string html = "<div class=\"seg\">";
  if (Allocated != 0)
    html += Segment("disk", base::Format(core::Translate("%.1f GB"), {gib(Allocated)}), Allocated,
                    Total);
  // Below 1 GiB the segment carries both classes, and the second recolours it.
  html +=
      Segment(Available >= kGiB ? "free" : "free low",
              base::Format(core::Translate("Free: %.1f GB"), {gib(Available)}), Available, Total);
  html +=
      Segment("used", base::Format(core::Translate("In Use: %.1f GB"), {gib(inUse)}), inUse, Total);
  return html + "</div>";
}

bool ReadIoCounters(TIoCounters& Counters) {
  sys::TRegistry registry(sys::HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly(kStatisticsKey)) return false;
  // Filled aside and copied only once all four values were read, so a failure leaves the caller's
  // counters untouched.
  TIoCounters read{};
  for (size_t i = 0; i < read.size(); ++i) {
    const std::optional<int64_t> value = registry.ReadInt64(kCounterNames[i]);
    if (!value) return false;
    read[i] = static_cast<uint64_t>(*value);
  }
  Counters = read;
  return true;
}

uint64_t ReadAllocatedMemory() {
  sys::TRegistry registry(sys::HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly(kStatisticsKey)) return 0;
  return static_cast<uint64_t>(registry.ReadInt64("AllocatedMemory").value_or(0));
}

std::string IoFiguresHtml(const std::string& IconSvg, const TIoCounters& Current,
                          const TIoCounters& Previous, bool Speed) {
  TIoCounters figures = Current;
  if (Speed) {
    // A speed is the growth since the last reading, so it holds per second only while readings
    // come about a second apart, as the window's timer takes them. 5000000 after 3000000 gives
    // 2000000. A previous 0 gives 0, or the first reading would show the whole total as speed; a
    // counter that went back gives 0 instead of wrapping.
    for (size_t i = 0; i < figures.size(); ++i)
      figures[i] = Previous[i] != 0 && Previous[i] < Current[i] ? Current[i] - Previous[i] : 0;
  }
  // The icon is inserted as markup and is there even when both pairs are empty, which leaves
  // something to click.
  return IconSvg + "<span class=\"io\">" + IoPair("SSD", figures[0], figures[1], Speed) +
         IoPair("RAM", figures[2], figures[3], Speed) + "</span>";
}

std::string StatusPageHtml(const std::string& BarHtml, const std::string& Notice,
                           const std::string& IoHtml) {
  std::string line;
  // A notice takes the place of the figures and of their link, so the display cannot be switched
  // while it shows. It is plain text and escaped; the bar and the figures arrive as finished HTML.
  if (!Notice.empty()) {
    line = "<span class=\"notice\">" + core::HtmlEscape(Notice) + "</span>";
  } else if (!IoHtml.empty()) {
    line = std::string("<a class=\"act\" href=\"") + StatusStatsUrl + "\">" + IoHtml + "</a>";
  }
  return "<div class=\"bar\">" + BarHtml + "<div class=\"line\">" + line + "</div></div>";
}

}  // namespace gui
