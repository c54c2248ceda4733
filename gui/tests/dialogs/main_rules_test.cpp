// The main window's rules that need no window: action update rules, the
// texts of a disk row, the TEMP check and the settings in the registry.
#include "gui/main_rules.h"

#include "gui/dark_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "tests/support/test_env.h"
#include "widgets/registry_ini_file.h"

namespace {

using gui::TActionRule;
using gui::TActionState;

// Checks the main window's decisions as plain functions: which actions are enabled for a given
// state, what a disk row says, and when TEMP counts as a RAM disk's root. The settings tests do
// touch storage, so their fixture points the configuration folder at a temporary directory, and
// values are saved and then loaded into a second object. The action table holds one state per row
// and compares a string of eight digits, one per rule. The dark mode tests at the end need no
// toolkit.
struct RuleRow {
  const char* situation;
  TActionState state;
  // Expected for: Always, EvenIfInitFails, IfSelected, IfSelectedAndMounted,
  // IfSelectedAndUnmounted, IfNotEmpty, SaveToImage, Resize.
  const char* enabled;
};

TEST(MainActionRules, Table) {
  // Filled by position, so the order of the fields in TActionState matters: a working engine, an
  // administrator, the standard user setting off, and no disks.
  constexpr TActionState base{true, true, false, 0, 0, 0, 0};
  // Changes a copy of base, so no row inherits what another row set.
  auto with = [&](auto change) {
    TActionState s = base;
    change(s);
    return s;
  };
  const RuleRow rows[] = {
      {"empty list", base, "11000000"},
      {"one unmounted disk selected",
       with([](TActionState& s) { s.VolumeCount = s.SelectedCount = 1; }), "11101100"},
      {"one mounted disk selected",
       with([](TActionState& s) { s.VolumeCount = s.SelectedCount = s.SelectedMounted = 1; }),
       "11110111"},
      {"two mounted disks selected",
       with([](TActionState& s) { s.VolumeCount = s.SelectedCount = s.SelectedMounted = 2; }),
       "11110110"},
      {"one of two selected disks mounted", with([](TActionState& s) {
         // A mixed selection satisfies neither the mounted nor the unmounted rule, so digits four
         // and five are both 0, while IfSelected and IfNotEmpty stay 1.
         s.VolumeCount = s.SelectedCount = 2;
         s.SelectedMounted = 1;
       }),
       "11100100"},
      {"one disk selected whose mount failed", with([](TActionState& s) {
         // A disk still awaiting its mount is not treated as unmounted: IfSelectedAndUnmounted
         // stays off, although SelectedMounted is 0.
         s.VolumeCount = s.SelectedCount = s.SelectedAwaitingMount = 1;
       }),
       "11100100"},
      {"engine start failed", with([](TActionState& s) {
         // A mounted disk is selected on purpose, to show that a failed engine start overrides the
         // selection and leaves just EvenIfInitFails.
         s.EngineInitialised = false;
         s.VolumeCount = s.SelectedCount = s.SelectedMounted = 1;
       }),
       "01000000"},
      {"standard user, setting off", with([](TActionState& s) {
         s.RunningAsAdmin = false;
         s.VolumeCount = s.SelectedCount = 1;
       }),
       "01000000"},
      {"standard user, setting on", with([](TActionState& s) {
         // With the setting on, the digits equal those of an administrator with one unmounted
         // disk.
         s.RunningAsAdmin = false;
         s.StandardUsersAllowed = true;
         s.VolumeCount = s.SelectedCount = 1;
       }),
       "11101100"},
  };
  for (const RuleRow& row : rows) {
    std::string got;
    // Walks the enumerators by number, so they must stay contiguous and in the order of the
    // digits. A rule added in between lengthens the string and fails the whole table until each
    // row gets its digit.
    for (int rule = gui::arAlways; rule <= gui::arResize; ++rule)
      got += gui::RuleEnabled(static_cast<TActionRule>(rule), row.state) ? '1' : '0';
    EXPECT_EQ(got, row.enabled) << row.situation;
  }
}

TEST(MainDiskRow, OptionLetters) {
  core::TUserVolume volume;
  volume.Mountable = true;
  EXPECT_EQ(gui::OptionLetters(volume), "");
  volume.Dynamic = volume.Trim = true;
  volume.NumaSpecified = true;
  volume.NumaNode = 1;
  // M marks a disk that is not mountable, so the letter shows up when the flag is cleared. The 1
  // before it is the NUMA node, not a separate option.
  volume.Mountable = false;
  EXPECT_EQ(gui::OptionLetters(volume), "DTN1M");
  volume.SaveToImage = volume.Compression = volume.HddEmulation = true;
  // NumaNode still holds 1 here; clearing NumaSpecified alone must remove both the N and the
  // number.
  volume.NumaSpecified = false;
  volume.Mountable = true;
  EXPECT_EQ(gui::OptionLetters(volume), "DTPCH");
}

TEST(MainDiskRow, ImageColumnFollowsTheSave) {
  // Times are counted in days, so one minute is 1/1440. As the second argument, 0 means no save
  // time is known and a negative value means a save is running.
  const double now = 46000.5;
  const double minute = 1.0 / (24 * 60);
  // Without an image path the column stays blank, even when a save time is given.
  EXPECT_EQ(gui::ImageColumnText("", now, now), "");
  EXPECT_EQ(gui::ImageColumnText("/img/r.img", 0, now), "/img/r.img");
  EXPECT_EQ(gui::ImageColumnText("/img/r.img", -1, now), "/img/r.img: Saving to image...");
  EXPECT_EQ(gui::ImageColumnText("/img/r.img", now, now), "/img/r.img: Last updated just now");
  EXPECT_EQ(gui::ImageColumnText("/img/r.img", now - 59.0 / 86400, now),
            "/img/r.img: Last updated just now");
  // The difference of these doubles may miss a full minute by a rounding error, yet the text must
  // already say 1 min.
  EXPECT_EQ(gui::ImageColumnText("/img/r.img", now - minute, now),
            "/img/r.img: Last updated 1 min ago");
  // Minutes are not turned into hours: 125 stays 125 instead of becoming 2 hours.
  EXPECT_EQ(gui::ImageColumnText("/img/r.img", now - 125 * minute, now),
            "/img/r.img: Last updated 125 min ago");
}

TEST(MainDiskRow, UsagePercent) {
  EXPECT_EQ(gui::UsagePercent(0, 1000), 100);
  // The first argument is the free part. When it exceeds the total, the result stops at 0 instead
  // of going negative.
  EXPECT_EQ(gui::UsagePercent(5000, 1000), 0);
  EXPECT_EQ(gui::UsagePercent(1000, 1000), 0);
  EXPECT_EQ(gui::UsagePercent(125, 1000), 88);  // 87.5 rounds to even
  // This row tells the two roundings apart: rounding half up would give 87, while the 87.5 above
  // gives 88 either way.
  EXPECT_EQ(gui::UsagePercent(135, 1000), 86);  // 86.5 rounds to even
}

TEST(MainTempCheck, OnlyTheRootOfAMountedRamDiskWarns) {
  // Answers true for a capital R alone, so the row with a small r passes only if the letter is
  // raised to upper case before the question is asked.
  auto ramDiskR = [](char letter) { return letter == 'R'; };
  const std::pair<const char*, bool> rows[] = {
      {"R:", true},  {"R:\\", true},        {"r:\\", true},      {" R:\\ ", true},
      {"R:/", true}, {"R:\\Temp\\", false}, {"R:\\Temp", false}, {"C:\\", false},
      {"C:", false}, {"", false},           {"R", false},        {"1:\\", false},
  };
  for (const auto& [value, warns] : rows)
    EXPECT_EQ(gui::TempIsRamDiskRoot(value, ramDiskR), warns) << '"' << value << '"';
}

class MainSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "gui-main-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The variable is set for the lifetime of the optional's content; it can't be built earlier
    // because mkdtemp first has to fill in the directory's name.
    env_.emplace("XDG_CONFIG_HOME", root_.c_str());
  }
  void TearDown() override {
    // The environment goes back before the directory is deleted, so the variable never names a
    // folder that is gone.
    env_.reset();
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  std::optional<testsupport::TScopedEnv> env_;
};

