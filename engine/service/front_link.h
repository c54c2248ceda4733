// The links between the service and the processes that hold its users'
// connections. The service never reads, refuses or closes a socket that an
// ordinary user can write into, nor drops the last reference of anything a
// user sent: the kernel runs a file's release in the thread that drops it,
// and a user's file may take as long to release as its owner likes (a TCP
// socket lingering with unsent data, a file of the user's own FUSE mount
// with dirty pages). So the public socket is held by the door (front_door.h),
// a process of root's that holds nothing else, takes each connection and
// hands it at once to its user's front (front.h), a process in that user's
// rights; each front reaches the service only over a socket pair the
// service made, and hands it parsed requests with descriptors that only
// name a file (O_PATH). Root's own programs reach the service on a socket
// only root may open.
//
// Every link is a SOCK_SEQPACKET pair: one message is one packet of text
// fields, each ended by a zero byte, with at most one descriptor beside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fd.h"
#include "engine/include/zeplo.h"
#include "engine/refusal_tallies.h"

namespace engine::service {

// A front asks the service to take a connection of its user.
constexpr char kLinkConnect[] = "connect";
// A door asks for a front's link of a user; the service answers with it.
constexpr char kLinkFront[] = "front";
// A line for the service's log (refusals, malformed messages).
constexpr char kLinkLog[] = "log";
// The door still takes connections (told every second).
constexpr char kLinkAlive[] = "alive";

// Sends `fields` as one packet, with `fd` beside it when it is not -1.
// False when the peer has gone.
bool SendLink(int socket, const std::vector<std::string>& fields, int fd = -1);
// Receives one packet within `boundMs` (-1: no bound): its fields, and the
// descriptor beside it when `fd` is given (else the socket takes none).
// False on the peer's end, a timeout, or a packet that is not one.
bool ReceiveLink(int socket, std::vector<std::string>& fields, Fd* fd, int boundMs);

// How the door hands a user's connection to a process of that user's (its
// front, or a process refusing it) without ever dropping the last
// reference: the connection goes as one byte with its descriptor, the door
// closes its own copy while that one is in flight, and then sends a word.
// The receiver takes a connection only once the word is behind it, so it
// can never end its copy (close it, or be killed holding it) before the
// door has closed its own. The door holds the receiving end too (it never
// reads from it): the kernel drops a socket's queue with whatever is in
// flight there when its last holder closes it, so a receiver its user kills
// leaves what it had not taken where it was, for the next receiver, and
// never makes the door's close the last. There is one receiver at a time;
// one killed between a connection and its word leaves that word at the
// head, which the next one passes over.
enum class Handed { Sent, Full, Gone };
class HandOverQueue {
 public:
  // A new queue, with room for `room` bytes in flight (two a connection,
  // and what the kernel keeps beside each); invalid when no sockets could
  // be made.
  explicit HandOverQueue(int room);

  bool valid() const { return writer_.valid() && reader_.valid(); }
  // The end a receiver is started with.
  int reader() const { return reader_.get(); }
  // Polled for room while a word is owed.
  int writer() const { return writer_.get(); }
  bool owesWord() const { return owesWord_; }

  // Hands `connection` over (without waiting), closing this copy once it
  // is in flight. The word still owed for the last one (there was no room)
  // goes first. Full: nothing was sent (or only the word); Gone: the queue
  // cannot be written any more.
  Handed Send(Fd& connection);
  // Sends the word owed, if any; false while it cannot go yet.
  bool SendOwedWord();
  // Tells the receiver, behind what it was handed so far, that it may hold
  // a full front's share from now on (front.h); false while that cannot go
  // yet (nothing was sent). Only the door writes into the queue, so its
  // receiver's user cannot grow a front itself.
  bool SendGrow();
  // Bytes in the queue (none: closing it releases nothing of a user's,
  // and nothing else writes into it), and bytes its receivers have taken
  // so far.
  size_t Queued() const;
  uint64_t Taken() const { return sent_ - Queued(); }
  // Bytes sent so far (taken or not).
  uint64_t Sent() const { return sent_; }

 private:
  Fd writer_;  // shut for reading
  Fd reader_;
  bool owesWord_ = false;
  uint64_t sent_ = 0;
};
// Receives the next connection handed over `socket` (an empty `fds` for a
// byte without one), only once its word is behind it; a word at the head
// is passed over. Returns 1 once it read one, 0 once the queue is empty
// and its door has gone, -1 with errno EAGAIN when nothing can be taken
// yet (`wordDue` tells that a connection waits for its word, which follows
// at once), or -1 on another error. With `wait`, blocks for it. Once the
// door has gone, a last connection without its word is taken: its word can
// no longer come, and the door's copy has gone with it. The door's words to
// grow (HandOverQueue::SendGrow) are passed over too, counted in `grows`
// where it is given.
ssize_t ReceiveHandedOver(int socket, std::vector<Fd>& fds, bool wait, bool& wordDue,
                          size_t* grows = nullptr);

// Refuses connection `fd` as too many connections (`code`: the user's own,
// or the service busy with other users' connections) without waiting for its
// client, and shuts it. True when that leaves no descriptor of its user's
// in it (its peer can add nothing more, and what its queue holds is plain
// bytes), so that closing it here releases nothing whose release could
// wait; false when its queue holds a descriptor (or what it holds cannot be
// told): it must be released in a process of its user's. Nothing is taken
// from the queue, nor any descriptor installed here: a peek without room
// for descriptors tells them.
bool RefuseAtOnce(int fd, uint32_t code = ZEPLO_ERROR_CONNECTION_COUNT_LIMIT);

// Sends the refusal of a connection to its client, without waiting: what
// the client does not take now it is not told.
void SendRefusal(int fd, uint32_t code = ZEPLO_ERROR_CONNECTION_COUNT_LIMIT);

// A socket file at `path` with `mode`, listening (the file of a dead
// service's removed first: the service lock is held).
Fd ListenOn(const std::string& path, mode_t mode);

// Takes on the rights of user `uid` (group `gid`, no others) for good, with
// no capability left and not dumpable (its user cannot trace it or take its
// descriptors). False when it could not.
bool BecomeFrontUser(uid_t uid, gid_t gid);

// Closes every descriptor of this process but `keep` (a process forked
// from one that holds other users' connections, before it does anything).
void CloseAllBut(std::vector<int> keep);

}  // namespace engine::service
