// A private engine for one test, shared by the test programs that run the
// stand-in engine: its own state, RAM and drives folders in a fresh temporary
// folder, the environment put back afterwards (every volume unmounted first,
// where zeploctl is built for the program), and the engine service of that
// folder ended and the folder removed with the test whatever ends it; plus
// zeploctl and small helpers for engine records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf.h"
#include "tests/support/service_guard.h"
#include "tests/support/test_env.h"

namespace testsupport {

// A field of a packed record read by value: gtest binds its arguments to
// references, which a packed field cannot be bound to.
template <typename T>
T Packed(T value) {
  return value;
}

inline std::u16string U16(const std::string& s) {
  return base::Utf8ToUtf16Lossy(s);
}

#ifdef ZEPLOCTL_PATH
inline int Zeploctl(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {ZEPLOCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}
#endif

// The fixture: "/tmp/<prefix>-XXXXXX" with the engine's root, RAM and drives
// folders below it, and no tool path of the caller's.
class EngineFolderTest : public ::testing::Test {
 protected:
  explicit EngineFolderTest(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    std::string tmpl = std::string("/tmp/") + prefix_ + "-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    guard_ = std::make_unique<ServiceGuard>(Path("root/service.lock"), dir_);
    SetEnv("ZEPLO_ROOT", Path("root"));
    SetEnv("ZEPLO_RAM_DIR", Path("ram"));
    SetEnv("ZEPLO_DRIVES", Path("drives"));
    SetEnv("ZEPLO_TOOL_PATH", std::nullopt);
  }

  void TearDown() override {
#ifdef ZEPLOCTL_PATH
    // Unmounts whatever the test left, FUSE mounts included.
    Zeploctl({"reset"});
#endif
    // The service ends before its folder goes: one still running could
    // make parts of it again.
    guard_.reset();
    if (!dir_.empty()) RemoveTree(dir_);
    while (!env_.empty()) env_.pop_back();  // the last one set is put back first
  }

  // Sets (or, for no value, unsets) an environment variable until the test ends.
  void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    env_.push_back(std::make_unique<TScopedEnv>(name.c_str(), value ? value->c_str() : nullptr));
  }

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string DriveFolder(char letter) const { return dir_ + "/drives/" + std::string(1, letter); }

 private:
  const char* prefix_;
  std::string dir_;
  std::vector<std::unique_ptr<TScopedEnv>> env_;
  std::unique_ptr<ServiceGuard> guard_;
};

}  // namespace testsupport
