// The HTML corpus the parser benchmarks read: one page of the size asked
// for, generated here so that every run on every machine parses the same
// text. It is built like a long real-world page: a DOCTYPE, a head with
// metadata, a style sheet and a script, then a body of articles with
// navigation lists, paragraphs of prose with inline markup, links with
// several attributes, character references, non-ASCII text, images, tables,
// forms and comments, indented the way editors and templates indent.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace htmlbench {

// A small deterministic generator (xorshift), so the corpus never changes.
class TCorpusRandom {
 public:
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  size_t Below(size_t bound) { return Next() % bound; }

 private:
  uint32_t state_ = 2463534242u;
};

inline constexpr std::string_view kWords[] = {
    "the",        "volume",     "memory",   "disk",      "mounted", "letter",  "image", "file",
    "system",     "manager",    "settings", "temporary", "folder",  "size",    "free",  "space",
    "boot",       "restore",    "snapshot", "format",    "label",   "drive",   "cache", "browser",
    "faster",     "persistent", "option",   "service",   "user",    "startup", "write", "read",
    "throughput", "latency",    "backup",   "café",      "naïve",   "größe",   "déjà",  "Ελληνικά",
    "日本語",     "русский",    "and",      "of",        "to",      "in",      "with",  "for",
    "on",         "is",         "a",        "that",      "when",    "which",   "every", "from",
};
inline constexpr std::string_view kReferences[] = {"&amp;",  "&nbsp;", "&copy;",   "&#8212;",
                                                   "&quot;", "&lt;",   "&#x2019;", "&hellip;"};

inline void AppendWords(std::string& out, TCorpusRandom& random, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kWords[random.Below(std::size(kWords))];
  }
}

inline void AppendProse(std::string& out, TCorpusRandom& random, size_t sentences) {
  for (size_t s = 0; s < sentences; ++s) {
    AppendWords(out, random, 3 + random.Below(6));
    switch (random.Below(8)) {
      case 0:
        out += " <a href=\"/docs/";
        out += kWords[random.Below(8)];
        out += ".html#section-";
        out += std::to_string(random.Below(100));
        out += "\" class=\"link internal\" title=\"Read more\">";
        AppendWords(out, random, 2);
        out += "</a>";
        break;
      case 1:
        out += " <strong>";
        AppendWords(out, random, 2);
        out += "</strong>";
        break;
      case 2:
        out += " <em>";
        AppendWords(out, random, 1);
        out += "</em>";
        break;
      case 3:
        out += " <code>";
        AppendWords(out, random, 1);
        out += "</code>";
        break;
      case 4:
        out += ' ';
        out += kReferences[random.Below(std::size(kReferences))];
        break;
      case 5:
        out += " <span class=\"note\" data-id=\"";
        out += std::to_string(random.Next() % 100000);
        out += "\">";
        AppendWords(out, random, 3);
        out += "</span>";
        break;
      default:
        break;
    }
    out += ' ';
    AppendWords(out, random, 2 + random.Below(8));
    out += random.Below(4) == 0 ? ",\n        " : ". ";
  }
}

inline void AppendHead(std::string& out) {
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "  <title>Memory volumes &mdash; user guide</title>\n"
      "  <link rel=\"stylesheet\" href=\"/static/site.css?v=3\" type=\"text/css\">\n"
      "  <style>\n"
      "    body { font: 15px/1.5 sans-serif; margin: 0 auto; max-width: 60em; }\n"
      "    nav ul > li { display: inline-block; padding: 0 .5em; }\n"
      "    table.data td, table.data th { border: 1px solid #ccc; padding: 2px 6px; }\n"
      "  </style>\n"
      "  <script>\n"
      "    window.dataLayer = window.dataLayer || [];\n"
      "    function track(name, value) { if (value < 10 && name) dataLayer.push([name, value]); }\n"
      "  </script>\n"
      "</head>\n"
      "<body class=\"docs\">\n";
}

inline void AppendArticle(std::string& out, TCorpusRandom& random, size_t number) {
  const std::string id = std::to_string(number);
  out += "  <!-- article " + id + " -->\n";
  out += "  <div class=\"article\" id=\"article-" + id + "\">\n";
  out += "    <nav class=\"breadcrumbs\"><ul>\n";
  for (int i = 0; i < 4; ++i) {
    out += "      <li><a href=\"/section/" + std::to_string(i) + "\">";
    AppendWords(out, random, 1);
    out += "</a></li>\n";
  }
  out += "    </ul></nav>\n";
  out += "    <h2 id=\"h-" + id + "\">";
  AppendWords(out, random, 4);
  out += "</h2>\n";
  const size_t paragraphs = 2 + random.Below(4);
  for (size_t p = 0; p < paragraphs; ++p) {
    out += "    <p>";
    AppendProse(out, random, 2 + random.Below(5));
    out += "</p>\n";
  }
  switch (random.Below(4)) {
    case 0: {
      out +=
          "    <table class=\"data\">\n      <tr><th>Name</th><th>Size</th><th>State</th></tr>\n";
      const size_t rows = 3 + random.Below(6);
      for (size_t r = 0; r < rows; ++r) {
        out += "      <tr><td>";
        AppendWords(out, random, 1);
        out +=
            "</td><td align=\"right\">" + std::to_string(random.Below(65536)) + "&nbsp;MB</td><td>";
        AppendWords(out, random, 1);
        out += "</td></tr>\n";
      }
      out += "    </table>\n";
      break;
    }
    case 1:
      out += "    <img src=\"/img/screen-" + id +
             ".png\" alt=\"Screenshot\" width=\"640\" height=\"400\" loading=\"lazy\">\n";
      out += "    <ul class=\"steps\">\n";
      for (int i = 0; i < 3; ++i) {
        out += "      <li>";
        AppendProse(out, random, 1);
        out += "</li>\n";
      }
      out += "    </ul>\n";
      break;
    case 2:
      out +=
          "    <form action=\"/search\" method=\"get\"><label for=\"q" + id +
          "\">Search</label> <input type=\"text\" name=\"q\" id=\"q" + id +
          "\" value=\"\" placeholder=\"volume name\"> <button type=\"submit\">Go</button></form>\n";
      break;
    default:
      out +=
          "    <pre><code>voladm create --size 512M --letter R: --label &quot;Temp&quot;\n"
          "voladm list</code></pre>\n";
      break;
  }
  out += "  </div>\n";
}

// The generated page, cut to exactly `bytes` bytes (a cut page is still
// HTML to the parser).
inline std::string MakeCorpus(size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  TCorpusRandom random;
  AppendHead(out);
  for (size_t number = 1; out.size() < bytes; ++number) AppendArticle(out, random, number);
  out.resize(bytes);
  return out;
}

// The corpus of State.range(0) MB (10^6 bytes).
inline std::string CorpusOf(benchmark::State& state) {
  return MakeCorpus(static_cast<size_t>(state.range(0)) * 1000000);
}

// Throughput in MB/s (10^6 bytes per second), which stays flat when the
// parser is linear in the input, and the input size in MB.
inline void ReportInput(benchmark::State& state, const std::string& input) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
  state.SetComplexityN(static_cast<int64_t>(input.size()));
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(input.size()) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
  state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
}

}  // namespace htmlbench
