// SPDX-License-Identifier: GPL-3.0-or-later
// The calls of a GPIB driver library, the meter behind them supplied by the
// library built from this file (gpib_device.h). Built without the
// registration functions (GPIB_DEVICE_WITHOUT_REGISTRATION) or without ibrd
// (GPIB_DEVICE_WITHOUT_IBRD) to try a driver that lacks them.
//
// Its calls have the types and calling convention of the build's form
// (system/gpib_binding.h): on 64-bit Windows it is an ni4882.dll, with the
// status functions Ibsta, Iberr and Ibcnt and no registration; on 32-bit
// Windows a gpib-32.dll, which also exports the status as the variables
// user_ibsta, user_iberr, user_ibcnt and user_ibcntl.
#include "tools/simmeter/gpib_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "system/gpib_binding.h"

#ifdef _WIN32
#define GPIB_DEVICE_EXPORT extern "C" __declspec(dllexport)
#else
#define GPIB_DEVICE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kCmpl = 0x0100;
constexpr int kEabo = 6; // the operation was aborted (time-out)
constexpr int kEdvr = 0; // system error
constexpr int kHandle = 16;

// The bytes last written, which the next read answers.
std::string gWritten;

// The caller's status variables, once registered.
int* gIbsta = nullptr;
int* gIberr = nullptr;
int* gIbcnt = nullptr;
long* gIbcntl = nullptr;

} // namespace

std::string gpib_device::environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string gpib_device::quoted(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::string out = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The status of the last call, as the library keeps it.
#if defined(_WIN32) && !defined(_WIN64)
extern "C" {
__declspec(dllexport) int user_ibsta = 0;
__declspec(dllexport) int user_iberr = 0;
__declspec(dllexport) int user_ibcnt = 0;
__declspec(dllexport) long user_ibcntl = 0;
}
#else
namespace {
int user_ibsta = 0;
int user_iberr = 0;
int user_ibcnt = 0;
long user_ibcntl = 0;
} // namespace
#endif

namespace {

int finish(int status, int error = 0, long count = 0) {
    user_ibsta = status;
    user_iberr = error;
    user_ibcnt = static_cast<int>(count);
    user_ibcntl = count;
    if (gIbsta != nullptr) *gIbsta = status;
    if (gIberr != nullptr) *gIberr = error;
    if (gIbcnt != nullptr) *gIbcnt = static_cast<int>(count);
    if (gIbcntl != nullptr) *gIbcntl = count;
    return status;
}

caltrim::gpib_abi::Status simpleCall(const char* call, const std::string& arguments) {
    gpib_device::noteCall(std::string(call) + " " + arguments);
    return static_cast<caltrim::gpib_abi::Status>(
        gpib_device::callFails(call) ? finish(kErr | kCmpl, kEdvr) : finish(kCmpl));
}

using caltrim::gpib_abi::Count;
using caltrim::gpib_abi::Status;
using caltrim::gpib_abi::WriteBuffer;

} // namespace

GPIB_DEVICE_EXPORT int CALTRIM_GPIB_CALL ibdev(int board, int pad, int sad, int tmo, int eot,
                                               int eos) {
    char arguments[96];
    std::snprintf(arguments, sizeof arguments, "%d %d %d %d %d %d", board, pad, sad, tmo, eot, eos);
    gpib_device::noteCall(std::string("ibdev ") + arguments);
    if (gpib_device::callFails("ibdev")) {
        finish(kErr, kEdvr);
        return -1;
    }
    finish(kCmpl);
    return kHandle;
}

GPIB_DEVICE_EXPORT Status CALTRIM_GPIB_CALL ibclr(int ud) {
    return simpleCall("ibclr", std::to_string(ud));
}

GPIB_DEVICE_EXPORT Status CALTRIM_GPIB_CALL ibwrt(int ud, WriteBuffer buf, Count count) {
    const auto size = static_cast<std::size_t>(count);
    gpib_device::noteCall("ibwrt " + std::to_string(ud) + " " + gpib_device::quoted(buf, size) +
                          " " + std::to_string(count));
    if (gpib_device::callFails("ibwrt")) return static_cast<Status>(finish(kErr | kCmpl, kEdvr));
    gWritten.assign(static_cast<const char*>(buf), size);
    return static_cast<Status>(finish(kEnd | kCmpl, 0, static_cast<long>(count)));
}

#ifndef GPIB_DEVICE_WITHOUT_IBRD
GPIB_DEVICE_EXPORT Status CALTRIM_GPIB_CALL ibrd(int ud, void* buf, Count count) {
    const auto size = static_cast<std::size_t>(count);
    gpib_device::noteCall("ibrd " + std::to_string(ud) + " " + gpib_device::quoted(buf, size) +
                          " " + std::to_string(count));
    if (gpib_device::callFails("ibrd")) return static_cast<Status>(finish(kErr | kCmpl, kEdvr));
    const std::optional<std::string> reply = gpib_device::answer(gWritten);
    if (!reply) return static_cast<Status>(finish(kErr | kTimo | kCmpl, kEabo));
    const std::size_t n = std::min(size, reply->size());
    std::memcpy(buf, reply->data(), n);
    return static_cast<Status>(finish(kEnd | kCmpl, 0, static_cast<long>(n)));
}
#endif

GPIB_DEVICE_EXPORT Status CALTRIM_GPIB_CALL ibonl(int ud, int v) {
    return simpleCall("ibonl", std::to_string(ud) + " " + std::to_string(v));
}

#if defined(_WIN64)
GPIB_DEVICE_EXPORT unsigned long CALTRIM_GPIB_CALL Ibsta() {
    return static_cast<unsigned long>(user_ibsta);
}
GPIB_DEVICE_EXPORT unsigned long CALTRIM_GPIB_CALL Iberr() {
    return static_cast<unsigned long>(user_iberr);
}
GPIB_DEVICE_EXPORT unsigned long CALTRIM_GPIB_CALL Ibcnt() {
    return static_cast<unsigned long>(user_ibcntl);
}
#endif

#if !defined(GPIB_DEVICE_WITHOUT_REGISTRATION) && !defined(_WIN64)
namespace {
int gRegistrations = 0;
} // namespace

GPIB_DEVICE_EXPORT int CALTRIM_GPIB_CALL RegisterGpibGlobalsForThread(int* ibsta, int* iberr,
                                                                      int* ibcnt, long* ibcntl) {
    gpib_device::noteCall("RegisterGpibGlobalsForThread");
    const int result = gpib_device::registrationResult(gRegistrations++);
    if (result == 0) {
        gIbsta = ibsta;
        gIberr = iberr;
        gIbcnt = ibcnt;
        gIbcntl = ibcntl;
    }
    return result;
}

GPIB_DEVICE_EXPORT int CALTRIM_GPIB_CALL UnregisterGpibGlobalsForThread() {
    gpib_device::noteCall("UnregisterGpibGlobalsForThread");
    gIbsta = nullptr;
    gIberr = nullptr;
    gIbcnt = nullptr;
    gIbcntl = nullptr;
    return 0;
}
#endif
