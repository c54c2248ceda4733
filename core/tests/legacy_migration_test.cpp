/*
 * Plants old settings, runs MigrateLegacySettings and checks both what was created and what became
 * of the source. The XML file turns into boot-time disks, which are read back from the engine; the
 * registry values turn into per-user Run values. A source that could not be read or carried over
 * stays in place, so that a later run can try again. The fixture points the settings folders into
 * the test's own paths, and this has to happen before anything is written. One test skips the
 * migration and calls the value readers directly on small parsed documents.
 */
#include "core/legacy_migration.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/linux/volumes.h"
#include "core/tests/engine_env.h"
#include "platform/auto_start.h"
#include "system/registry.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using enginetest::Zeploctl;

// Sets manual and mountable both to true, which contradict each other, and uses a lower-case
// letter and -1 as a truth value, so that one entry covers several conversion rules.
const char* const kFullEntry = R"(
    <disk>
      <letter>z</letter>
      <size>1024</size>
      <filesystem>3</filesystem>
      <label>Scratch</label>
      <image><filename>/var/lib/images/scratch.img</filename></image>
      <savetoimage>True</savetoimage>
      <flushtime>15</flushtime>
      <dynamicallocation>-1</dynamicallocation>
      <manual>true</manual>
      <mountable>true</mountable>
    </disk>)";

class LegacyMigration : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function. The wrapper makes this
    // one stop as well, before it changes the environment.
    ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
    SetEnv("XDG_CONFIG_HOME", Path("config"));
    SetEnv("QUORLYN_SYSTEM_CONFIG_DIR", Path("etc"));
    SetEnv("QUORLYN_COMMON_APPDATA_DIR", Path("common"));
  }

  // Lies below the folder that SetUp gives as the common application data folder, so the two paths
  // have to change together.
  std::string LegacyFile() const { return Path("common/Quorlyn/RAM Disk/ramdisk.xml"); }

  void WriteLegacyFile(const std::string& text) {
    fs::create_directories(fs::path(LegacyFile()).parent_path());
    // Opening the stream empties an existing file, so a test can write several documents in turn.
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the migration reads it.
    std::ofstream(LegacyFile(), std::ios::binary) << text;
  }

  static std::string Ramdisk(const std::string& entries) {
    return "<?xml version=\"1.0\"?>\n<ramdisk><mount>" + entries + "</mount></ramdisk>\n";
  }

  // The engine's boot-time list, read back as configured disks.
  static std::unique_ptr<TUserVolumeList> BootList() {
    // Asks the engine and not the migration, so a disk counts only if the engine really holds it.
    // References to the items must not outlive the returned list.
    auto list = std::make_unique<TUserVolumeList>();
    list->LoadFromEngine();
    return list;
  }

  // Gives nullopt if the key does not open, which lets the tests compare a removed value and a
  // present one in the same way.
  static std::optional<std::string> ReadValue(sys::THive hive, const char* key, const char* name) {
    sys::TRegistry registry(hive);
    if (!registry.OpenKeyReadOnly(key)) return std::nullopt;
    return registry.ReadString(name);
  }

  // Returns void because the fatal assertions need it. A failure ends this helper only, not the
  // test that called it.
  static void WriteValue(sys::THive hive, const char* key, const char* name,
                         const std::string& value) {
    sys::TRegistry registry(hive);
    ASSERT_TRUE(registry.OpenKey(key, true));
    ASSERT_TRUE(registry.WriteString(name, value));
  }
};

