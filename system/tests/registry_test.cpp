/*
 * Runs TRegistry against hive files in a per-test user environment, with a helper program acting
 * as a second process. Most tests open a key, write through one object, and check the outcome
 * through typed reads, another object, another process or the raw file text. An open must succeed
 * before values can be written, so tests assert on it first. The last two fixtures cover the parts
 * of the user hive that the desktop supplies: autostart entries behind the Run key, and the light
 * theme preference.
 */
#include "system/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "system/process.h"
#include "tests/support/user_env.h"

namespace sys {
namespace {

using testsupport::UserEnvTest;

// The helper process has to use this same path, because the cross-process tests look here for what
// it wrote. The space in the last part also puts a key name with a space through the file format.
constexpr char kKey[] = "Software\\Quorlyn\\Round Trip";

TRegValue Text(TRegDataType type, const std::string& text) {
  TRegValue v;
  v.Type = type;
  v.Text = text;
  return v;
}

// Takes 64 bits for either integer type, so a test can also build a REG_DWORD that does not fit
// its type, such as 0x100000000.
TRegValue Number(TRegDataType type, uint64_t number) {
  TRegValue v;
  v.Type = type;
  v.Number = number;
  return v;
}

TRegValue Bytes(std::vector<uint8_t> bytes) {
  TRegValue v;
  v.Type = REG_BINARY;
  v.Bytes = std::move(bytes);
  return v;
}

class RegistryTest : public UserEnvTest {
 protected:
  // Reads the file afresh on each call, so it shows what is on disk and not what some TRegistry
  // object holds.
  std::string HiveText() { return ReadText(GetHiveFileName(HKEY_CURRENT_USER)); }
};

// Writes with one object and compares through a second, so nothing depends on state kept inside
// the writer.
TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
  // The table's order matters, since the names are later expected back in the order they were
  // written. The names must also differ by more than case, or one entry would overwrite another.
  // The empty name is the default value, which the file format spells as a bare @, so a value
  // really named "@" checks that the two stay apart.
  const std::vector<std::pair<std::string, TRegValue>> cases = {
      {"Plain", Text(REG_SZ, "RAM Disk")},
      {"Escapes", Text(REG_SZ, "a\\b \"q\" \n\r\t \x01\x7f end")},
      {"Utf8", Text(REG_SZ, "Größe – 容量")},
      {"Empty", Text(REG_SZ, "")},
      {"Expand", Text(REG_EXPAND_SZ, "%TEMP%\\ram")},
      {"DwordZero", Number(REG_DWORD, 0)},
      {"DwordMax", Number(REG_DWORD, 0xFFFFFFFF)},
      {"QwordMax", Number(REG_QWORD, 0xFFFFFFFFFFFFFFFF)},
      {"BinaryEmpty", Bytes({})},
      {"Binary", Bytes({0, 1, 0x7f, 0x80, 0xff})},
      {"", Text(REG_SZ, "the default value")},
      {"name with \"quotes\" and \\ =", Number(REG_DWORD, 7)},
      {"@", Text(REG_SZ, "not the default")},
  };
  TRegistry writer(HKEY_CURRENT_USER);
  ASSERT_TRUE(writer.OpenKey(kKey, true));
  for (const auto& [name, value] : cases) EXPECT_TRUE(writer.WriteValue(name, value)) << name;

  TRegistry reader(HKEY_CURRENT_USER);
  ASSERT_TRUE(reader.OpenKeyReadOnly(kKey));
  for (const auto& [name, value] : cases) {
    std::optional<TRegValue> read = reader.ReadValue(name);
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(*read, value) << name;
  }
  // Builds the expected list from the table itself: write order, not sorted, with the default
  // value present as an empty name.
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.first);
  EXPECT_EQ(reader.GetValueNames(), names);
}

