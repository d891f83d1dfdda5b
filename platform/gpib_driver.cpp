#include "platform/gpib_driver.h"

#include <QLibrary>

#include "platform/station_settings.h"

namespace caltrim {
namespace {

class QtSharedLibrary : public SharedLibrary {
public:
    explicit QtSharedLibrary(const QString& name) : library_(name) {}
    bool load() { return library_.load(); }
    void* resolve(const char* function) override {
        return reinterpret_cast<void*>(library_.resolve(function));
    }

private:
    QLibrary library_;
};

} // namespace

std::string gpibLibraryName(RunStationSettings& settings) {
    return settings.get().gpibLibrary();
}

std::unique_ptr<SharedLibrary> loadSharedLibrary(const std::string& name) {
    auto library = std::make_unique<QtSharedLibrary>(QString::fromLocal8Bit(name.c_str()));
    if (!library->load()) return nullptr;
    return library;
}

std::optional<std::string> GpibDriver::bind() {
    if (bound_) return problem_;
    bound_ = true;
    library_ = loadSharedLibrary(libraryName_);
    if (!library_) {
        problem_ =
            "Unable to load the GPIB driver library " + libraryName_ + ". Quitting the Program!";
        return problem_;
    }
    const char* missing = nullptr;
    auto take = [&](auto& pointer, const char* name) {
        pointer =
            reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(library_->resolve(name));
        if (pointer == nullptr && missing == nullptr) missing = name;
    };
    take(ibdev_, "ibdev");
    take(ibclr_, "ibclr");
    take(ibwrt_, "ibwrt");
    take(ibrd_, "ibrd");
    take(ibonl_, "ibonl");
    if (missing != nullptr) {
        problem_ = "The GPIB driver library " + libraryName_ + " has no function " + missing +
                   ". Quitting the Program!";
        return problem_;
    }
    register_ = reinterpret_cast<Register>(library_->resolve("RegisterGpibGlobalsForThread"));
    unregister_ = reinterpret_cast<Unregister>(library_->resolve("UnregisterGpibGlobalsForThread"));
    return std::nullopt;
}

// Without the registration functions the driver keeps its status variables
// for each thread on its own: that counts as registered.
int GpibDriver::RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) {
    return register_ != nullptr ? register_(ibsta, iberr, ibcnt, ibcntl) : 0;
}

int GpibDriver::UnregisterGpibGlobalsForThread() {
    return unregister_ != nullptr ? unregister_() : 0;
}

// The calls are only made once bind() succeeded; before that they fail as a
// driver does for a call it cannot carry out.
int GpibDriver::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    return ibdev_ != nullptr ? ibdev_(board, pad, sad, tmo, eot, eos) : -1;
}

int GpibDriver::ibclr(int ud) {
    return ibclr_ != nullptr ? ibclr_(ud) : kGpibErr;
}

int GpibDriver::ibwrt(int ud, const void* buf, long count) {
    return ibwrt_ != nullptr ? ibwrt_(ud, buf, count) : kGpibErr;
}

int GpibDriver::ibrd(int ud, void* buf, long count) {
    return ibrd_ != nullptr ? ibrd_(ud, buf, count) : kGpibErr;
}

int GpibDriver::ibonl(int ud, int v) {
    return ibonl_ != nullptr ? ibonl_(ud, v) : kGpibErr;
}

} // namespace caltrim
