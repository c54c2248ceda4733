// The old switch grammar: each translation case, each refusal, and the main
// routine's refusals (which never reach voladm).
#include "legacy-cli/legacy_switch_grammar.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using legacy_cli::EArgError;
using legacy_cli::TranslateSwitches;
using Words = std::vector<std::string>;

TEST(SwitchTable, RowsInOrder) {
  const struct {
    const char* old;
    const char* now;
    bool takesValue;
  } rows[] = {
      {"size", "--size", true},          {"fs", "--fs", true},
      {"label", "--volume-label", true}, {"csize", "--cluster-size", true},
      {"numa", "--numa", true},          {"hdd", "--hdd", false},
      {"dynamic", "--dynamic", false},   {"trim", "--trim", false},
      {"force", "--force", false},
  };
  ASSERT_EQ(std::size(legacy_cli::SwitchTable), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_STREQ(legacy_cli::SwitchTable[i].Old, rows[i].old);
    EXPECT_STREQ(legacy_cli::SwitchTable[i].New, rows[i].now);
    EXPECT_EQ(legacy_cli::SwitchTable[i].TakesValue, rows[i].takesValue);
  }
}

TEST(TranslateSwitches, Translations) {
  const struct {
    Words args;
    Words words;
    bool command;
  } cases[] = {
      {{"/add:R", "/size:1G", "/fs:ntfs"},
       {"create", "--letter", "R", "--size", "1G", "--fs", "ntfs"},
       true},
      {{"-DEL:R", "/force"}, {"destroy", "R", "--force"}, true},
      {{"/Del:r"}, {"destroy", "r"}, true},
      {{"/add:R", "/hdd:yes"}, {"create", "--letter", "R", "--hdd"}, true},
      {{"/add:R", "/size"}, {"create", "--letter", "R", "--size", ""}, true},
      {{"/add:R", "/size:"}, {"create", "--letter", "R", "--size", ""}, true},
      // The old label switch names the volume label, not the letter.
      {{"/add:R", "/label:DATA"}, {"create", "--letter", "R", "--volume-label", "DATA"}, true},
      {{"/add:R", "-CSIZE:4k", "/Numa:1", "/DYNAMIC", "/trim"},
       {"create", "--letter", "R", "--cluster-size", "4k", "--numa", "1", "--dynamic", "--trim"},
       true},
      // Only the first ":" separates; the value keeps its case and colons.
      {{"/add:R", "/label:A:B:c"}, {"create", "--letter", "R", "--volume-label", "A:B:c"}, true},
      {{"/add"}, {"create", "--letter", ""}, true},
      {{"/add:"}, {"create", "--letter", ""}, true},
      // A switch before the command word keeps its place.
      {{"/size:1G", "/add:R"}, {"--size", "1G", "create", "--letter", "R"}, true},
      {{"/size:1G"}, {"--size", "1G"}, false},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    Words words;
    bool command = true;
    TranslateSwitches(c.args, words, command);
    EXPECT_EQ(words, c.words) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command, c.command) << ::testing::PrintToString(c.args);
  }
}

TEST(TranslateSwitches, Refusals) {
  const struct {
    Words args;
    const char* message;
  } cases[] = {
      {{"/add:R", "/del:S"}, "argument no longer supported: /del:S"},
      {{"/del:R", "-ADD:S"}, "argument no longer supported: -ADD:S"},
      {{"/add:R", "/add:S"}, "argument no longer supported: /add:S"},
      {{"add"}, "argument no longer supported: add"},
      {{"/add:R", "size:1G"}, "argument no longer supported: size:1G"},
      {{"/"}, "argument no longer supported: /"},
      {{"-"}, "argument no longer supported: -"},
      {{""}, "argument no longer supported: "},
      {{"/add:R", "/bogus:1"}, "argument no longer supported: /bogus:1"},
      {{"/add:R", "/sizes:1G"}, "argument no longer supported: /sizes:1G"},
      {{"/add:R", "/letter:S"}, "argument no longer supported: /letter:S"},
      {{"/add:R", "//size:1G"}, "argument no longer supported: //size:1G"},
      {{"/add:R", "/SİZE:1G"}, "argument no longer supported: /SİZE:1G"},
  };
  for (const auto& c : cases) {
    Words words;
    bool command = false;
    try {
      TranslateSwitches(c.args, words, command);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.args);
    } catch (const EArgError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

int RunMain(Words args, std::string& err) {
  args.insert(args.begin(), "Tandrel");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  const int status = legacy_cli::TandrelMain(static_cast<int>(args.size()), argv.data());
  err = ::testing::internal::GetCapturedStderr();
  return status;
}

TEST(TandrelMain, RefusalsEndWithoutNoticeOrVoladm) {
  std::string err;
  EXPECT_EQ(RunMain({"/add:R", "/del:S"}, err), 1);
  EXPECT_EQ(err, "Error: argument no longer supported: /del:S\n");
  EXPECT_EQ(RunMain({"/size:1G"}, err), 1);
  EXPECT_EQ(err, "Error: no /add or /del command given\n");
  EXPECT_EQ(RunMain({"add"}, err), 1);
  EXPECT_EQ(err, "Error: argument no longer supported: add\n");
}

TEST(TandrelMain, VoladmIsLookedForBesideTheProgram) {
  // The test program has no voladm beside it.
  const std::string path = legacy_cli::VoladmPath();
  EXPECT_EQ(path.substr(path.rfind('/')), "/voladm");
  std::string err;
  EXPECT_EQ(RunMain({"/del:R"}, err), 1);
  EXPECT_EQ(err,
            "This CLI is deprecated. Use voladm.exe -- same grammar as Linux/macOS.\n"
            "Error: " +
                path + " not found\n");
}

}  // namespace