// Each read must give nothing for a value of another type instead of converting it. "S" holds the
// text "5" so that a silent text-to-number conversion would show up.
TEST_F(RegistryTest, TypedReadsAnswerOnlyForTheirOwnType) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  const uint8_t bytes[] = {1, 2};
  ASSERT_TRUE(reg.WriteString("S", "5"));
  ASSERT_TRUE(reg.WriteExpandString("E", "%X%"));
  ASSERT_TRUE(reg.WriteInteger("D", -5));
  ASSERT_TRUE(reg.WriteInt64("Q", -5));
  ASSERT_TRUE(reg.WriteBinaryData("B", bytes));

  EXPECT_EQ(reg.ReadString("S"), "5");
  // ReadString serves both text types, and the %X% comes back unexpanded.
  EXPECT_EQ(reg.ReadString("E"), "%X%");
  EXPECT_EQ(reg.ReadInteger("D"), -5);
  EXPECT_EQ(reg.ReadInt64("Q"), -5);
  EXPECT_EQ(reg.ReadBinaryData("B"), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(reg.GetDataType("E"), REG_EXPAND_SZ);

  // Integer widths are not interchangeable either: a DWORD is not widened for ReadInt64, and a
  // QWORD is not narrowed for ReadInteger, even though -5 would fit both.
  EXPECT_FALSE(reg.ReadInteger("S"));
  EXPECT_FALSE(reg.ReadInt64("D"));
  EXPECT_FALSE(reg.ReadInteger("Q"));
  EXPECT_FALSE(reg.ReadString("B"));
  EXPECT_FALSE(reg.ReadBinaryData("S"));
  EXPECT_FALSE(reg.ReadString("Missing"));
  EXPECT_FALSE(reg.GetDataType("Missing"));
}

TEST_F(RegistryTest, ValuesOfEveryTypeCrossProcesses) {
  // Another process writes; this one reads.
  ASSERT_EQ(RunProcess(SYSTEM_TEST_HELPER, {"write", "cu"}), 0);
  // Opened only after RunProcess has returned the helper's exit code, so the helper's writes are
  // finished by then.
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadString("Text"), "line 1\nsaid \"hi\" \\ 100% ü");
  EXPECT_EQ(reg.ReadString("Expand"), "%HOME%\\sub");
  EXPECT_EQ(reg.GetDataType("Expand"), REG_EXPAND_SZ);
  EXPECT_EQ(reg.ReadInteger("Dword"), -2);
  EXPECT_EQ(reg.ReadInt64("Qword"), 0x123456789abcdef0);
  EXPECT_EQ(reg.ReadBinaryData("Binary"), (std::vector<uint8_t>{0x00, 0xff, 0x0a, 0x22, 0x5c}));
  EXPECT_EQ(reg.ReadString(""), "default value");

  // This process writes the machine hive; another one reads it back.
  TRegistry machine(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey(kKey, true));
  // Bytes that would upset a text file if written raw: a zero, a newline (0x0a), a double quote
  // (0x22) and a backslash (0x5c).
  const uint8_t bytes[] = {0x00, 0xff, 0x0a, 0x22, 0x5c};
  ASSERT_TRUE(machine.WriteString("Text", "line 1\nsaid \"hi\" \\ 100% ü"));
  ASSERT_TRUE(machine.WriteExpandString("Expand", "%HOME%\\sub"));
  ASSERT_TRUE(machine.WriteInteger("Dword", -2));
  ASSERT_TRUE(machine.WriteInt64("Qword", 0x123456789abcdef0));
  ASSERT_TRUE(machine.WriteBinaryData("Binary", bytes));
  ASSERT_TRUE(machine.WriteString("", "default value"));
  std::string output;
  ASSERT_EQ(RunProcess(SYSTEM_TEST_HELPER, {"read", "lm"}, &output), 0);
  // The helper prints the values joined by bars, then the default value on its own line. Dword
  // comes out as signed decimal, Qword and Binary as bare hex digits.
  EXPECT_EQ(output,
            "line 1\nsaid \"hi\" \\ 100% ü|%HOME%\\sub|-2|123456789abcdef0|00ff0a225c\n"
            "default value\n");
  // The machine hive is redirected below the test's root folder, so the key name must turn up in
  // that file.
  EXPECT_EQ(ReadText(root_ / "etc" / "hklm.reg").find("Round Trip") != std::string::npos, true);
}

// Three processes write 25 values each into the same key at once. A writer that saved over the
// file from a stale copy would drop the others' values, and the total would fall short of 75.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 3, kValues = 25;
  std::vector<std::thread> threads;
  // Starts at -1 so that only a real exit code of 0 passes the check below. Each thread writes its
  // own element, so the vector needs no lock, and it is read only after the joins.
  std::vector<int> results(kWriters, -1);
  for (int w = 0; w < kWriters; ++w) {
    // The thread only starts a process and waits for it; the contention is between processes. w is
    // copied because the loop changes it while the threads run.
    threads.emplace_back([w, &results] {
      results[w] = RunProcess(SYSTEM_TEST_HELPER, {"write-many", "W" + std::to_string(w) + "_",
                                                   std::to_string(kValues)});
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kWriters; ++w) ASSERT_EQ(results[w], 0) << w;
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kWriters * kValues));
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(reg.ReadInteger("W" + std::to_string(w) + "_" + std::to_string(i)), i);
}

