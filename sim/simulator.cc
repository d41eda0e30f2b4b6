/*
 * Accepts TCP connections on a thread of its own and runs a Terminal on each, next to the waits,
 * pushes and program memory calls that tests use. State's mutex guards the connection map and the
 * finished list, and changed is signalled when either grows. accept_loop() and attach_serial()
 * both lead to add_connection(). A connection with records stays in the map after it ends, while
 * one without moves to the finished list, from which the reaper thread frees it. Connections are
 * joined outside the mutex because an ending one may take it in connection_ended().
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "port/net.h"
#include "sim/connection.h"
#include "sim/controller.h"
#include "sim/program_reader.h"
#include "sim/qorsim.h"
#include "sim/terminal.h"

namespace qorsim {

namespace {

// How often the accept loop looks whether it is to stop, should the wake-up
// connection of stop() not get through.
constexpr int kAcceptPollMs = 250;

// Connects to the listener once, so that a waiting accept loop wakes up.
void knock(const std::uint8_t listen_addr[4], std::uint16_t port) {
    std::uint8_t addr[4] = {listen_addr[0], listen_addr[1], listen_addr[2], listen_addr[3]};
    // The wildcard address is for listening only, so the knock goes to loopback instead; the two
    // middle bytes are 0 already.
    if (addr[0] == 0 && addr[1] == 0 && addr[2] == 0 && addr[3] == 0) {
        addr[0] = 127;
        addr[3] = 1;
    }
    port::Socket s = port::tcp_socket();
    if (s == port::kNoSocket) return;
    port::connect_with_timeout(s, addr, port, kAcceptPollMs);
    port::close_socket(s);
}

}  // namespace

// Terminals hold a reference to controller, so State must outlive every connection thread; the
// destructor ends them before State is freed.
struct Simulator::State {
    explicit State(Options options) : controller(std::move(options)) {}

    Controller controller;
    bool net_started = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::size_t, std::shared_ptr<Connection>> connections;
    // Also the next connection's number. start() does not reset it, so numbers are not reused
    // after a restart.
    std::size_t accepted = 0;
    bool running = false;
    std::uint16_t port = 0;
    std::uint8_t listen_addr[4] = {};

    port::Socket listener = port::kNoSocket;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Ended connections without records, for the reaper to join and free.
    std::vector<std::shared_ptr<Connection>> finished;
    bool reaper_stopping = false;
    std::thread reaper;
};

Simulator::Simulator(Options options) : state_(std::make_unique<State>(std::move(options))) {
    state_->net_started = port::net_startup(2, 0);
    // Started here and not in start(), since connections from attach_serial() need no start() and
    // can end too.
    state_->reaper = std::thread([this] { reap_loop(); });
}

Simulator::~Simulator() {
    stop();
    // Taken out under the mutex but destroyed outside it: a thread that ends now may take the
    // mutex in connection_ended(), where it finds no entry and returns.
    std::map<std::size_t, std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        connections.swap(state_->connections);
    }
    connections.clear();  // each closes and joins its thread
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The reaper is stopped last, so that connections handed to it until now are still freed.
        state_->reaper_stopping = true;
        state_->changed.notify_all();
    }
    state_->reaper.join();
    if (state_->net_started) port::net_cleanup();
}

bool Simulator::start() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->running) return false;
    Options options = state_->controller.options();
    std::uint8_t addr[4];
    if (!port::resolve_ipv4(options.listen_address, addr)) return false;
    std::uint16_t bound = 0;
    port::Socket listener = port::tcp_listen(addr, options.port, &bound);
    if (listener == port::kNoSocket) return false;
    state_->listener = listener;
    state_->port = bound;
    std::copy(addr, addr + 4, state_->listen_addr);
    // An earlier stop() left this true, and the new accept loop would exit at once.
    state_->stopping = false;
    state_->running = true;
    // The thread starts only after listener and stopping are set, as it reads both without the
    // mutex.
    state_->acceptor = std::thread([this] { accept_loop(); });
    return true;
}

void Simulator::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->running) return;
        state_->stopping = true;
    }
    // These can be read without the mutex: only start() writes them, and it refuses while running
    // is true.
    knock(state_->listen_addr, state_->port);
    // Once the acceptor is joined it adds no more connections, so the list copied below misses
    // none of its own.
    state_->acceptor.join();
    port::close_socket(state_->listener);
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->listener = port::kNoSocket;
        // The copied pointers keep each connection alive even if it moves to the reaper meanwhile.
        for (auto& [id, connection] : state_->connections) open.push_back(connection);
    }
    // Outside the lock, which an ending connection takes. Wake every
    // connection first, then wait for each; the records stay.
    for (auto& connection : open) connection->close();
    for (auto& connection : open) connection->join();
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Stays true until here, so a start() during the shutdown returns false.
    state_->running = false;
    state_->changed.notify_all();
}

bool Simulator::running() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->running;
}

std::uint16_t Simulator::port() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->port;
}

void Simulator::accept_loop() {
    while (!state_->stopping) {
        int ready = port::wait_readable(state_->listener, kAcceptPollMs);
        if (ready <= 0) {
            // A failing listener must not spin.
            if (ready < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
            continue;
        }
        port::Socket socket = port::tcp_accept(state_->listener);
        if (socket == port::kNoSocket) continue;
        // This may be the knock of stop() or a host that came too late; neither becomes a
        // connection.
        if (state_->stopping) {
            port::close_socket(socket);
            break;
        }
        // Small writes go out at once, so a prompt sent in two writes arrives
        // in two pieces; unless a coalescing peer is asked for.
        if (!state_->controller.options().coalesce) port::set_nodelay(socket, true);
        add_connection(socket, false);
    }
}

std::size_t Simulator::add_connection(port::Socket channel, bool serial) {
    bool record = state_->controller.options().record;
    // The number, the map entry and the thread start share one lock, so a waiter that sees the
    // raised count finds the connection registered.
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::size_t id = state_->accepted++;
    auto connection = std::make_shared<Connection>(id, channel, record);
    state_->connections[id] = connection;
    Controller& controller = state_->controller;
    connection->start(
        [&controller, serial](Connection& c) { Terminal(c, controller, serial).run(); },
        [this](Connection& c) { connection_ended(c); });
    state_->changed.notify_all();
    return id;
}

std::size_t Simulator::attach_serial(port::Socket channel) {
    return add_connection(channel, true);
}

void Simulator::connection_ended(Connection& connection) {
    // Without records nobody asks about a closed connection again.
    if (connection.records()) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->connections.find(connection.id());
    if (it == state_->connections.end()) return;
    // A thread cannot join itself, so the map's reference goes to the reaper's list.
    state_->finished.push_back(std::move(it->second));
    state_->connections.erase(it);
    state_->changed.notify_all();
}

void Simulator::reap_loop() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    for (;;) {
        state_->changed.wait(
            lock, [this] { return !state_->finished.empty() || state_->reaper_stopping; });
        std::vector<std::shared_ptr<Connection>> finished;
        finished.swap(state_->finished);
        // Unlocked, so that other connections can start and end while the reaper waits for a join.
        lock.unlock();
        finished.clear();  // each joins its thread, which is ending
        lock.lock();
        // Connections that finished during the unlocked join are taken in another round, even when
        // stopping.
        if (state_->reaper_stopping && state_->finished.empty()) return;
    }
}

Options Simulator::options() const {
    return state_->controller.options();
}

void Simulator::set_options(const Options& options) {
    state_->controller.update_options([&](Options& current) {
        std::string address = current.listen_address;
        std::uint16_t port = current.port;
        current = options;
        current.listen_address = address;
        current.port = port;
    });
}

// Here change may also alter the listening address and port; start() reads them the next time it
// runs.
void Simulator::update_options(const std::function<void(Options&)>& change) {
    state_->controller.update_options(change);
}

std::size_t Simulator::connection_count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->accepted;
}

std::size_t Simulator::open_connection_count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::size_t open = 0;
    // Ended connections with records are still in the map and must not be counted.
    for (const auto& [id, connection] : state_->connections) {
        if (!connection->has_ended()) ++open;
    }
    return open;
}

bool Simulator::wait_for_connections(std::size_t count, Millis timeout) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->accepted >= count; });
}

std::shared_ptr<Connection> Simulator::find(std::size_t conn) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->connections.find(conn);
    // The returned pointer keeps the connection alive for the caller after the mutex is released,
    // even if the reaper drops its own.
    return it == state_->connections.end() ? nullptr : it->second;
}

std::string Simulator::received(std::size_t conn) const {
    auto connection = find(conn);
    return connection ? connection->received() : std::string();
}

bool Simulator::wait_for_received(std::size_t conn, std::string_view bytes, Millis timeout,
                                  std::size_t from) const {
    // The connection may not have been accepted yet.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!wait_for_connections(conn + 1, timeout)) return false;
    auto connection = find(conn);
    // Both waits share one deadline: of a 500 ms timeout, 200 ms spent waiting for the accept
    // leave 300 ms for the bytes.
    return connection &&
           connection->wait_for_received(bytes, from, deadline - std::chrono::steady_clock::now());
}

bool Simulator::wait_for_close(std::size_t conn, Millis timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!wait_for_connections(conn + 1, timeout)) return false;
    auto connection = find(conn);
    // The number was accepted, so a missing entry means that the connection ended and was handed
    // to the reaper.
    return !connection || connection->wait_for_end(deadline - std::chrono::steady_clock::now());
}

bool Simulator::wait_for_idle(std::size_t conn, Millis timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!wait_for_connections(conn + 1, timeout)) return false;
    auto connection = find(conn);
    return !connection || connection->wait_for_idle(deadline - std::chrono::steady_clock::now());
}

bool Simulator::push(std::size_t conn, std::string_view bytes) {
    auto connection = find(conn);
    return connection && connection->send(bytes);
}

void Simulator::drop(std::size_t conn) {
    if (auto connection = find(conn)) connection->close();
}

std::vector<Program> Simulator::programs() const {
    return state_->controller.programs().all();
}

std::optional<Program> Simulator::program(std::string_view name) const {
    return state_->controller.programs().find(name);
}

void Simulator::store_program(Program program) {
    state_->controller.programs().store(std::move(program));
}

bool Simulator::erase_program(std::string_view name) {
    return state_->controller.programs().erase(name);
}

void Simulator::clear_programs() {
    state_->controller.programs().clear();
}

std::vector<std::string> Simulator::store_program_text(std::string_view text) {
    std::vector<std::string> problems;
    // Good programs are stored even when other parts of the text have problems.
    for (Program& program : read_programs(text, &problems)) store_program(std::move(program));
    return problems;
}

bool Simulator::store_program_dir(const std::string& dir, std::vector<std::string>* problems) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    // An error ends the walk. Nothing is stored before the walk is complete, so a false return
    // leaves the program memory as it was.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) return false;
    // Directory order is unspecified. Sorting makes the outcome repeatable: when a.txt and b.txt
    // both hold program p, the one from b.txt stays.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // True when the file could not be opened; it is reported and the remaining files still
        // load.
        if (!in && !in.eof()) {
            if (problems) problems->push_back(file.string() + ": cannot be read");
            continue;
        }
        for (const std::string& problem : store_program_text(text)) {
            if (problems) problems->push_back(file.string() + ": " + problem);
        }
    }
    return true;
}

}  // namespace qorsim
