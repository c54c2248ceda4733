// Throughput of the HTML tokenizer on real pages, and how it scales with the
// input: argument 1 tokenizes the corpus once, argument 2 the corpus twice
// over, which should take about twice as long.
//
// The corpus is the HTML documentation Debian packages install under
// /usr/share/doc (the first 4 MiB of it, files in path order); without any, the
// html5lib test inputs stand in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "marro/dom/html_parser.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kCorpusBytes = 4u << 20;

std::vector<fs::path> FilesUnder(const fs::path& Root, const std::vector<std::string>& Extensions) {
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

void AppendFiles(const std::vector<fs::path>& Files, std::string& Corpus) {
  for (const fs::path& File : Files) {
    if (Corpus.size() >= kCorpusBytes) break;
    std::ifstream In(File, std::ios::binary);
    Corpus.append(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
}

const std::string& Corpus() {
  static const std::string Text = [] {
    std::string Result;
    AppendFiles(FilesUnder("/usr/share/doc", {".html", ".htm"}), Result);
    if (Result.size() < kCorpusBytes / 4) {
      const fs::path Html5lib = fs::path(VOL_TESTDATA_DIR) / "html5lib";
      AppendFiles(FilesUnder(Html5lib, {".dat", ".test"}), Result);
    }
    // The last file may be a large one; a cut page is still HTML to the
    // tokenizer.
    if (Result.size() > kCorpusBytes) Result.resize(kCorpusBytes);
    return Result;
  }();
  return Text;
}

void BM_Tokenize(benchmark::State& State) {
  const std::string& Base = Corpus();
  if (Base.empty()) {
    State.SkipWithError("no HTML corpus: neither /usr/share/doc nor the html5lib tests");
    return;
  }
  std::string Input;
  for (int64_t I = 0; I < State.range(0); ++I) Input += Base;

  int64_t Tokens = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::string Copy = Input;
    State.ResumeTiming();
    marro::TMarroTokenizer Tokenizer(std::move(Copy));
    marro::TMarroToken Token;
    int64_t Count = 0;
    do {
      Tokenizer.NextToken(Token);
      ++Count;
    } while (Token.Kind != marro::tkEndOfFile);
    benchmark::DoNotOptimize(Count);
    Tokens = Count;
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Input.size()));
  State.SetComplexityN(static_cast<int64_t>(Input.size()));
  State.counters["input_MiB"] = static_cast<double>(Input.size()) / (1 << 20);
  State.counters["tokens"] = static_cast<double>(Tokens);
}
BENCHMARK(BM_Tokenize)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