TEST_F(LegacyMigration, TurnsEveryEntryWithALetterIntoABootTimeDiskAndDeletesTheFile) {
  WriteLegacyFile(Ramdisk(std::string(kFullEntry) +
                          "<disk><size>64</size></disk>"  // no letter: skipped
                          "<disk><letter></letter></disk>"
                          // more bytes than a 64-bit size holds: refused
                          "<disk><letter>X</letter><size>9000000000000000</size></disk>"
                          "<anything><letter>Y</letter><size>64</size><filesystem>7</filesystem>"
                          "<savetoimage>1</savetoimage>"
                          "<folders><f>Temp</f><f></f><f>Cache<!-- note --></f></folders>"
                          "</anything>"));
  MigrateLegacySettings();

  // The file goes although some entries were skipped or refused; one bad entry does not hold back
  // the rest.
  EXPECT_FALSE(fs::exists(LegacyFile()));
  auto list = BootList();
  ASSERT_EQ(list->Count(), 2);
  // The order of the engine's list is not assumed, so the disks are picked by letter. The count
  // checked above makes both indexes valid.
  const TUserVolume& z = *list->GetItem(list->GetItem(0)->Letter == 'Z' ? 0 : 1);
  const TUserVolume& y = *list->GetItem(list->GetItem(0)->Letter == 'Z' ? 1 : 0);
  EXPECT_EQ(z.Letter, 'Z');
  // The old size is in megabytes: 1024 becomes 1024 * SizeMB.
  EXPECT_EQ(z.Size, 1024 * SizeMB);
  EXPECT_EQ(z.FileSystem, fsNTFS);
  EXPECT_EQ(z.VolumeLabel, "Scratch");
  EXPECT_EQ(z.ImageFile, "/var/lib/images/scratch.img");
  EXPECT_TRUE(z.SaveToImage);
  EXPECT_TRUE(z.Dynamic);
  EXPECT_FALSE(z.Mountable) << "manual wins over mountable";
  EXPECT_EQ(y.Letter, 'Y');
  EXPECT_EQ(y.FileSystem, fsRAW) << "an unknown file system number gives a raw disk";
  EXPECT_FALSE(y.SaveToImage) << "\"1\" is not a legacy truth value";
  // This entry has neither manual nor mountable, so this is the default.
  EXPECT_TRUE(y.Mountable);
  // The tag names below folders do not matter, and neither does that of the entry itself. An empty
  // element keeps its place as an empty string, and the comment does not become part of "Cache".
  EXPECT_EQ(y.Folders, (std::vector<std::string>{"Temp", "", "Cache"}));
}

TEST_F(LegacyMigration, ValueReadersFollowTheLegacyTextRules) {
  struct Case {
    const char* text;
    bool asBool;
    int32_t asInt;
  };
  // The readers get false and -7 as defaults. No case contains -7, so that result always means
  // that the text was refused: "0x10" is not read as hexadecimal, and 99999999999 does not fit in
  // 32 bits. Blanks around a number and a plus sign are accepted.
  const std::vector<Case> cases = {
      {"True", true, -7},         {"true", true, -7},  {"-1", true, -1}, {"1", false, 1},
      {"yes", false, -7},         {" 42 ", false, 42}, {"+5", false, 5}, {"0x10", false, -7},
      {"99999999999", false, -7}, {"", false, -7},  // an empty text gives the defaults
  };
  for (const Case& c : cases) {
    // The second element of the same name shows that the first one is used.
    const std::string xml = std::string("<e><v>") + c.text + "</v><v>ignored</v></e>";
    XmlDocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0));
    ASSERT_TRUE(doc);
    // The node belongs to the document, so it is valid only as long as doc lives.
    xmlNode* entry = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(ReadLegacyBool(entry, "v", false), c.asBool) << c.text;
    EXPECT_EQ(ReadLegacyInt(entry, "v", -7), c.asInt) << c.text;
    EXPECT_EQ(ReadLegacyText(entry, "missing"), "");
    // Uses true as the default, to show that a missing element gives the caller's value and not
    // simply false.
    EXPECT_TRUE(ReadLegacyBool(entry, "missing", true));
  }
}

TEST_F(LegacyMigration, ADocumentOfAnotherKindIsDeletedAndAMalformedOneKept) {
  // Well-formed, but the root element is not ramdisk. The file is removed and its disk is not
  // taken over.
  WriteLegacyFile("<settings><mount><disk><letter>Z</letter></disk></mount></settings>");
  MigrateLegacySettings();
  EXPECT_FALSE(fs::exists(LegacyFile()));

  // The closing tag of the root is left out, so the document does not parse.
  WriteLegacyFile("<ramdisk><mount><disk><letter>Z</letter></disk></mount>");
  MigrateLegacySettings();
  EXPECT_TRUE(fs::exists(LegacyFile())) << "tried again at the next installation";
  // Covers both runs: neither document may have added its disk Z.
  EXPECT_EQ(BootList()->Count(), 0);
}

TEST_F(LegacyMigration, AnEngineThatCannotStartKeepsTheFile) {
  WriteLegacyFile(Ramdisk(kFullEntry));
  // Makes the engine's start fail for the first run. The second run succeeds without a reset, so
  // the failure applies only once.
  ASSERT_NO_FATAL_FAILURE(enginetest::Fail("ZeploInitialize", 5));
  MigrateLegacySettings();
  EXPECT_TRUE(fs::exists(LegacyFile()));

  MigrateLegacySettings();  // the next installation
  EXPECT_FALSE(fs::exists(LegacyFile()));
  // Exactly one disk, so the failed attempt left nothing behind that the second run would double.
  EXPECT_EQ(BootList()->Count(), 1);
}

