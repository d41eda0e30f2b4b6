// The transport factory: turns a connection descriptor into a connected,
// probed session object.
//
// Each transport is a class beside the others and one row of the factory's
// table: how the descriptor names it, how it is made and connected, and the
// text of its failed connect.
#pragma once

namespace Zocc {

class CCommuImpl;
class ConnectCancel;
class SessionCallbacks;

// What the host is told of every failed open but a failed login.
inline constexpr char kCannotConnect[] = "can't connect TCP/IP";

// Constructs and connects the transport the descriptor names (null: the
// transport-less controller), probes the controller, and returns the object
// for the caller to own. While it connects, the transport is attached to
// cancel (when given). Every failure is an rcc_exception whose message says
// what went wrong and whose host_text is what the host is told; nothing is
// left connected behind it.
CCommuImpl* create_commu(const char* commu_port, SessionCallbacks* owner,
                         ConnectCancel* cancel = nullptr);

}  // namespace Zocc
