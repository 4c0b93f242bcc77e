// A program that starts one download and ends on its parent's word, as brivel ends while a
// download is in flight: `platform_net_download_child URL DATA_DIR exit|kill`. It points the
// data directory at DATA_DIR, starts a download of URL, and once a line arrives on standard
// input either returns from main (the program's stop) or kills itself (a crash leaves the
// same: nothing of the program runs after it).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/foundation/paths.h"
#include "platform/net/url_session.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL DATA_DIR exit|kill\n", argv[0]);
    return 2;
  }
  platform::FileLocations::setDataDirectory(argv[2]);
  auto task = platform::URLSession::shared()->downloadTask(platform::URLRequest(argv[1]), [](auto, auto, auto) {});
  task->resume();
  std::string line;
  std::getline(std::cin, line);
  if (std::string(argv[3]) == "kill") ::kill(::getpid(), SIGKILL);
  return 0;
}
