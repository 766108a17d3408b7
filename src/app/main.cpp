#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "app/startup.h"

int main(int argc, char** argv) {
  // Standard streams that are not open go to /dev/null, so no later open
  // takes their numbers.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) std::abort();
  }
  // A write to a child that has gone fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return tovrin::choose_process_mode(argc, argv);
}
