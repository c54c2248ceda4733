// Linked into every test program: no test starts, uses or leaves the
// machine's engine service. A client that finds neither ZEPLO_ROOT nor
// ZEPLO_SOCKET talks to the machine's service, and as root starts it. So a
// test program starts with a private engine of its own (beside the program,
// in the build tree) that any call made outside a test's own engine reaches
// instead, and a run during which the machine's socket appeared anyway (a
// program run with the variables taken away) fails, naming the test.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

constexpr char kMachineSocket[] = "/run/zeplo/socket";

bool MachineSocketExists() {
  return ::access(kMachineSocket, F_OK) == 0;
}

// "<the program's folder>/test-engine", or "" when the program cannot say
// where it is.
std::string DefaultPrivateRoot() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  const std::string self(exe, static_cast<size_t>(n));
  return self.substr(0, self.find_last_of('/')) + "/test-engine";
}

void GiveAPrivateEngine() {
  const char* root = std::getenv("ZEPLO_ROOT");
  const char* socket = std::getenv("ZEPLO_SOCKET");
  if ((root && *root) || (socket && *socket)) return;
  const std::string fallback = DefaultPrivateRoot();
  if (!fallback.empty()) ::setenv("ZEPLO_ROOT", fallback.c_str(), 1);
}

struct Watch {
  bool thereBefore = MachineSocketExists();
  std::string appearedDuring;
};

Watch& TheWatch() {
  static Watch watch;
  return watch;
}

class NoteEachTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    Watch& w = TheWatch();
    if (w.thereBefore || !w.appearedDuring.empty() || !MachineSocketExists()) return;
    w.appearedDuring = std::string(test.test_suite_name()) + "." + test.name();
  }
};

class FailTheRun : public testing::Environment {
  void TearDown() override {
    Watch& w = TheWatch();
    if (w.thereBefore) return;
    if (w.appearedDuring.empty() && MachineSocketExists()) w.appearedDuring = "the run";
    EXPECT_TRUE(w.appearedDuring.empty())
        << "the machine's engine service (" << kMachineSocket << ") appeared during "
        << w.appearedDuring
        << " (started by this program or by one run beside it): every test uses a private "
           "engine (ZEPLO_ROOT or ZEPLO_SOCKET)";
  }
};

// Before main, before any thread; gtest owns the listener and the
// environment from here on.
const bool kRegistered = [] {
  GiveAPrivateEngine();
  TheWatch();
  testing::UnitTest::GetInstance()->listeners().Append(new NoteEachTest);
  testing::AddGlobalTestEnvironment(new FailTheRun);
  return true;
}();

}  // namespace
