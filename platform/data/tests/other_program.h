// Another program that holds a file of the store's: a child process that takes hold of it and
// keeps what it took until it is let go, then ends without giving anything back, as a kill
// leaves it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace platform::testing {

class OtherProgram {
 public:
  // Starts the child, which runs `hold` (true when it holds what it was to), and waits until it
  // has.
  explicit OtherProgram(const std::function<bool()>& hold) {
    int ready[2], done[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(done) != 0) {
      closeBoth(ready);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      char byte = hold() ? 1 : 0;
      if (::write(ready[1], &byte, 1) != 1) _exit(3);
      while (::read(done[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char byte = 0;
    holds_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
  }
  ~OtherProgram() { letGo(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Whether the child holds what it was to hold.
  bool holds() const { return holds_; }
  pid_t pid() const { return pid_; }

  // Lets the child end and answers its status as waitpid gives it (-1 when there is none, or it
  // was let go before).
  int letGo() {
    if (done_ >= 0) ::close(done_);
    done_ = -1;
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  static void closeBoth(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
  }

  pid_t pid_ = -1;
  int done_ = -1;
  bool holds_ = false;
};

}  // namespace platform::testing
