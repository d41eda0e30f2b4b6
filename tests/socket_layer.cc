// Test programs use the socket layer directly, without the library's module
// to start it; they start it themselves, as a host program would.
#include "port/net.h"

namespace {

struct SocketLayer {
    SocketLayer() { port::net_startup(2, 2); }
    ~SocketLayer() { port::net_cleanup(); }
};
SocketLayer socket_layer;

}  // namespace