// A writer that dies after making its temporary file, but before renaming it over the hive, must
// leave the hive byte for byte as it was, and must not block or confuse the next writer.
TEST_F(RegistryTest, WriteInterruptedBeforeTheRenameLeavesTheOldFile) {
  for (const THive hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const bool machine = hive == HKEY_LOCAL_MACHINE;
    SCOPED_TRACE(machine ? "machine" : "user");
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    ASSERT_TRUE(reg.WriteString("Text", "old"));
    const std::string file = GetHiveFileName(hive);
    // Taken after "old" was stored, so the comparison below covers the whole file and not just
    // this one value.
    std::string before = ReadText(file);

    // Exit code 7 marks the deliberate death; a helper that finished its work returns 0, as in the
    // other tests.
    EXPECT_EQ(RunProcess(SYSTEM_TEST_HELPER, {"die-while-writing", machine ? "lm" : "cu"}), 7);

    EXPECT_EQ(ReadText(file), before);
    EXPECT_EQ(reg.ReadString("Text"), "old");
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // Counts files whose names start with a dot, the hive's file name and another dot, such as
    // ".hkcu.reg." plus a suffix. rfind with position 0 can match only at the start, and each
    // match adds 1. The lock file "hkcu.reg.lock" has no leading dot and is not counted.
    const auto temporaries = [&] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.path().filename().string().rfind(
                 "." + std::filesystem::path(file).filename().string() + ".", 0) == 0;
      return n;
    };
    EXPECT_EQ(temporaries(), 1) << "the dead writer's temporary file";
    // The dead writer's lock went with it, and the next writer removes its
    // temporary file.
    EXPECT_TRUE(reg.WriteString("Text", "new"));
    EXPECT_EQ(reg.ReadString("Text"), "new");
    EXPECT_EQ(temporaries(), 0);
    // Nobody but the writer may open the lock: a reader holding it would stop
    // every writer.
    struct stat st;
    // The lock file stays in place after the write has ended, which is why its mode can still be
    // looked at here.
    ASSERT_EQ(stat((file + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(RegistryTest, KeysOpenCreateEnumerateAndDelete) {
  TRegistry reg(HKEY_CURRENT_USER);
  // Without the create flag an absent key is an error, and the failed attempts leave nothing
  // behind, as KeyExists confirms.
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\Quorlyn"));
  EXPECT_FALSE(reg.OpenKey("Software\\Quorlyn", false));
  EXPECT_FALSE(reg.KeyExists("Software\\Quorlyn"));

  // Creates all four levels in one call. The leading and trailing backslashes are dropped from the
  // path reported below.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quorlyn\\RAM Disk\\Columns\\", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quorlyn\\RAM Disk\\Columns");
  // The path differs in case from the one just created, so it must find the existing keys and add
  // only General beside Columns.
  ASSERT_TRUE(reg.OpenKey("software\\QUORLYN\\ram disk\\General", true));
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\quorlyn"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Quorlyn\\RAM Disk"));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Columns", "General"}));

  // Names keep the case they were created with and match in any case.
  ASSERT_TRUE(reg.OpenKey("Software\\Quorlyn\\RAM Disk\\General", false));
  ASSERT_TRUE(reg.WriteInteger("ViewWidth", 680));
  // Matches the existing value in spite of the case: the number is replaced, while the name stays
  // "ViewWidth" and no second value appears.
  ASSERT_TRUE(reg.WriteInteger("VIEWWIDTH", 700));
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"ViewWidth"});
  EXPECT_EQ(reg.ReadInteger("viewwidth"), 700);

  EXPECT_TRUE(reg.DeleteValue("viewWidth"));
  EXPECT_FALSE(reg.DeleteValue("ViewWidth"));
  EXPECT_FALSE(reg.ValueExists("ViewWidth"));

  // Removes the key with everything below it, including General, which this object has open, but
  // leaves the parent in place. A second delete of the same key fails.
  EXPECT_TRUE(reg.DeleteKey("Software\\Quorlyn\\RAM Disk"));
  EXPECT_FALSE(reg.KeyExists("Software\\Quorlyn\\RAM Disk\\General"));
  EXPECT_TRUE(reg.KeyExists("Software\\Quorlyn"));
  EXPECT_FALSE(reg.DeleteKey("Software\\Quorlyn\\RAM Disk"));
  // The open key went with it: writing does not bring it back.
  EXPECT_FALSE(reg.WriteInteger("ViewWidth", 1));
  EXPECT_FALSE(reg.KeyExists("Software\\Quorlyn\\RAM Disk"));
}

