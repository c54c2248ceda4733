// html-tree [--style] FILE: parses an HTML file (or standard input for "-")
// and prints the node tree in the html5lib tree-construction test format, or
// with --style the element tree of the styled document with chosen computed
// values (measured with the fixed metrics of the test host: 1 em per
// character).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "marro/dom/document.h"
#include "marro/dom/html_parser.h"
#include "marro/testing/test_host.h"
#include "tools/html-tree/html5lib_format.h"
#include "tools/html-tree/style_dump.h"

int main(int argc, char** argv) {
  bool Style = false;
  int Arg = 1;
  if (argc == 3 && std::strcmp(argv[1], "--style") == 0) {
    Style = true;
    Arg = 2;
  }
  if (argc != Arg + 1 || std::strcmp(argv[Arg], "--help") == 0) {
    std::fprintf(stderr, "usage: html-tree [--style] FILE   (\"-\" reads standard input)\n");
    return 2;
  }
  std::string Text;
  if (std::strcmp(argv[Arg], "-") == 0) {
    Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream In(argv[Arg], std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "html-tree: cannot open %s\n", argv[Arg]);
      return 1;
    }
    Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  std::string Out;
  if (Style) {
    marro::TMarroTestHost Host;
    const auto Document = marro::TMarroDocument::CreateFromString(std::move(Text), &Host);
    Out = htmltree::FormatStyledTree(*Document);
  } else {
    const std::unique_ptr<marro::TMarroHtmlNode> Root = marro::ParseHtml(std::move(Text));
    Out = htmltree::FormatHtml5libTree(*Root);
  }
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  return 0;
}
