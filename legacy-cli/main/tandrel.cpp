// Tandrel: the older switch grammar, handed over to voladm.
#include "legacy-cli/legacy_switch_grammar.h"

int main(int argc, char** argv) {
  return legacy_cli::TandrelMain(argc, argv);
}
