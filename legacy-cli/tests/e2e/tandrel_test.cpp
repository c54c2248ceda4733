// Tandrel end to end: with the real voladm beside it against a fresh engine
// root, alone in a folder, and beside a stand-in voladm that records the
// words it was given.
#include <sys/stat.h>

#include <fstream>

#include "tests/support/voladm_process.h"

namespace {

using voladmtest::Exec;
using voladmtest::Outcome;
using voladmtest::ReadFile;
using voladmtest::VoladmTest;
using voladmtest::WriteFile;

const std::string kNotice =
    "This CLI is deprecated. Use voladm.exe -- same grammar as Linux/macOS.\n";

class Tandrel : public VoladmTest {
 protected:
  Outcome Run(const std::vector<std::string>& args, const std::string& program = TANDREL_PATH) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, dir(), Path(".capture"));
  }

  // A copy of Tandrel in a folder of its own.
  std::string CopyTandrel(const std::string& folder) {
    EXPECT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);
    const std::string copy = Path(folder + "/Tandrel");
    WriteFile(copy, ReadFile(TANDREL_PATH));
    EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
    return copy;
  }
};

TEST_F(Tandrel, AddsAndRemovesADiskThroughVoladm) {
  const Outcome added = Run({"/add:R", "/size:1G", "/fs:ntfs"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Created [R]: R: mounted at R:\\\n");
  EXPECT_EQ(added.err, kNotice);
  const Outcome status = Voladm({"status", "R"});
  EXPECT_NE(status.out.find("  Virtual size:    1.0 GB (1073741824 bytes)\n"), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("  File system:     ntfs\n"), std::string::npos) << status.out;

  Outcome failed = Run({"/add:r", "/size:1G", "/fs:ntfs"});
  EXPECT_EQ(failed.status, 1) << "voladm's exit status";
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, kNotice + "voladm: create failed: already exists\n");

  const Outcome removed = Run({"-DEL:R", "/force"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed [R]\n");
  EXPECT_EQ(Voladm({"list"}).out, "No disks.\n");
}

TEST_F(Tandrel, OldLabelSwitchNamesTheVolumeLabel) {
  const Outcome added = Run({"/add:S", "/size:64M", "/fs:ntfs", "/label:DATA", "/dynamic"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Created [S]: S: mounted at S:\\\n") << "the disk stays on S, not D";
  const Outcome list = Voladm({"list"});
  EXPECT_EQ(list.out.substr(list.out.find('\n') + 1, 13), "DATA         ") << list.out;
}

TEST_F(Tandrel, WithoutArgumentsVoladmShowsItsUsage) {
  const Outcome o = Run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, kNotice + usage());
}

TEST_F(Tandrel, RefusedSwitchesStartNothing) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"/add:R", "/del:S"}, "Error: argument no longer supported: /del:S\n"},
      {{"/size:1G"}, "Error: no /add or /del command given\n"},
      {{"add"}, "Error: argument no longer supported: add\n"},
      {{"/add:R", "/letter:S"}, "Error: argument no longer supported: /letter:S\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(Voladm({"list"}).out, "No disks.\n");
}

TEST_F(Tandrel, MissingVoladm) {
  const std::string alone = CopyTandrel("alone");
  const Outcome o = Run({"/add:R", "/size:1G", "/fs:ntfs"}, alone);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, kNotice + "Error: " + Path("alone/voladm") + " not found\n");
}

TEST_F(Tandrel, PassesEachWordAsItsOwnParameter) {
  // A stand-in voladm that writes each parameter on a line of its own and
  // ends with a status of its own.
  const std::string tandrel = CopyTandrel("standin");
  const std::string record = Path("standin/words");
  WriteFile(
      Path("standin/voladm"),
      "#!/bin/sh\nfor w in \"$@\"; do printf '[%s]\\n' \"$w\"; done > '" + record + "'\nexit 7\n");
  ASSERT_EQ(::chmod(Path("standin/voladm").c_str(), 0755), 0);

  const struct {
    std::vector<std::string> args;
    std::string words;
  } cases[] = {
      {{"/add:R", "/size:1G", "/fs:ntfs"},
       "[create]\n[--letter]\n[R]\n[--size]\n[1G]\n[--fs]\n[ntfs]\n"},
      {{"-DEL:R", "/force"}, "[destroy]\n[R]\n[--force]\n"},
      {{"/add:R", "/size", "/hdd:yes"}, "[create]\n[--letter]\n[R]\n[--size]\n[]\n[--hdd]\n"},
      {{"/add:R", "/label:My Disk; rm -rf ~"},
       "[create]\n[--letter]\n[R]\n[--volume-label]\n[My Disk; rm -rf ~]\n"},
      {{"/fs:ntfs", "/add:R"}, "[--fs]\n[ntfs]\n[create]\n[--letter]\n[R]\n"},
  };
  for (const auto& c : cases) {
    ::unlink(record.c_str());
    const Outcome o = Run(c.args, tandrel);
    EXPECT_EQ(o.status, 7) << "the stand-in's exit status";
    EXPECT_EQ(o.err, kNotice);
    EXPECT_EQ(ReadFile(record), c.words);
  }
  ::unlink(record.c_str());
  EXPECT_EQ(Run({"/add:R", "/del:S"}, tandrel).status, 1);
  EXPECT_NE(::access(record.c_str(), F_OK), 0) << "a refusal starts nothing";
}

}  // namespace
