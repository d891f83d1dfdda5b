// SPDX-License-Identifier: GPL-3.0-or-later
// The NI-488.2 driver library as this build calls it. Three forms exist:
//
//   ni4882     64-bit Windows, ni4882.dll: ibrd/ibwrt take a size_t count and
//              return unsigned long; the status comes from the functions
//              Ibsta(), Iberr() and Ibcnt(); no thread-globals registration.
//   gpib-32    32-bit Windows, gpib-32.dll: every function __stdcall, int
//              results, long counts, the registration functions, and the
//              status also exported as variables (user_ibsta, ...).
//   Linux      libgpib.so.0: int results, long counts, the registration
//              functions optional.
//
// The build picks its form; the names, the exact function types and the
// calling convention live here, and the platform layer only loads the library
// and looks names up. Plain C++, no toolkit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "system/gpib.h"

namespace caltrim {

enum class GpibForm { Ni4882, Gpib32, Linux };

#if defined(_WIN64)
inline constexpr GpibForm kGpibForm = GpibForm::Ni4882;
#elif defined(_WIN32)
inline constexpr GpibForm kGpibForm = GpibForm::Gpib32;
#else
inline constexpr GpibForm kGpibForm = GpibForm::Linux;
#endif

// The driver's calling convention: __stdcall on Windows (which 64-bit
// compilers ignore), the platform's own elsewhere.
#if defined(_WIN32)
#define CALTRIM_GPIB_CALL __stdcall
#else
#define CALTRIM_GPIB_CALL
#endif

// The library loaded when neither the environment nor the station settings
// name one.
inline constexpr const char* kDefaultGpibLibrary = kGpibForm == GpibForm::Ni4882   ? "ni4882.dll"
                                                   : kGpibForm == GpibForm::Gpib32 ? "gpib-32.dll"
                                                                                   : "libgpib.so.0";

// This build's function types.
namespace gpib_abi {
#if defined(_WIN64)
using Status = unsigned long;    // what ibclr, ibwrt, ibrd, ibonl return
using Count = std::size_t;       // the count of ibwrt and ibrd
using WriteBuffer = const void*; // the buffer of ibwrt
#elif defined(_WIN32)
using Status = int;
using Count = long;
using WriteBuffer = void*;
#else
using Status = int;
using Count = long;
using WriteBuffer = const void*;
#endif
using Ibdev = int(CALTRIM_GPIB_CALL*)(int, int, int, int, int, int);
using Ibclr = Status(CALTRIM_GPIB_CALL*)(int);
using Ibwrt = Status(CALTRIM_GPIB_CALL*)(int, WriteBuffer, Count);
using Ibrd = Status(CALTRIM_GPIB_CALL*)(int, void*, Count);
using Ibonl = Status(CALTRIM_GPIB_CALL*)(int, int);
using Register = int(CALTRIM_GPIB_CALL*)(int*, int*, int*, long*);
using Unregister = int(CALTRIM_GPIB_CALL*)();
// ni4882's status functions.
using StatusFunction = unsigned long(CALTRIM_GPIB_CALL*)();
} // namespace gpib_abi

// The names this build looks up, in the order it looks them up.
struct GpibNames {
    // Without any of these the driver cannot be used (the first one missing
    // is named in the box).
    std::span<const char* const> required;
    // Used where the library has them: RegisterGpibGlobalsForThread and
    // UnregisterGpibGlobalsForThread.
    std::span<const char* const> registration;
    // Where the library keeps the status of the last call: ni4882's Ibsta,
    // Iberr and Ibcnt (required, functions); gpib-32's user_ibsta,
    // user_iberr, user_ibcnt and user_ibcntl (variables, used when all are
    // there); none on Linux.
    std::span<const char* const> status;
};
const GpibNames& gpibNames();

// A loaded shared library and what it exports.
class SharedLibrary {
public:
    virtual ~SharedLibrary() = default;
    // The address of the function or variable, or nullptr when the library
    // exports none by that name.
    virtual void* resolve(const char* name) = 0;
};

// Loads a library by name (a path, or a name the system searches for);
// nullptr when it cannot be loaded.
using SharedLibraryLoader = std::function<std::unique_ptr<SharedLibrary>(const std::string&)>;

// The driver's calls through a library loaded on first bind().
class GpibDriver : public Gpib {
public:
    GpibDriver(std::string libraryName, SharedLibraryLoader load)
        : libraryName_(std::move(libraryName)), load_(std::move(load)) {}

    // Loads the library and resolves gpibNames(). The box text names the
    // library and ends with "Quitting the Program!".
    std::optional<std::string> bind() override;

    // Passed to the library where it has the registration functions. Where
    // it has none the driver keeps the variables itself (result 0, counts as
    // registered) and, where the library exports its status, fills them
    // after every call.
    int RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) override;
    int UnregisterGpibGlobalsForThread() override;

    // A count the library's count type cannot hold is refused: no call, the
    // status word kGpibErr.
    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) override;
    int ibclr(int ud) override;
    int ibwrt(int ud, const void* buf, std::size_t count) override;
    int ibrd(int ud, void* buf, std::size_t count) override;
    int ibonl(int ud, int v) override;

private:
    // Copies the library's status into the variables the driver keeps.
    void noteStatus();
    // The program's status variables the driver fills itself (none: nullptr).
    void keepStatusIn(int* ibsta, int* iberr, int* ibcnt, long* ibcntl);

    std::string libraryName_;
    SharedLibraryLoader load_;
    bool bound_ = false;
    std::optional<std::string> problem_;
    std::unique_ptr<SharedLibrary> library_;
    gpib_abi::Ibdev ibdev_ = nullptr;
    gpib_abi::Ibclr ibclr_ = nullptr;
    gpib_abi::Ibwrt ibwrt_ = nullptr;
    gpib_abi::Ibrd ibrd_ = nullptr;
    gpib_abi::Ibonl ibonl_ = nullptr;
    gpib_abi::Register register_ = nullptr;
    gpib_abi::Unregister unregister_ = nullptr;
    // The library's status: functions (ni4882) or variables (gpib-32).
    gpib_abi::StatusFunction ibstaFunction_ = nullptr;
    gpib_abi::StatusFunction iberrFunction_ = nullptr;
    gpib_abi::StatusFunction ibcntFunction_ = nullptr;
    const int* ibstaVariable_ = nullptr;
    const int* iberrVariable_ = nullptr;
    const int* ibcntVariable_ = nullptr;
    const long* ibcntlVariable_ = nullptr;
    // The program's variables, when the driver keeps them.
    int* ibsta_ = nullptr;
    int* iberr_ = nullptr;
    int* ibcnt_ = nullptr;
    long* ibcntl_ = nullptr;
};

} // namespace caltrim
