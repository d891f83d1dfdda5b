// The GPIB driver, bound at run time: an NI-488.2-compatible shared library
// is loaded and its functions resolved by name; nothing links against it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/gpib.h"

namespace caltrim {

class RunStationSettings;

// The driver library to load: the environment variable CALTRIM_GPIB_LIBRARY
// (a path or a library name) when it is set and not empty, else the station
// settings' gpib/library, else the platform's default (libgpib.so.0 on Linux,
// gpib-32.dll on Windows).
std::string gpibLibraryName(RunStationSettings& settings);

// A loaded shared library and the functions it exports.
class SharedLibrary {
public:
    virtual ~SharedLibrary() = default;
    // The function's address, or nullptr when the library has none by that name.
    virtual void* resolve(const char* function) = 0;
};

// Loads `name` (a path, or a name the system searches for); nullptr when it
// cannot be loaded. The library stays loaded until the process ends.
std::unique_ptr<SharedLibrary> loadSharedLibrary(const std::string& name);

// The driver's calls through a library loaded on first bind().
class GpibDriver : public Gpib {
public:
    explicit GpibDriver(std::string libraryName) : libraryName_(std::move(libraryName)) {}

    // Loads the library and resolves ibdev, ibclr, ibwrt, ibrd and ibonl (and
    // the two registration functions, which may be absent). The box text names
    // the library and ends with "Quitting the Program!".
    std::optional<std::string> bind() override;

    int RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) override;
    int UnregisterGpibGlobalsForThread() override;
    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) override;
    int ibclr(int ud) override;
    int ibwrt(int ud, const void* buf, long count) override;
    int ibrd(int ud, void* buf, long count) override;
    int ibonl(int ud, int v) override;

private:
    using Ibdev = int (*)(int, int, int, int, int, int);
    using Ibclr = int (*)(int);
    using Ibwrt = int (*)(int, const void*, long);
    using Ibrd = int (*)(int, void*, long);
    using Ibonl = int (*)(int, int);
    using Register = int (*)(int*, int*, int*, long*);
    using Unregister = int (*)();

    std::string libraryName_;
    bool bound_ = false;
    std::optional<std::string> problem_;
    std::unique_ptr<SharedLibrary> library_;
    Ibdev ibdev_ = nullptr;
    Ibclr ibclr_ = nullptr;
    Ibwrt ibwrt_ = nullptr;
    Ibrd ibrd_ = nullptr;
    Ibonl ibonl_ = nullptr;
    Register register_ = nullptr;
    Unregister unregister_ = nullptr;
};

} // namespace caltrim