TEST_F(RegistryTest, RefusesWhatCannotBeStored) {
  TRegistry reg(HKEY_CURRENT_USER);
  // No key has been opened on this object yet, so there is nowhere to write.
  EXPECT_FALSE(reg.WriteString("NoKeyOpen", "x"));
  // Key names may not hold control characters, nor be 256 characters long as in the next line.
  EXPECT_FALSE(reg.OpenKey("Software\\Bad\x01Name", true));
  EXPECT_FALSE(reg.OpenKey("Software\\" + std::string(256, 'k'), true));

  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // A default-constructed TRegValue has no type that could be stored.
  EXPECT_FALSE(reg.WriteValue("NoType", TRegValue()));
  // 0x100000000 is one more than the largest DWORD, 0xFFFFFFFF; it is refused, not cut down to 0.
  EXPECT_FALSE(reg.WriteValue("TooWide", Number(REG_DWORD, 0x100000000)));

  // Opening the same key again read-only takes away the write access the object had from the
  // OpenKey above.
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_FALSE(reg.WriteString("ReadOnly", "x"));
  EXPECT_FALSE(reg.DeleteValue("ReadOnly"));
  EXPECT_FALSE(reg.ValueExists("ReadOnly"));
}

TEST_F(RegistryTest, HiveFileIsReadableTextAndHandWrittenFilesLoad) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software\\Quorlyn\\RAM Disk", true));
  ASSERT_TRUE(reg.WriteInteger("Width", 680));
  ASSERT_TRUE(reg.WriteString("Language", "de"));
  std::string text = HiveText();
  // Checks the exact text of the section: 680 is 2*256 + 10*16 + 8, hence 2a8, padded to eight hex
  // digits. Values follow in the order they were written.
  EXPECT_NE(text.find("[Software\\Quorlyn\\RAM Disk]\n\"Width\"=dword:000002a8\n"
                      "\"Language\"=\"de\"\n"),
            std::string::npos)
      << text;

  // Uses forms the writer was not seen to produce: CRLF line ends, a comment, blank lines, spaces
  // after a value, a short qword and upper-case hex digits. In the file the expand string reads
  // %HOME%\\\x41; the doubled backslash gives one backslash and \x41 gives A, so the value is
  // %HOME%\A.
  WriteText(GetHiveFileName(HKEY_CURRENT_USER),
            "QUORLYN-REGISTRY 1\r\n; edited by hand\r\n\r\n[Software\\Hand]\r\n"
            "\"Big\"=qword:1\r\n@=expand:\"%HOME%\\\\\\x41\"  \r\n\"Blob\"=hex:0a,FF\r\n");
  // The same object now has to see the replaced file, not the content it wrote itself.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Hand"));
  EXPECT_EQ(reg.ReadInt64("Big"), 1);
  EXPECT_EQ(reg.ReadString(""), "%HOME%\\A");
  EXPECT_EQ(reg.ReadBinaryData("Blob"), (std::vector<uint8_t>{0x0a, 0xff}));
  // The file lists only Software\Hand, yet its parent counts as existing too.
  EXPECT_TRUE(reg.KeyExists("Software"));
}

// Each text breaks one rule: no header line, a value before any key, an unbalanced quote in a
// name, nine digits in a dword, one-digit hex bytes, an unknown escape, an unclosed section and an
// unknown type prefix.
TEST_F(RegistryTest, DamagedHiveIsNeitherReadNorOverwritten) {
  const std::vector<std::string> damaged = {
      "not a hive\n",
      "QUORLYN-REGISTRY 1\n\"Orphan\"=dword:1\n",
      "QUORLYN-REGISTRY 1\n[K]\n\"Open=\"x\"\n",
      "QUORLYN-REGISTRY 1\n[K]\n\"A\"=dword:123456789\n",
      "QUORLYN-REGISTRY 1\n[K]\n\"A\"=hex:1,2\n",
      "QUORLYN-REGISTRY 1\n[K]\n\"A\"=\"bad \\q escape\"\n",
      "QUORLYN-REGISTRY 1\n[K\n",
      "QUORLYN-REGISTRY 1\n[K]\n\"A\"=sz:\"x\"\n",
  };
  std::string file = GetHiveFileName(HKEY_CURRENT_USER);
  for (const std::string& text : damaged) {
    WriteText(file, text);
    TRegistry reg(HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.OpenKeyReadOnly("K")) << text;
    // Even with the create flag the open must fail, because starting from an empty hive would wipe
    // out data that someone might still repair by hand.
    EXPECT_FALSE(reg.OpenKey("K", true)) << text;
    EXPECT_EQ(ReadText(file), text);
  }
}

