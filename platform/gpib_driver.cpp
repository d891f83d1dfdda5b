// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gpib_driver.h"

#include <QLibrary>

#include "platform/station_settings.h"

namespace caltrim {
namespace {

// Puts QLibrary behind the SharedLibrary interface, so that a caller gets either a loaded library
// to look names up in or nullptr.
class QtSharedLibrary : public SharedLibrary {
public:
    explicit QtSharedLibrary(const QString& name) : library_(name) {}
    bool load() { return library_.load(); }
    void* resolve(const char* name) override {
        return reinterpret_cast<void*>(library_.resolve(name));
    }

private:
    // Destroying a QLibrary does not unload it, so addresses from resolve() outlive this object.
    QLibrary library_;
};

} // namespace

std::string gpibLibraryName(RunStationSettings& settings) {
    return settings.get().gpibLibrary();
}

std::unique_ptr<SharedLibrary> loadSharedLibrary(const std::string& name) {
    auto library = std::make_unique<QtSharedLibrary>(QString::fromStdString(name));
    if (!library->load()) return nullptr;
    return library;
}

} // namespace caltrim
