// IPv4 stream sockets, the one network interface the library uses.
//
// Every call maps onto one call of the platform's socket layer; nothing here
// buffers or retries. Blocking mode is the default for every socket.
#pragma once

#include <cstdint>
#include <string>

namespace port {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Starts and releases the platform's socket layer (a no-op where none is
// needed). Returns true when the layer is usable.
bool net_startup(int major, int minor);
void net_cleanup();

// Host-name lookup: the first IPv4 address of the system's answer.
bool resolve_ipv4(const std::string& host, std::uint8_t addr[4]);

Socket tcp_socket();
bool set_nodelay(Socket s, bool on);
// Acknowledges the peer's segments at once instead of delaying the
// acknowledgement, where the platform allows: a peer that coalesces its small
// writes otherwise waits for it. Only pure acknowledgements change on the
// wire. Some platforms forget it after a while: call rearm_quick_ack after
// every read (a no-op where the setting stays). False where unsupported.
bool enable_quick_ack(Socket s);
void rearm_quick_ack(Socket s);
// Bounds every later send on s: a send that cannot complete within
// timeout_ms (at least 1) returns what it moved, or -1 when nothing.
bool set_send_timeout(Socket s, std::int32_t timeout_ms);
// Connects within timeout_ms (0 or less: only an immediate success counts) and
// leaves the socket in blocking mode on every path. Returns 0 or -1.
int connect_with_timeout(Socket s, const std::uint8_t addr[4], std::uint16_t port,
                         std::int32_t timeout_ms);
// One send or recv call: bytes moved, 0 for an orderly close (recv), -1 on error.
int send_some(Socket s, const void* data, int len);
// Sends all of data unless timeout_ms (at least 1) runs out or the connection
// fails first: the bytes moved, len when all of them went. A shutdown_both
// from another thread ends the wait at once.
int send_within(Socket s, const void* data, int len, std::int32_t timeout_ms);
// Sends what the system takes at once, without waiting: bytes moved (0 when
// it would have to wait, or where the platform cannot send without waiting
// on a blocking socket), -1 on error.
int send_at_once(Socket s, const void* data, int len);
int recv_some(Socket s, void* buf, int len);
// Sends everything or fails; for peers (simulator, tests), not the transport.
bool send_all(Socket s, const void* data, std::size_t len);
// Ends the connection both ways; a recv or send blocked in another thread
// returns at once and every later one fails. The handle normally stays valid
// until close_socket; false when it had to be closed here to make a waiting
// call return (the caller must then not close it again).
bool shutdown_both(Socket s);
void close_socket(Socket s);

// Bytes received and waiting to be read on s; -1 on error.
int pending_bytes(Socket s);

// Waits until s is readable (data, a pending connection, or a close).
// Returns 1 readable, 0 time-out, -1 error. timeout_ms < 0 waits forever.
int wait_readable(Socket s, std::int32_t timeout_ms);

// Server side, used by the simulator and the tests. Binds addr:port (port 0
// picks a free one, reported through bound_port) with a listen queue of
// backlog connections, by default the longest the system allows: a burst of
// connects is then queued, not dropped and retried a second later.
constexpr int kLongestBacklog = -1;
Socket tcp_listen(const std::uint8_t addr[4], std::uint16_t port, std::uint16_t* bound_port,
                  int backlog = kLongestBacklog);
Socket tcp_accept(Socket listener);
// A connected pair of stream sockets (loopback TCP where the platform lacks
// socketpair), for tests that play the controller's side of a channel.
bool stream_pair(Socket pair[2]);

}  // namespace port
