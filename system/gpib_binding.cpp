// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/gpib_binding.h"

#include <array>
#include <type_traits>
#include <utility>

#include "system/text_encoding.h"

namespace caltrim {
namespace {

// Reaches the GPIB driver through a library loaded at run time, in a form chosen at build time for
// 64-bit Windows, 32-bit Windows or other systems. bind() must come first: it loads the library,
// checks the required names and stores the function pointers through which the calls then go.
// After each forwarded device call, noteStatus copies the driver's status into the variables the
// caller registered, where the driver does not do that itself.
constexpr std::array<const char*, 5> kCalls{"ibdev", "ibclr", "ibwrt", "ibrd", "ibonl"};
constexpr std::array<const char*, 2> kRegistration{"RegisterGpibGlobalsForThread",
                                                   "UnregisterGpibGlobalsForThread"};

#if defined(_WIN64)
// The first five names must repeat kCalls, because the status names are cut out of this array by
// skipping as many entries as kCalls has. That leaves Ibsta, Iberr and Ibcnt, which are required
// in this form.
constexpr std::array<const char*, 8> kRequired{"ibdev", "ibclr", "ibwrt", "ibrd",
                                               "ibonl", "Ibsta", "Iberr", "Ibcnt"};
constexpr GpibNames kNames{kRequired, {}, std::span(kRequired).subspan(kCalls.size())};
#elif defined(_WIN32)
constexpr std::array<const char*, 4> kStatusVariables{"user_ibsta", "user_iberr", "user_ibcnt",
                                                      "user_ibcntl"};
// Here just the five calls are required. A library without the registration functions or the
// status variables still binds.
constexpr GpibNames kNames{kCalls, kRegistration, kStatusVariables};
#else
constexpr GpibNames kNames{kCalls, kRegistration, {}};
#endif

// The status word of our interface: the bits fit an int in every form.
int statusWord(gpib_abi::Status status) {
    return static_cast<int>(status);
}

template <class Pointer> Pointer function(SharedLibrary& library, const char* name) {
    // The assertion keeps this cast to function pointers; exported variables are resolved
    // separately. A name the library lacks gives a null pointer, which the optional functions rely
    // on.
    static_assert(std::is_function_v<std::remove_pointer_t<Pointer>>);
    return reinterpret_cast<Pointer>(library.resolve(name));
}

} // namespace

const GpibNames& gpibNames() {
    return kNames;
}

std::optional<std::string> GpibDriver::bind() {
    // A failure is remembered like a success: later calls return the same text and do not try to
    // load the library again.
    if (bound_) return problem_;
    bound_ = true;
    // The name (UTF-8, from the settings or the environment) as the box shows it.
    const std::string shownName = windows1252FromUtf8(libraryName_);
    // The library is held in a member because the pointers taken from it are valid only while it
    // stays loaded.
    library_ = load_(libraryName_);
    if (!library_) {
        problem_ =
            "Unable to load the GPIB driver library " + shownName + ". Quitting the Program!";
        return problem_;
    }
    // All required names are checked before the first pointer is stored, so after a failed bind
    // the device calls still find null pointers and report failure.
    for (const char* name : kNames.required) {
        if (library_->resolve(name) == nullptr) {
            problem_ = "The GPIB driver library " + shownName + " has no function " + name +
                       ". Quitting the Program!";
            return problem_;
        }
    }
    SharedLibrary& library = *library_;
    ibdev_ = function<gpib_abi::Ibdev>(library, "ibdev");
    ibclr_ = function<gpib_abi::Ibclr>(library, "ibclr");
    ibwrt_ = function<gpib_abi::Ibwrt>(library, "ibwrt");
    ibrd_ = function<gpib_abi::Ibrd>(library, "ibrd");
    ibonl_ = function<gpib_abi::Ibonl>(library, "ibonl");
    if constexpr (kGpibForm == GpibForm::Ni4882) {
        ibstaFunction_ = function<gpib_abi::StatusFunction>(library, "Ibsta");
        iberrFunction_ = function<gpib_abi::StatusFunction>(library, "Iberr");
        ibcntFunction_ = function<gpib_abi::StatusFunction>(library, "Ibcnt");
    } else {
        register_ = function<gpib_abi::Register>(library, "RegisterGpibGlobalsForThread");
        unregister_ = function<gpib_abi::Unregister>(library, "UnregisterGpibGlobalsForThread");
    }
    if constexpr (kGpibForm == GpibForm::Gpib32) {
        // The address of an exported variable is the variable.
        const auto* ibsta = static_cast<const int*>(library.resolve("user_ibsta"));
        const auto* iberr = static_cast<const int*>(library.resolve("user_iberr"));
        const auto* ibcnt = static_cast<const int*>(library.resolve("user_ibcnt"));
        const auto* ibcntl = static_cast<const long*>(library.resolve("user_ibcntl"));
        // The variables are taken all four or not at all, because noteStatus tests the first one
        // and then reads every one of them.
        if (ibsta != nullptr && iberr != nullptr && ibcnt != nullptr && ibcntl != nullptr) {
            ibstaVariable_ = ibsta;
            iberrVariable_ = iberr;
            ibcntVariable_ = ibcnt;
            ibcntlVariable_ = ibcntl;
        }
    }
    return std::nullopt;
}

// Without the registration functions the driver keeps the status variables
// for the thread itself: that counts as registered.
int GpibDriver::RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) {
    if (register_ != nullptr) return register_(ibsta, iberr, ibcnt, ibcntl);
    // The caller's variables are written after later calls, so they must stay alive until the
    // registration is undone.
    keepStatusIn(ibsta, iberr, ibcnt, ibcntl);
    return 0;
}

