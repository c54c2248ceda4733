// A user namespace as an ordinary user makes one with the ids the machine
// set aside for it (/etc/subuid): owned by that user, with a range of ids
// mapped onto ids outside. The test, as root, writes the maps as newuidmap
// would. Needs root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace zeplotest {

// A child of this process, the leader of a process group of its own, that
// takes on `owner`'s ids, makes a user namespace whose ids 0 to `count` - 1
// are `first` and on outside, and then runs `inside` there (the child ends
// with what it returns). Its process group is killed when this goes.
class UserNamespaceChild {
 public:
  UserNamespaceChild(uid_t owner, uid_t first, uid_t count, const std::function<int()>& inside) {
    int made[2], mapped[2];
    if (::pipe2(made, O_CLOEXEC) != 0) return;
    if (::pipe2(mapped, O_CLOEXEC) != 0) {
      ::close(made[0]);
      ::close(made[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(made[0]);
      ::close(mapped[1]);
      ::setpgid(0, 0);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(owner, owner, owner) != 0 ||
          ::setresuid(owner, owner, owner) != 0 || ::unshare(CLONE_NEWUSER) != 0) {
        ::_exit(120);
      }
      char byte = 0;
      if (::write(made[1], "u", 1) != 1 || ::read(mapped[0], &byte, 1) != 1) ::_exit(121);
      ::_exit(inside());
    }
    ::close(made[1]);
    ::close(mapped[0]);
    char byte = 0;
    pollfd p{made[0], POLLIN, 0};
    const std::string map = "0 " + std::to_string(first) + " " + std::to_string(count) + "\n";
    made_ = pid_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(made[0], &byte, 1) == 1 &&
            WriteMap("uid_map", map) && WriteMap("gid_map", map) && ::write(mapped[1], "m", 1) == 1;
    ::close(made[0]);
    ::close(mapped[1]);
  }

  ~UserNamespaceChild() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  UserNamespaceChild(const UserNamespaceChild&) = delete;
  UserNamespaceChild& operator=(const UserNamespaceChild&) = delete;

  bool made() const { return made_; }
  pid_t pid() const { return pid_; }

 private:
  bool WriteMap(const char* name, const std::string& map) const {
    std::ofstream out("/proc/" + std::to_string(pid_) + "/" + name);
    out << map;
    out.flush();
    return out.good();
  }

  pid_t pid_ = -1;
  bool made_ = false;
};

}  // namespace zeplotest
