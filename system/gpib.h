// SPDX-License-Identifier: GPL-3.0-or-later
// What the programs need of a GPIB driver: the NI-488.2 calls by their own
// names and arguments. system/gpib_binding.h calls a driver library in the form
// the build uses; tests use a double. Plain C++, no toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace caltrim {

// Bits of the status word that every call returns (a device handle for ibdev).
inline constexpr int kGpibErr = 0x8000;  // the call failed
inline constexpr int kGpibTimo = 0x4000; // the time limit ran out

class Gpib {
public:
    virtual ~Gpib() = default;

    // Loads the driver and resolves its functions, once; later calls return
    // the first outcome. Nothing when the driver is ready, else the text of
    // the box that tells the operator why not (it names the library).
    virtual std::optional<std::string> bind() = 0;

    // The thread-globals registration: 0 registered, 1 already registered,
    // 2 not multi-threaded, 3 cannot register. A driver without it counts as
    // registered (0).
    virtual int RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) = 0;
    virtual int UnregisterGpibGlobalsForThread() = 0;

    // A device handle, or a negative number when none could be opened.
    virtual int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) = 0;
    // The others return the status word (kGpibErr, kGpibTimo, ...). Counts
    // are in bytes.
    virtual int ibclr(int ud) = 0;
    virtual int ibwrt(int ud, const void* buf, std::size_t count) = 0;
    virtual int ibrd(int ud, void* buf, std::size_t count) = 0;
    virtual int ibonl(int ud, int v) = 0;
};

} // namespace caltrim
