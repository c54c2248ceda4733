// svginfo FILE.svg...: prints what the SVG renderer reads from each file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/svginfo/svg_info.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svginfo FILE.svg...\n");
    return 2;
  }
  // A file that cannot be opened makes the exit status 1, but the files after it are still
  // reported; 2 is kept for wrong usage.
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "svginfo: cannot open %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The name is printed only when several files are given, to tell their reports apart.
    if (argc > 2) std::printf("%s\n", argv[i]);
    std::fputs(tools::SvgInfo(data).c_str(), stdout);
  }
  return status;
}
