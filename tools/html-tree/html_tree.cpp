// html-tree FILE: parses an HTML file (or standard input for "-") and prints
// the node tree in the html5lib tree-construction test format.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "marro/dom/html_parser.h"
#include "tools/html-tree/html5lib_format.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: html-tree FILE   (\"-\" reads standard input)\n");
    return 2;
  }
  std::string Text;
  if (std::strcmp(argv[1], "-") == 0) {
    Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream In(argv[1], std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "html-tree: cannot open %s\n", argv[1]);
      return 1;
    }
    Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  const std::unique_ptr<marro::TMarroHtmlNode> Root = marro::ParseHtml(std::move(Text));
  const std::string Tree = htmltree::FormatHtml5libTree(*Root);
  std::fwrite(Tree.data(), 1, Tree.size(), stdout);
  return 0;
}
