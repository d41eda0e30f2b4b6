#include "port/serial.h"

#include <windows.h>

#include <cstdio>

namespace port {

namespace {

HANDLE handle_of(SerialPort p) {
    return reinterpret_cast<HANDLE>(p);
}

}  // namespace

std::string serial_device_path(const std::string& com_name) {
    return com_name;
}

bool serial_honours_device_key() {
    return false;
}

SerialPort serial_open(const std::string& device) {
    // Exclusive (no sharing), an existing device, synchronous.
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoSerialPort;
    return reinterpret_cast<SerialPort>(h);
}

bool serial_configure(SerialPort p, const SerialSettings& s) {
    HANDLE h = handle_of(p);
    // A read returns as soon as a byte has arrived (with what has arrived),
    // or after kSerialReadSliceMs on a quiet line; writes have no time-out.
    // Both MAXDWORD values are needed: with a multiplier of 0 a read of many
    // bytes waits out the whole constant even once bytes have come.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kSerialReadSliceMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    SetCommTimeouts(h, &timeouts);  // a failure here is of no consequence

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    char text[79];
    std::snprintf(text, sizeof text, "baud=%d parity=%c data=%d stop=%d", static_cast<int>(s.baud),
                  s.parity, static_cast<int>(s.data), static_cast<int>(s.stop));
    if (!BuildCommDCBA(text, &dcb)) return false;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(h, &dcb)) return false;
    SetCommMask(h, 0);
    SetCommMask(h, EV_RXCHAR);
    return true;
}

int serial_read(SerialPort p, void* buf, int len) {
    DWORD n = 0;
    BOOL ok = ReadFile(handle_of(p), buf, static_cast<DWORD>(len), &n, nullptr);
    if (n > 0) return ok ? static_cast<int>(n) : -1;
    return ok ? 0 : -1;
}

SerialWake::SerialWake() = default;
SerialWake::~SerialWake() = default;

void SerialWake::signal() {
    signalled_.store(true, std::memory_order_release);
}

namespace {

// The bytes waiting in the port's receive queue (0 when it cannot be asked).
DWORD queued_bytes(HANDLE h) {
    COMSTAT stat{};
    DWORD errors = 0;
    return ClearCommError(h, &errors, &stat) ? stat.cbInQue : 0;
}

}  // namespace

int serial_read_wait(SerialPort p, void* buf, int len, const SerialWake& wake,
                     std::int32_t timeout_ms) {
    HANDLE h = handle_of(p);
    auto bytes = static_cast<char*>(buf);
    // On a quiet line a read asks for one byte: it ends as soon as that byte
    // has come, also where a read of more would wait out its whole time-out
    // (Wine); then what came with it is taken too. Each read waits at most
    // kSerialReadSliceMs, and the wake is looked at between two of them.
    DWORD start = GetTickCount();
    for (;;) {
        DWORD queued = queued_bytes(h);
        DWORD want = queued > 0 ? queued : 1;
        if (want > static_cast<DWORD>(len)) want = static_cast<DWORD>(len);
        DWORD n = 0;
        if (!ReadFile(h, bytes, want, &n, nullptr)) return -1;
        if (n > 0) {
            DWORD more = queued_bytes(h);
            if (more > static_cast<DWORD>(len) - n) more = static_cast<DWORD>(len) - n;
            DWORD m = 0;
            if (more > 0 && ReadFile(h, bytes + n, more, &m, nullptr)) n += m;
            return static_cast<int>(n);
        }
        if (wake.signalled()) return 0;
        if (GetTickCount() - start >= static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms)) return 0;
    }
}

int serial_wait(SerialPort p, const SerialWake& wake, std::int32_t timeout_ms) {
    // No wait here can be ended by the wake: look at the queue once per
    // read slice, as serial_read_wait does, so an idle line costs no more.
    HANDLE h = handle_of(p);
    DWORD start = GetTickCount();
    for (;;) {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(h, &errors, &stat)) return 1;  // the read tells
        if (stat.cbInQue > 0) return 1;
        if (wake.signalled()) return 0;
        if (GetTickCount() - start >= static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms)) return 0;
        Sleep(kSerialReadSliceMs);
    }
}

int serial_write(SerialPort p, const void* data, int len) {
    DWORD n = 0;
    if (!WriteFile(handle_of(p), data, static_cast<DWORD>(len), &n, nullptr)) return -1;
    return static_cast<int>(n);
}

void serial_close(SerialPort p) {
    if (p != kNoSerialPort) CloseHandle(handle_of(p));
}

int serial_wait_readable(SerialPort p, std::int32_t timeout_ms) {
    // The port's reads return at once; look for waiting bytes until the time
    // is up.
    DWORD start = GetTickCount();
    for (;;) {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(handle_of(p), &errors, &stat)) return -1;
        if (stat.cbInQue > 0) return 1;
        if (timeout_ms >= 0 && GetTickCount() - start >= static_cast<DWORD>(timeout_ms)) return 0;
        Sleep(1);
    }
}

bool open_pty(SerialPort*, SerialPort*, std::string*) {
    return false;
}

}  // namespace port
