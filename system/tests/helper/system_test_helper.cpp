// A second process for the registry tests: it writes and reads registry
// values and dies in the middle of a hive write.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/registry.h"

using namespace sys;

namespace {

constexpr char kKey[] = "Software\\Quorlyn\\Round Trip";

THive HiveOf(const char* arg) {
  return std::string(arg) == "lm" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// One value of every type, with data that a careless format would mangle.
bool WriteAll(THive hive) {
  TRegistry reg(hive);
  const uint8_t bytes[] = {0x00, 0xff, 0x0a, 0x22, 0x5c};
  return reg.OpenKey(kKey, true) && reg.WriteString("Text", "line 1\nsaid \"hi\" \\ 100% ü") &&
         reg.WriteExpandString("Expand", "%HOME%\\sub") && reg.WriteInteger("Dword", -2) &&
         reg.WriteInt64("Qword", 0x123456789abcdef0) && reg.WriteBinaryData("Binary", bytes) &&
         reg.WriteString("", "default value");
}

void PrintHex(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) std::printf("%02x", b);
  std::printf("\n");
}

// Prints every value in a fixed order, so the caller can compare.
int ReadAll(THive hive) {
  TRegistry reg(hive);
  if (!reg.OpenKeyReadOnly(kKey)) return 1;
  auto text = reg.ReadString("Text");
  auto expand = reg.ReadString("Expand");
  auto dword = reg.ReadInteger("Dword");
  auto qword = reg.ReadInt64("Qword");
  auto binary = reg.ReadBinaryData("Binary");
  auto def = reg.ReadString("");
  if (!text || !expand || !dword || !qword || !binary || !def) return 1;
  if (reg.GetDataType("Expand") != REG_EXPAND_SZ) return 1;
  std::printf("%s|%s|%d|%llx|", text->c_str(), expand->c_str(), *dword,
              static_cast<unsigned long long>(*qword));
  PrintHex(*binary);
  std::printf("%s\n", def->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 64;
  if (args[0] == "write" && args.size() == 2) return WriteAll(HiveOf(argv[2])) ? 0 : 1;
  if (args[0] == "read" && args.size() == 2) return ReadAll(HiveOf(argv[2]));
  if (args[0] == "write-many" && args.size() == 3) {
    // Distinct values from each of several processes at once.
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kKey, true)) return 1;
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i)
      if (!reg.WriteInteger(args[1] + std::to_string(i), i)) return 1;
    return 0;
  }
  if (args[0] == "die-while-writing" && args.size() <= 2) {
    registry_testing::SetBeforeReplaceHook([] { _exit(7); });
    TRegistry reg(args.size() == 2 ? HiveOf(argv[2]) : HKEY_CURRENT_USER);
    if (!reg.OpenKey(kKey, true)) return 1;
    reg.WriteString("Text", "never stored");
    return 1;  // the hook ends the process before this
  }
  return 64;
}
