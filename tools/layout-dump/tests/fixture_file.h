// Reading a fixture of the reference checks whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace layoutdump {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace layoutdump
