// The status strip of the main window: a bar of the computer's memory and a
// line with a notice or the engine's transfer figures, as one HTML page.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gui {

extern const char* const StatusStyleSheet;
extern const char* const StatusStatsUrl;  // "ramdisk:stats"

// One figure pair: speeds of at least 1 MiB/s, or totals when either is not 0.
std::string IoPair(const std::string& Tag, uint64_t Read, uint64_t Write, bool Speed);

// The memory bar from the memory figures in bytes.
std::string MemoryBarHtml(uint64_t Available, uint64_t Total, uint64_t Allocated);

// The engine's counters: disk read, disk write, memory read, memory write.
using TIoCounters = std::array<uint64_t, 4>;

// Reads the engine's transfer counters; false when the key or a value is
// missing or of another type.
bool ReadIoCounters(TIoCounters& Counters);
// The memory the RAM disks hold; 0 when unknown.
uint64_t ReadAllocatedMemory();

// The figures' HTML for `Current` after `Previous` (0: no earlier reading).
std::string IoFiguresHtml(const std::string& IconSvg, const TIoCounters& Current,
                          const TIoCounters& Previous, bool Speed);

// The whole page for the bar and the line below it.
std::string StatusPageHtml(const std::string& BarHtml, const std::string& Notice,
                           const std::string& IoHtml);

}  // namespace gui
