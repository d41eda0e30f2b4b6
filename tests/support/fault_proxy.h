// A TCP proxy for tests that stands between the library and a controller on
// loopback and breaks the stream on purpose: it can drop the connection,
// cut the stream (the rest is swallowed, the connection stays open), delay
// it, corrupt one byte, or pass everything on one byte per write.
//
// A fault fires in one direction at a byte position: at_byte bytes into the
// stream, or, with a marker, that many bytes after the end of the marker's
// first occurrence. It applies to every connection made after it was set.
// Connections whose both directions have ended are closed and forgotten.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/net.h"

namespace lumo_test {

struct StreamFault {
    enum class Kind { kNone, kDrop, kCut, kDelay, kCorrupt };
    enum class Direction { kToHost, kToController };

    Kind kind = Kind::kNone;
    Direction direction = Direction::kToHost;
    std::string marker;         // empty: count from the start of the stream
    std::size_t at_byte = 0;    // bytes after the marker (or the start)
    int delay_ms = 0;           // kDelay
    bool single_bytes = false;  // every forwarded byte its own write, both ways
};

class FaultProxy {
  public:
    explicit FaultProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {}
    ~FaultProxy() { stop(); }
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool start() {
        static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
        listener_ = port::tcp_listen(kLoopback, 0, &port_);
        if (listener_ == port::kNoSocket) return false;
        acceptor_ = std::thread([this] { accept_loop(); });
        return true;
    }

    // Closes the listener and every connection, joins every thread.
    void stop() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::unique_ptr<Link>> links;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            links.swap(links_);
        }
        for (auto& link : links) link->close();
        if (listener_ != port::kNoSocket) port::close_socket(listener_);
        listener_ = port::kNoSocket;
    }

    std::uint16_t port() const { return port_; }

    void set_fault(const StreamFault& fault) {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = fault;
    }

    // Drops the open connection chosen by pick (taken modulo their number);
    // false when none is open.
    bool drop_one(std::size_t pick) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (links_.empty()) return false;
        links_[pick % links_.size()]->drop();
        return true;
    }

    // How many connections' faults have fired so far.
    std::size_t faults_fired() const { return fired_; }

  private:
    // One proxied connection: the host's socket, the controller's socket and
    // a pump for each direction.
    struct Link {
        port::Socket host = port::kNoSocket;
        port::Socket controller = port::kNoSocket;
        StreamFault fault;
        std::atomic<bool> fired{false};
        std::atomic<bool> closing{false};
        std::atomic<int> pumps_ended{0};
        std::atomic<std::size_t>* fired_total = nullptr;  // the proxy's count
        std::thread to_host;
        std::thread to_controller;

        void mark_fired() {
            if (!fired.exchange(true)) ++*fired_total;
        }

        void drop() {
            port::shutdown_both(host);
            port::shutdown_both(controller);
        }
        void close() {
            closing = true;
            drop();
            if (to_host.joinable()) to_host.join();
            if (to_controller.joinable()) to_controller.join();
            port::close_socket(host);
            port::close_socket(controller);
        }
    };

    void accept_loop() {
        static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
        while (!stopping_) {
            reap_ended();
            if (port::wait_readable(listener_, 20) != 1) continue;
            port::Socket host = port::tcp_accept(listener_);
            if (host == port::kNoSocket) continue;
            auto link = std::make_unique<Link>();
            link->host = host;
            link->controller = port::tcp_socket();
            if (link->controller == port::kNoSocket ||
                port::connect_with_timeout(link->controller, kLoopback, upstream_port_, 5000) !=
                    0) {
                // No controller to talk to: the host sees its connection end.
                port::close_socket(link->host);
                if (link->controller != port::kNoSocket) port::close_socket(link->controller);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            link->fault = fault_;
            Link* l = link.get();
            l->fired_total = &fired_;
            auto run = [l](port::Socket from, port::Socket to, bool to_host) {
                pump(l, from, to, to_host);
                ++l->pumps_ended;
            };
            l->to_host = std::thread(run, l->controller, l->host, true);
            l->to_controller = std::thread(run, l->host, l->controller, false);
            links_.push_back(std::move(link));
        }
    }

    static void pump(Link* link, port::Socket from, port::Socket to, bool to_host) {
        const StreamFault& f = link->fault;
        const bool mine = f.kind != StreamFault::Kind::kNone &&
                          (f.direction == StreamFault::Direction::kToHost) == to_host;
        std::string seen;  // the stream's last bytes, while the marker is looked for
        std::size_t trigger = mine && f.marker.empty() ? f.at_byte : SIZE_MAX;
        std::size_t passed = 0;  // bytes of the stream so far
        bool cut = false;
        std::string out;
        auto flush = [&] {
            bool ok = out.empty() || port::send_all(to, out.data(), out.size());
            out.clear();
            return ok;
        };
        if (mine && trigger == 0 && f.kind != StreamFault::Kind::kCorrupt && !fire(link, f, &cut)) {
            return;
        }
        char buf[4096];
        for (;;) {
            int n = port::recv_some(from, buf, sizeof buf);
            if (n <= 0 || link->closing) break;
            for (int i = 0; i < n; ++i, ++passed) {
                char c = buf[i];
                if (mine && trigger == SIZE_MAX) {
                    // Only the marker's length of the stream's end matters.
                    if (seen.size() == f.marker.size()) seen.erase(0, 1);
                    seen.push_back(c);
                    if (seen == f.marker) trigger = passed + 1 + f.at_byte;
                }
                if (mine && passed == trigger && !link->fired) {
                    if (!flush()) return link->drop();
                    if (f.kind == StreamFault::Kind::kCorrupt) {
                        c = static_cast<char>(c ^ 0x55);
                        link->mark_fired();
                    } else if (!fire(link, f, &cut)) {
                        return;
                    }
                }
                if (cut) continue;
                out.push_back(c);
                if (f.single_bytes && !flush()) return link->drop();
            }
            if (!flush()) break;
        }
        // The end of one direction ends the other as well.
        link->drop();
    }

    // Closes the connections whose both directions have ended.
    void reap_ended() {
        std::vector<std::unique_ptr<Link>> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = links_.begin(); it != links_.end();) {
                if ((*it)->pumps_ended == 2) {
                    ended.push_back(std::move(*it));
                    it = links_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& link : ended) link->close();
    }

    // Applies a drop, a cut or a delay; false when the pump is to stop.
    static bool fire(Link* link, const StreamFault& f, bool* cut) {
        link->mark_fired();
        switch (f.kind) {
            case StreamFault::Kind::kDrop:
                link->drop();
                return false;
            case StreamFault::Kind::kCut:
                *cut = true;
                return true;
            case StreamFault::Kind::kDelay:
                std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
                return true;
            default:
                return true;
        }
    }

    const std::uint16_t upstream_port_;
    port::Socket listener_ = port::kNoSocket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    StreamFault fault_;
    std::vector<std::unique_ptr<Link>> links_;
    std::atomic<std::size_t> fired_{0};
};

}  // namespace lumo_test
