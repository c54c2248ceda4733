// The HTML corpus the parser benchmarks read: the HTML documentation Debian
// packages install under /usr/share/doc (the first 4 MiB of it, files in path
// order); without any, the html5lib test inputs stand in. Also what the
// benchmarks on it share: the input of a run and the rates it reports.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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

// The corpus State.range(0) times over; empty, with the benchmark skipped,
// when there is no corpus.
inline std::string RepeatedCorpus(benchmark::State& State) {
  const std::string& Base = Corpus();
  if (Base.empty()) {
    State.SkipWithError("no HTML corpus: neither /usr/share/doc nor the html5lib tests");
    return {};
  }
  std::string Input;
  for (int64_t I = 0; I < State.range(0); ++I) Input += Base;
  return Input;
}

// Bytes per second, the input size as the complexity's N, and the input in MiB.
inline void ReportInput(benchmark::State& State, const std::string& Input) {
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Input.size()));
  State.SetComplexityN(static_cast<int64_t>(Input.size()));
  State.counters["input_MiB"] = static_cast<double>(Input.size()) / (1 << 20);
}

}  // namespace htmlbench