TEST_F(MainSettingsTest, DefaultsWhenNothingIsStored) {
  gui::TMainSettings settings;
  // The first argument is the number of columns, which sizes ColumnWidths even when nothing is
  // stored; the second is the language to fall back on.
  settings.Load(6, "Deutsch");
  EXPECT_TRUE(settings.StatSpeed);
  EXPECT_EQ(settings.Language, "Deutsch");
  EXPECT_EQ(settings.ViewWidth, 0);
  EXPECT_EQ(settings.ColumnWidths, std::vector<int32_t>(6, 0));
}

TEST_F(MainSettingsTest, RoundTripLeavesUnknownSizesOut) {
  gui::TMainSettings settings;
  settings.StatSpeed = false;
  settings.TempBackup = "/tmp\n/var/tmp";
  settings.Language = "English";
  settings.TrayIconStyle = 2;
  settings.ViewWidth = 900;
  settings.ViewHeight = 0;
  settings.ColumnWidths = {40, 0, 120, 60, 60, 200};
  ASSERT_TRUE(settings.Save());

  // Looks at the stored keys directly, because Load returns 0 both for a missing size and for a
  // stored 0.
  widgets::TRegistryIniFile ini(gui::MainSettingsKey);
  EXPECT_FALSE(ini.ValueExists("General", "ViewHeight"));
  EXPECT_FALSE(ini.ValueExists("Columns", "1"));
  EXPECT_EQ(ini.ReadInteger("Columns", "5", 0), 200);

  gui::TMainSettings read;
  // The fallback differs from the saved language, so reading English proves that the stored value
  // wins.
  read.Load(6, "Deutsch");
  EXPECT_FALSE(read.StatSpeed);
  EXPECT_EQ(read.TempBackup, settings.TempBackup);
  EXPECT_EQ(read.Language, "English");
  EXPECT_EQ(read.TrayIconStyle, 2);
  EXPECT_EQ(read.ViewWidth, 900);
  EXPECT_EQ(read.ViewHeight, 0);
  EXPECT_EQ(read.ColumnWidths, settings.ColumnWidths);
}

}  // namespace

namespace {

TEST(DarkPreference, ColorSchemeValues) {
  EXPECT_EQ(gui::ColorSchemePrefersDark("prefer-dark"), std::optional<bool>(true));
  EXPECT_EQ(gui::ColorSchemePrefersDark("prefer-light"), std::optional<bool>(false));
  EXPECT_EQ(gui::ColorSchemePrefersDark("default"), std::optional<bool>(false));
  // An empty value gives no answer at all, unlike "default", which is a definite no to dark.
  EXPECT_EQ(gui::ColorSchemePrefersDark(""), std::nullopt);
}

TEST(DarkPreference, PaletteAndHeadlessApply) {
  EXPECT_EQ(gui::TDarkMode::WindowColor(), widgets::RGBToColor(42, 42, 42));
  EXPECT_EQ(gui::TDarkMode::WindowTextColor(), widgets::RGBToColor(255, 255, 255));
  EXPECT_EQ(gui::DarkPalette()[15], widgets::RGBToColor(53, 53, 53));  // button face
  // Without the toolkit there is nothing to switch: Apply stays a no-op.
  gui::TDarkMode dark(nullptr);
  dark.Apply();
  dark.Apply();
  EXPECT_FALSE(dark.Applied());
}

}  // namespace
