/*
 * Turns old-style switches into voladm's words and runs the voladm that lies beside this program,
 * passing on its exit status. The entry point translates the arguments first, insists on an add or
 * del among them, prints a deprecation notice and then hands over. Bad arguments and a failed
 * start travel as exceptions to the entry point, which prints them and returns 1.
 */
#include "legacy-cli/legacy_switch_grammar.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "system/folders.h"
#include "system/process.h"

namespace legacy_cli {

// The old "label" switch named the volume label; voladm's "--label" is the
// drive letter, so it becomes "--volume-label".
const TSwitchEntry SwitchTable[9] = {
    {"size", "--size", true},          {"fs", "--fs", true},      {"label", "--volume-label", true},
    {"csize", "--cluster-size", true}, {"numa", "--numa", true},  {"hdd", "--hdd", false},
    {"dynamic", "--dynamic", false},   {"trim", "--trim", false}, {"force", "--force", false},
};

namespace {

[[noreturn]] void NotSupported(const std::string& arg) {
  throw EArgError("argument no longer supported: " + arg);
}

}  // namespace

// Words keep the order of the switches: "/size:1G /add:R" gives "--size 1G create --letter R".
// Words appended before a refused argument stay in the list.
void TranslateSwitches(const std::vector<std::string>& args, std::vector<std::string>& words,
                       bool& commandGiven) {
  commandGiven = false;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) NotSupported(arg);
    // Only the first colon splits, so a value may contain more of them. "/Size:1G" has its colon
    // at 5, giving the name "size" and the value "1G".
    const size_t colon = arg.find(':');
    const std::string name =
        base::ToAsciiLower(colon == std::string::npos ? arg.substr(1) : arg.substr(1, colon - 1));
    const std::string value = colon == std::string::npos ? std::string() : arg.substr(colon + 1);

    if (name == "add" || name == "del") {
      // One command per run: a second add or del is refused, even if it repeats the first.
      if (commandGiven) NotSupported(arg);
      if (name == "del") {
        words.push_back("destroy");
        words.push_back(value);
      } else {
        words.push_back("create");
        words.push_back("--letter");
        words.push_back(value);
      }
      commandGiven = true;
      continue;
    }
    const TSwitchEntry* entry = nullptr;
    for (const TSwitchEntry& e : SwitchTable) {
      if (name == e.Old) {
        entry = &e;
        break;
      }
    }
    if (entry == nullptr) NotSupported(arg);
    words.push_back(entry->New);
    // A switch without a colon passes an empty word here, which keeps the next option from being
    // taken as its value.
    if (entry->TakesValue) words.push_back(value);
  }
}

std::string VoladmPath() {
  const std::string program = sys::GetExecutablePath();
  const size_t slash = program.rfind('/');
  // Without a slash in the path, the current directory is used.
  const std::string folder = slash == std::string::npos ? "." : program.substr(0, slash);
  return folder + "/voladm";
}

int RunVoladm(const std::vector<std::string>& words) {
  const std::string path = VoladmPath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "Error: %s not found\n", path.c_str());
    return 1;
  }
  // Buffered output must leave before the child writes, or the two would appear out of order.
  std::fflush(stdout);
  const int status = sys::RunProcess(path, words);
  if (status < 0) {
    // Saved at once, since building the message could change errno.
    const int error = errno;
    throw sys::EOSError(error, "cannot start " + path + ": " + std::strerror(error));
  }
  return status;
}

int TandrelMain(int argc, char** argv) {
  std::vector<std::string> words;
  try {
    // With no arguments at all, voladm is run without words.
    if (argc > 1) {
      bool commandGiven = false;
      TranslateSwitches(std::vector<std::string>(argv + 1, argv + argc), words, commandGiven);
      if (!commandGiven) throw EArgError("no /add or /del command given");
    }
    std::fputs("This CLI is deprecated. Use voladm.exe -- same grammar as Linux/macOS.\n", stderr);
    return RunVoladm(words);
  } catch (const sys::Exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.Message.c_str());
    return 1;
  }
}

}  // namespace legacy_cli