int GpibDriver::UnregisterGpibGlobalsForThread() {
    if (unregister_ != nullptr) return unregister_();
    // Forgetting the addresses stops later calls from writing to variables that may no longer
    // exist.
    keepStatusIn(nullptr, nullptr, nullptr, nullptr);
    return 0;
}

void GpibDriver::keepStatusIn(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) {
    ibsta_ = ibsta;
    iberr_ = iberr;
    ibcnt_ = ibcnt;
    ibcntl_ = ibcntl;
}

void GpibDriver::noteStatus() {
    if (ibsta_ == nullptr && iberr_ == nullptr && ibcnt_ == nullptr && ibcntl_ == nullptr) return;
    int ibsta = 0, iberr = 0, ibcnt = 0;
    long ibcntl = 0;
    // Testing one pointer is enough: the three functions are required names and are stored
    // together.
    if (ibstaFunction_ != nullptr) {
        ibsta = static_cast<int>(ibstaFunction_());
        iberr = static_cast<int>(iberrFunction_());
        // The count is fetched once so that ibcnt and ibcntl come from the same value.
        const unsigned long count = ibcntFunction_();
        ibcnt = static_cast<int>(count);
        ibcntl = static_cast<long>(count);
    } else if (ibstaVariable_ != nullptr) {
        ibsta = *ibstaVariable_;
        iberr = *iberrVariable_;
        ibcnt = *ibcntVariable_;
        ibcntl = *ibcntlVariable_;
    } else {
        // With neither source there is nothing to report, and the caller's variables keep their
        // values.
        return;
    }
    if (ibsta_ != nullptr) *ibsta_ = ibsta;
    if (iberr_ != nullptr) *iberr_ = iberr;
    if (ibcnt_ != nullptr) *ibcnt_ = ibcnt;
    if (ibcntl_ != nullptr) *ibcntl_ = ibcntl;
}

// The calls are only made once bind() succeeded; before that they fail as a
// driver does for a call it cannot carry out.
int GpibDriver::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    if (ibdev_ == nullptr) return -1;
    const int ud = ibdev_(board, pad, sad, tmo, eot, eos);
    // The status has to be copied before another call to the driver replaces it.
    noteStatus();
    return ud;
}

int GpibDriver::ibclr(int ud) {
    if (ibclr_ == nullptr) return kGpibErr;
    const int status = statusWord(ibclr_(ud));
    noteStatus();
    return status;
}

int GpibDriver::ibwrt(int ud, const void* buf, std::size_t count) {
    // A count too large for the driver's count type is refused instead of being cut short, which
    // would send part of the buffer. The driver is not called then, and the registered variables
    // stay unchanged.
    if (ibwrt_ == nullptr || !std::in_range<gpib_abi::Count>(count)) return kGpibErr;
    // gpib-32 declares the buffer writable; it only reads it.
    const int status =
        statusWord(ibwrt_(ud, const_cast<void*>(buf), static_cast<gpib_abi::Count>(count)));
    noteStatus();
    return status;
}

int GpibDriver::ibrd(int ud, void* buf, std::size_t count) {
    // The range check matters for the buffer's size in the same way as in ibwrt.
    if (ibrd_ == nullptr || !std::in_range<gpib_abi::Count>(count)) return kGpibErr;
    const int status = statusWord(ibrd_(ud, buf, static_cast<gpib_abi::Count>(count)));
    noteStatus();
    return status;
}

int GpibDriver::ibonl(int ud, int v) {
    if (ibonl_ == nullptr) return kGpibErr;
    const int status = statusWord(ibonl_(ud, v));
    noteStatus();
    return status;
}

} // namespace caltrim