TEST_F(RegistryTest, MachineHiveIsSeparateFromTheUsersOne) {
  TRegistry user(HKEY_CURRENT_USER), machine(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(user.OpenKey("Software\\Shared", true));
  ASSERT_TRUE(user.WriteInteger("Owner", 1));
  EXPECT_FALSE(machine.KeyExists("Software\\Shared"));
  EXPECT_EQ(GetHiveFileName(HKEY_LOCAL_MACHINE), (root_ / "etc" / "hklm.reg").string());
  EXPECT_EQ(GetHiveFileName(HKEY_CURRENT_USER), (config_ / "quorlyn" / "hkcu.reg").string());
}

TEST_F(RegistryTest, UnwritableHiveCannotBeOpenedForWriting) {
  // Root passes the permission checks that chmod sets up, so the test could not fail the way it
  // needs to.
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  TRegistry machine(HKEY_LOCAL_MACHINE);
  // Creates the hive file first; the chmod calls and the read-only open at the end need it to
  // exist.
  ASSERT_TRUE(machine.OpenKey("SYSTEM\\Stats", true));
  // The folder has to be closed as well as the file: a writer puts its lock and temporary file
  // there, and a rename depends on the folder's permissions, not on those of the file it replaces.
  ASSERT_EQ(chmod((root_ / "etc").c_str(), 0555), 0);
  ASSERT_EQ(chmod((root_ / "etc" / "hklm.reg").c_str(), 0444), 0);
  // The refusal comes at the open, before any write is tried, while reading still works.
  EXPECT_FALSE(machine.OpenKey("SYSTEM\\Stats", false));
  EXPECT_TRUE(machine.OpenKeyReadOnly("SYSTEM\\Stats"));
}

// The Run key lives in the XDG autostart folder.
class RunKeyTest : public UserEnvTest {
 protected:
  static constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // A value name maps to a file of that name: QuorlynRamDisk becomes
  // autostart/QuorlynRamDisk.desktop.
  std::filesystem::path Entry(const std::string& name) {
    return config_ / "autostart" / (name + ".desktop");
  }
};

TEST_F(RunKeyTest, ValuesAreAutostartEntries) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kRun));  // exists without any entry
  EXPECT_TRUE(reg.GetValueNames().empty());

  ASSERT_TRUE(reg.OpenKey(kRun, false));
  const std::string command = "\"/opt/Quorlyn RAM/voldesk\" /hide";
  ASSERT_TRUE(reg.WriteString("QuorlynRamDisk", command));
  std::string entry = ReadText(Entry("QuorlynRamDisk"));
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/Quorlyn RAM/voldesk\" /hide\n"), std::string::npos) << entry;
  // Value names match in any case here too, although the file name on disk keeps its own.
  EXPECT_EQ(reg.ReadString("quorlynramdisk"), command);
  EXPECT_EQ(reg.GetDataType("QuorlynRamDisk"), REG_SZ);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"QuorlynRamDisk"});
  // Values of the Run key go to the autostart folder alone, so no user hive file has come into
  // being.
  EXPECT_FALSE(std::filesystem::exists(GetHiveFileName(HKEY_CURRENT_USER)));

  // An entry holds a command line, so only text can be stored.
  EXPECT_FALSE(reg.WriteInteger("NotText", 1));
  // The value name becomes a file name, and this one would lead out of the autostart folder.
  EXPECT_FALSE(reg.WriteString("../escape", "x"));
  EXPECT_TRUE(reg.DeleteValue("QUORLYNRAMDISK"));
  EXPECT_FALSE(std::filesystem::exists(Entry("QuorlynRamDisk")));
  EXPECT_FALSE(reg.DeleteValue("QuorlynRamDisk"));
}

