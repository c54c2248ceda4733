// The service's side of its users' connections (front_link.h): it starts
// the door on the public socket (again when it ends or stops taking
// connections: each door takes over the listener the service keeps, which
// it never accepts on, so the socket stays the service's own), makes each
// front's link when the door asks for one, and adopts the connections the
// fronts ask for as the server's own, over a socket pair it makes, with
// the caller's credentials as the front read them, checked against the
// person the link was made for: a front speaks for its own person's ids
// alone. It reads only what the door and the fronts send on links that
// take no descriptor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "engine/fd.h"

namespace engine::service {

class Server;

class Fronts {
 public:
  // The public socket at `path`: every user may open it.
  Fronts(Server& server, std::string path);
  ~Fronts();
  Fronts(const Fronts&) = delete;
  Fronts& operator=(const Fronts&) = delete;

  // Starts the door on `listener` (listening at the path already), kept
  // for every door after it; false when neither the door nor the thread
  // that hears it could be started.
  bool Start(Fd listener);
  // The door ends (it hands on what it holds), and so do the fronts.
  void Stop();

 private:
  struct Link {
    Fd socket;
    uid_t person = 0;  // whose front it is (person.h)
  };

  void Run();
  bool StartDoor();
  void HearDoor();
  void DoorEnded();
  // Ends a door that has told nothing for too long (it takes no
  // connections), so that another takes the listener.
  void EndSilentDoor();
  // False when the front's link has ended.
  bool HearFront(Link& link);

  Server& server_;
  std::string path_;
  Fd stop_;
  // Each door's listener: never accepted on here, only handed on.
  Fd listener_;
  Fd doorLink_;
  Fd doorProcess_;  // its pidfd
  pid_t doorPid_ = 0;
  std::chrono::steady_clock::time_point doorHeard_;
  std::vector<pid_t> ended_;  // doors killed, not yet collected
  std::list<Link> links_;     // the thread's own
  std::thread thread_;
};

}  // namespace engine::service
