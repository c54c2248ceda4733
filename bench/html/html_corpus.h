// The HTML corpus the parser benchmarks read: the HTML documentation Debian
// packages install under /usr/share/doc (the first 4 MiB of it, files in path
// order); without any, the html5lib test inputs stand in.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace htmlbench {

inline constexpr size_t kCorpusBytes = 4u << 20;

inline std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& Root,
                                                     const std::vector<std::string>& Extensions) {
  namespace fs = std::filesystem;
  std::vector<fs::path> Files;
  std::error_code Error;
  fs::recursive_directory_iterator It(Root, fs::directory_options::skip_permission_denied, Error);
  for (; !Error && It != fs::recursive_directory_iterator(); It.increment(Error)) {
    if (!It->is_regular_file(Error)) continue;
    const std::string Extension = It->path().extension().string();
    if (std::find(Extensions.begin(), Extensions.end(), Extension) != Extensions.end())
      Files.push_back(It->path());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

inline void AppendFiles(const std::vector<std::filesystem::path>& Files, std::string& Corpus) {
  for (const std::filesystem::path& File : Files) {
    if (Corpus.size() >= kCorpusBytes) break;
    std::ifstream In(File, std::ios::binary);
    Corpus.append(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
}

inline const std::string& Corpus() {
  static const std::string Text = [] {
    std::string Result;
    AppendFiles(FilesUnder("/usr/share/doc", {".html", ".htm"}), Result);
    if (Result.size() < kCorpusBytes / 4) {
      const std::filesystem::path Html5lib = std::filesystem::path(VOL_TESTDATA_DIR) / "html5lib";
      AppendFiles(FilesUnder(Html5lib, {".dat", ".test"}), Result);
    }
    // The last file may be a large one; a cut page is still HTML to the
    // parser.
    if (Result.size() > kCorpusBytes) Result.resize(kCorpusBytes);
    return Result;
  }();
  return Text;
}

}  // namespace htmlbench
