// voladm: the control command line for RAM disks and image files.
#include "cli/command_line.h"

int main(int argc, char** argv) {
  return cli::FinishOutput(cli::RunVoladm(argc, argv));
}