TEST_F(RunKeyTest, EntriesOfOtherProgramsAndDisabledOnes) {
  // The Exec line is turned into a Windows-style command: the program path gets quotes, the field
  // code %U is dropped, and %% becomes a single percent sign.
  WriteText(Entry("editor"),
            "[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\n"
            "Exec=/usr/bin/edit --new-window %U \"two words\" 100%%\n");
  // This entry and the next are switched off, each by a different key, so neither counts as a
  // value.
  WriteText(Entry("off"), "[Desktop Entry]\nExec=/usr/bin/off\nHidden=true\n");
  WriteText(Entry("gnome-off"),
            "[Desktop Entry]\nExec=/usr/bin/x\nX-GNOME-Autostart-enabled=false\n");
  // Its Exec line stands outside any group, so the file yields no value.
  WriteText(Entry("broken"), "no group here\nExec=/usr/bin/y\n");
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kRun));
  // The value is named after the file, "editor", not after the Name line, "Editor".
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"editor"});
  EXPECT_EQ(reg.ReadString("editor"), "\"/usr/bin/edit\" --new-window \"two words\" 100%");
  EXPECT_FALSE(reg.ValueExists("off"));
  EXPECT_FALSE(reg.ValueExists("broken"));
}

TEST_F(RunKeyTest, ParentKeysOfBackedKeysExist) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion"));
  std::vector<std::string> names = reg.GetKeyNames();
  // Nothing was written to the hive, so both names come from the keys that the desktop backs.
  EXPECT_EQ(names, (std::vector<std::string>{"Run", "Themes"}));
  TRegistry machine(HKEY_LOCAL_MACHINE);
  // The autostart folder belongs to the user hive; the machine hive has no Run key of its own
  // accord.
  EXPECT_FALSE(machine.OpenKeyReadOnly(kRun));
}

// "AppsUseLightTheme" follows the desktop while the hive has no value.
class LightThemeTest : public UserEnvTest {
 protected:
  // Hides the namespace-wide kKey inside this fixture and its tests.
  static constexpr char kKey[] =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // Opens a new object for each read, so a change to the desktop settings between two calls is
  // picked up. A key that cannot be opened and a missing value both give nullopt.
  std::optional<int32_t> Read() {
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(kKey)) return std::nullopt;
    return reg.ReadInteger("AppsUseLightTheme");
  }
  // Installs a fake gsettings that answers only the exact list-recursively query and fails for
  // other arguments. The values are put in single quotes, as the real tool prints strings.
  void GnomeSays(const std::string& colorScheme, const std::string& theme) {
    FakeProgram("gsettings",
                "[ \"$1 $2\" = \"list-recursively org.gnome.desktop.interface\" ] || exit 1\n"
                "echo \"org.gnome.desktop.interface color-scheme '" +
                    colorScheme +
                    "'\"\n"
                    "echo \"org.gnome.desktop.interface gtk-theme '" +
                    theme + "'\"");
  }
};

TEST_F(LightThemeTest, DesktopPreferenceFillsTheMissingValue) {
  EXPECT_EQ(Read(), std::nullopt);  // the desktop says nothing

  GnomeSays("prefer-dark", "Adwaita");
  EXPECT_EQ(Read(), 0);
  GnomeSays("default", "Adwaita");
  EXPECT_EQ(Read(), 1);
  // The colour scheme has no preference, but the theme name ends in "-dark", which is enough to
  // give 0.
  GnomeSays("default", "Adwaita-dark");
  EXPECT_EQ(Read(), 0);

  // With gsettings failing, the answer has to come from GTK's settings.ini instead.
  FakeProgram("gsettings", "exit 1");
  WriteText(config_ / "gtk-3.0" / "settings.ini",
            "[Settings]\ngtk-application-prefer-dark-theme = true\n");
  EXPECT_EQ(Read(), 0);
  WriteText(config_ / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n");
  EXPECT_EQ(Read(), 1);

  // The environment variable outranks settings.ini, which still names a light theme at this point.
  Set("GTK_THEME", "Adwaita:dark");
  EXPECT_EQ(Read(), 0);

  // A stored value wins over the desktop.
  TRegistry reg(HKEY_CURRENT_USER);
  // Opens without the create flag although nothing was stored under the key: it exists because the
  // desktop backs it.
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  ASSERT_TRUE(reg.WriteInteger("AppsUseLightTheme", 1));
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"AppsUseLightTheme"});
  // With the stored value gone the desktop answers again, and GTK_THEME is still set to dark,
  // hence 0.
  ASSERT_TRUE(reg.DeleteValue("AppsUseLightTheme"));
  EXPECT_EQ(Read(), 0);
}

}  // namespace
}  // namespace sys
