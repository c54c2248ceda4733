// The status strip's figures and memory bar.
#include "gui/main_status.h"

#include <gtest/gtest.h>

#include "core/gui_common.h"
#include "core/lang.h"

namespace {

// Builds the status strip's HTML from plain numbers and compares the text. Counters become read
// and write figures, memory sizes become a bar of weighted segments, and the page function joins a
// bar with either a notice or the figures. Speeds depend on two successive readings, so the order
// of the counter arguments matters: current first, earlier second. Most results are compared
// literally, so changes to the markup must be made here as well.
constexpr uint64_t MiB = 1 << 20;

TEST(MainStatus, IoPairs) {
  const std::string tag = "<span><span class=\"tag\">SSD</span>";
  auto up = [](const std::string& t) { return "\u25B2<b>" + t + "</b>"; };
  auto down = [](const std::string& t) { return "\u25BC<b>" + t + "</b>"; };
  using core::FormatSize;
  using core::FormatSpeed;
  struct Row {
    const char* situation;
    uint64_t read, write;
    // Chooses between two rules. As speeds, each figure is dropped on its own when below 1 MiB/s;
    // as totals, both are shown as soon as one is not zero.
    bool speed;
    std::string html;
  };
  const Row rows[] = {
      {"speeds below 1 MiB/s are left out", MiB - 1, 10, true, ""},
      {"a read speed alone", 2 * MiB, 0, true, tag + up(FormatSpeed(2 * MiB)) + "</span>"},
      {"a write speed alone", MiB - 1, MiB, true, tag + down(FormatSpeed(MiB)) + "</span>"},
      {"both speeds", 2 * MiB, 3 * MiB, true,
       tag + up(FormatSpeed(2 * MiB)) + " " + down(FormatSpeed(3 * MiB)) + "</span>"},
      {"totals: one counter is enough", 0, 5 * MiB, false,
       tag + up(FormatSize(0)) + " " + down(FormatSize(5 * MiB)) + "</span>"},
      {"totals: both zero", 0, 0, false, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(gui::IoPair("SSD", row.read, row.write, row.speed), row.html) << row.situation;
}

TEST(MainStatus, SpeedsNeedAnEarlierReading) {
  const gui::TIoCounters first{100 * MiB, 0, 0, 0};
  // All-zero counters stand for no earlier reading. Without that rule the 100 MiB already counted
  // would appear as a huge speed on the first tick.
  const gui::TIoCounters none{};
  EXPECT_EQ(gui::IoFiguresHtml("<svg/>", first, none, true), "<svg/><span class=\"io\"></span>");
  const gui::TIoCounters second{103 * MiB, 0, 0, 0};
  // Just the arrow is looked for: 103 minus 100 MiB leaves 3 MiB, enough for a read figure.
  EXPECT_NE(gui::IoFiguresHtml("<svg/>", second, first, true).find("\u25B2"), std::string::npos);
  // A counter that went down (service restart) gives no speed for that tick.
  EXPECT_EQ(gui::IoFiguresHtml("<svg/>", first, second, true), "<svg/><span class=\"io\"></span>");
}

TEST(MainStatus, MemoryBar) {
  // The labels are looked up in the current language, so it is fixed before the English texts are
  // compared.
  core::Language().SetLanguage("English");
  const uint64_t GiB = uint64_t{1} << 30;
  const std::string low = gui::MemoryBarHtml(800 * MiB, 8 * GiB, 0);
  EXPECT_NE(low.find("class=\"free low\""), std::string::npos) << low;
  EXPECT_EQ(low.find("class=\"disk\""), std::string::npos) << "no RAM disk memory, no segment";
  // Of 8 GiB, 4 are free and 2 belong to RAM disks, which leaves 2 in use. The weights are the
  // percentages plus one: 50 gives 51 and 25 gives 26.
  const std::string withDisks = gui::MemoryBarHtml(4 * GiB, 8 * GiB, 2 * GiB);
  EXPECT_NE(withDisks.find("<i class=\"disk\" style=\"flex-grow:26\">2.0 GB</i>"),
            std::string::npos)
      << withDisks;
  EXPECT_NE(withDisks.find("<i class=\"free\" style=\"flex-grow:51\">Free: 4.0 GB</i>"),
            std::string::npos);
  EXPECT_NE(withDisks.find("<i class=\"used\" style=\"flex-grow:26\">In Use: 2.0 GB</i>"),
            std::string::npos);
  // A failed memory query: equal growth everywhere.
  EXPECT_EQ(gui::MemoryBarHtml(0, 0, 0),
            "<div class=\"seg\"><i class=\"free low\" style=\"flex-grow:1\">Free: 0.0 GB</i>"
            "<i class=\"used\" style=\"flex-grow:1\">In Use: 0.0 GB</i></div>");
}

TEST(MainStatus, NoticeBeforeFigures) {
  // The notice takes the place of the figures, and its angle brackets are escaped because it is
  // plain text; the bar goes in as finished markup.
  EXPECT_EQ(gui::StatusPageHtml("B", "Engine <down>", "IO"),
            "<div class=\"bar\">B<div class=\"line\"><span class=\"notice\">Engine "
            "&lt;down&gt;</span></div></div>");
  EXPECT_EQ(gui::StatusPageHtml("B", "", "IO"),
            "<div class=\"bar\">B<div class=\"line\"><a class=\"act\" "
            "href=\"ramdisk:stats\">IO</a></div></div>");
  // With no figures there is no link either, so an empty line offers nothing to click.
  EXPECT_EQ(gui::StatusPageHtml("B", "", ""),
            "<div class=\"bar\">B<div class=\"line\"></div></div>");
}

}  // namespace