TEST_F(LegacyMigration, FilesThatReachOutsideOrNestTooDeeplyAreRefused) {
  // Text that would add a disk if the parser ever read it.
  const std::string outside = Path("outside.xml");
  std::ofstream(outside) << "<disk><letter>Q</letter><size>64</size></disk>";
  // Opening and closing tags balance, so it is the depth that makes this text unusual and not a
  // missing tag.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<n>";
  for (int i = 0; i < 10000; ++i) deep += "</n>";

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE ramdisk [<!ENTITY disk SYSTEM \"file://" + outside +
           "\">]>\n<ramdisk><mount>&disk;</mount></ramdisk>"},
      {"external DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE ramdisk SYSTEM \"file://" + outside +
                           "\">\n" + Ramdisk("<disk><letter>R</letter><size>64</size></disk>")},
      {"internal entity", "<!DOCTYPE ramdisk [<!ENTITY l \"S\">]>\n" +
                              Ramdisk("<disk><letter>&l;</letter><size>64</size></disk>")},
      {"10,000 nesting levels",
       Ramdisk("<disk><letter>T</letter><size>64</size>" + deep + "</disk>")},
      {"more than the size cap", Ramdisk("<disk><letter>U</letter><size>64</size></disk><!--" +
                                         std::string(kMaxLegacyConfigSize, '-') + "-->")},
  };
  // Each case overwrites the file that the one before left in place. The boot list is not emptied
  // in between, so a disk that slipped in would also show up in the cases after it.
  for (const auto& [what, text] : cases) {
    WriteLegacyFile(text);
    MigrateLegacySettings();
    EXPECT_TRUE(fs::exists(LegacyFile())) << what;
    EXPECT_EQ(BootList()->Count(), 0) << what;
  }
}

TEST_F(LegacyMigration, MovesTheRunValueAndTurnsAutoRunIntoRunValues) {
  WriteValue(sys::HKEY_LOCAL_MACHINE, platform::AutostartRunKey, platform::AutostartRunValue,
             "\"/opt/quorlyn/voldesk\" /hide");
  // A comma-separated list of quoted paths; the second contains a space, so it must not be split
  // there.
  WriteValue(sys::HKEY_CURRENT_USER, LegacyGeneralKey, "AutoRun",
             "\"/opt/tools/sync.sh\",\"/opt/other tools/warm-cache\"");
  MigrateLegacySettings();

  // The machine-wide value has to be gone, as it is moved and not copied. The checks below find
  // the same text under the same name for the current user.
  EXPECT_EQ(
      ReadValue(sys::HKEY_LOCAL_MACHINE, platform::AutostartRunKey, platform::AutostartRunValue),
      std::nullopt);
  EXPECT_EQ(
      ReadValue(sys::HKEY_CURRENT_USER, platform::AutostartRunKey, platform::AutostartRunValue),
      "\"/opt/quorlyn/voldesk\" /hide");
  // The last part of the path becomes the value's name, and the quotes are removed from the path.
  EXPECT_EQ(ReadValue(sys::HKEY_CURRENT_USER, platform::AutostartRunKey, "sync.sh"),
            "/opt/tools/sync.sh");
  EXPECT_EQ(ReadValue(sys::HKEY_CURRENT_USER, platform::AutostartRunKey, "warm-cache"),
            "/opt/other tools/warm-cache");
  // A per-user Run value is stored as a desktop file below XDG_CONFIG_HOME, which the next test
  // uses to make such writes fail.
  EXPECT_TRUE(fs::exists(Path("config/autostart/warm-cache.desktop")));
  EXPECT_EQ(ReadValue(sys::HKEY_CURRENT_USER, LegacyGeneralKey, "AutoRun"), std::nullopt);
}

TEST_F(LegacyMigration, AFailedWriteKeepsTheOldValues) {
  WriteValue(sys::HKEY_LOCAL_MACHINE, platform::AutostartRunKey, platform::AutostartRunValue,
             "\"/opt/quorlyn/voldesk\" /hide");
  WriteValue(sys::HKEY_CURRENT_USER, LegacyGeneralKey, "AutoRun", "/opt/tools/sync.sh");
  // The per-user Run key lives in the autostart folder; a file in its place
  // makes every write to it fail.
  fs::create_directories(Path("config"));
  // Needs the config folder from the line above. Without it the stream would fail silently, and
  // the writes that should fail could succeed.
  std::ofstream(Path("config/autostart")) << "not a folder";
  MigrateLegacySettings();

  // Each old value must survive unchanged when its new place cannot be written, otherwise the
  // entry would be lost from both.
  EXPECT_EQ(
      ReadValue(sys::HKEY_LOCAL_MACHINE, platform::AutostartRunKey, platform::AutostartRunValue),
      "\"/opt/quorlyn/voldesk\" /hide");
  EXPECT_EQ(ReadValue(sys::HKEY_CURRENT_USER, LegacyGeneralKey, "AutoRun"), "/opt/tools/sync.sh");
}

}  // namespace
}  // namespace core
