// SPDX-License-Identifier: GPL-3.0-or-later
// The GPIB driver binding of this build (ni4882 on 64-bit Windows, gpib-32 on
// 32-bit Windows, libgpib on Linux) against a fake library whose functions
// have the form's exact types and calling convention.
#include "system/gpib_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace caltrim {
namespace {

// The form as the driver's documentation gives it, written out apart from
// system/gpib_binding.h so that a wrong type there shows.
#if defined(_WIN64)
#define FAKE_CALL __stdcall
using FakeStatus = unsigned long;
using FakeCount = std::size_t;
using FakeWriteBuffer = const void*;
// Kept apart from the header's own kGpibForm so that the static_assert below can compare the two:
// a build that picks another form does not compile.
constexpr GpibForm kExpectedForm = GpibForm::Ni4882;
constexpr const char* kExpectedLibrary = "ni4882.dll";
// The order counts: the test compares this list with the names in the order they are first looked
// up.
const std::vector<std::string> kExpectedNames{"ibdev", "ibclr", "ibwrt", "ibrd",
                                              "ibonl", "Ibsta", "Iberr", "Ibcnt"};
#elif defined(_WIN32)
#define FAKE_CALL __stdcall
using FakeStatus = int;
using FakeCount = long;
using FakeWriteBuffer = void*;
constexpr GpibForm kExpectedForm = GpibForm::Gpib32;
constexpr const char* kExpectedLibrary = "gpib-32.dll";
// The user_ names are variables, not functions, but they are looked up through the same resolve().
const std::vector<std::string> kExpectedNames{"ibdev",
                                              "ibclr",
                                              "ibwrt",
                                              "ibrd",
                                              "ibonl",
                                              "RegisterGpibGlobalsForThread",
                                              "UnregisterGpibGlobalsForThread",
                                              "user_ibsta",
                                              "user_iberr",
                                              "user_ibcnt",
                                              "user_ibcntl"};
#else
#define FAKE_CALL
using FakeStatus = int;
using FakeCount = long;
using FakeWriteBuffer = const void*;
constexpr GpibForm kExpectedForm = GpibForm::Linux;
constexpr const char* kExpectedLibrary = "libgpib.so.0";
const std::vector<std::string> kExpectedNames{"ibdev",
                                              "ibclr",
                                              "ibwrt",
                                              "ibrd",
                                              "ibonl",
                                              "RegisterGpibGlobalsForThread",
                                              "UnregisterGpibGlobalsForThread"};
#endif

// What the fake driver saw and what it answers; the library's status as a
// driver keeps it (ni4882's functions and gpib-32's variables read it).
struct FakeDriverState {
    std::vector<std::string> calls;
    std::string written;
    // Held in the library's own count type, so the tests see the number just as it reached the
    // driver function.
    FakeCount lastCount = 0;
    std::string reply = "+1.0E+00\n";
    // Returned by ibclr, ibwrt, ibrd and ibonl. ibdev ignores it, and so does a read of more than
    // 1000 bytes.
    FakeStatus status = 0x2100;
    int registerResult = 0;
    int* registeredIbsta = nullptr;
    // FakeLibrary exports the addresses of these four as gpib-32's user_ variables, so their types
    // have to stay int, int, int and long.
    int ibsta = 0, iberr = 0, ibcnt = 0;
    long ibcntl = 0;

    // Sets the variables and returns the status in one step, so the returned value, the exported
    // variables and Ibsta(), Iberr() and Ibcnt() agree after each call that ends here. The count
    // is stored twice, as int and as long.
    FakeStatus finish(FakeStatus result, int error, long count) {
        ibsta = static_cast<int>(result);
        iberr = error;
        ibcnt = static_cast<int>(count);
        ibcntl = count;
        return result;
    }
};
// The fakes are plain functions with the library's exact signature and have no room for an object,
// so they reach their state through this pointer. It is set only while a GpibBindingTest runs; a
// fake called outside one would dereference null.
FakeDriverState* fake = nullptr;

int FAKE_CALL fakeIbdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    fake->calls.push_back("ibdev " + std::to_string(board) + " " + std::to_string(pad) + " " +
                          std::to_string(sad) + " " + std::to_string(tmo) + " " +
                          std::to_string(eot) + " " + std::to_string(eos));
    // ibdev returns a descriptor, not a status, so the result of finish() is dropped. The 16 is
    // the descriptor the tests pass to the later calls.
    fake->finish(0x0100, 0, 0);
    return 16;
}
FakeStatus FAKE_CALL fakeIbclr(int ud) {
    fake->calls.push_back("ibclr " + std::to_string(ud));
    return fake->finish(fake->status, 0, 0);
}
FakeStatus FAKE_CALL fakeIbwrt(int ud, FakeWriteBuffer buf, FakeCount count) {
    fake->calls.push_back("ibwrt " + std::to_string(ud));
    fake->lastCount = count;
    // Copies exactly `count` bytes, with no search for a terminating zero, so a wrong count shows
    // up in `written`.
    fake->written.assign(static_cast<const char*>(buf), static_cast<std::size_t>(count));
    return fake->finish(fake->status, 0, static_cast<long>(count));
}
FakeStatus FAKE_CALL fakeIbrd(int ud, void* buf, FakeCount count) {
    fake->calls.push_back("ibrd " + std::to_string(ud));
    fake->lastCount = count;
    // The count test passes a buffer of 4 bytes with a huge count. Without this early return the 9
    // bytes of the default reply would be copied past its end.
    if (count > 1000) return fake->finish(0x8000, 4, 0); // never touches so large a buffer
    // Copies the shorter of reply and count and adds no terminating zero. With a count of 30 and
    // the default reply, 9 bytes are written and the other 21 stay as the caller left them.
    const std::size_t n = std::min(fake->reply.size(), static_cast<std::size_t>(count));
    std::memcpy(buf, fake->reply.data(), n);
    return fake->finish(fake->status, 6, static_cast<long>(n));
}
FakeStatus FAKE_CALL fakeIbonl(int ud, int v) {
    fake->calls.push_back("ibonl " + std::to_string(ud) + " " + std::to_string(v));
    return fake->finish(fake->status, 0, 0);
}
// Notes the call and the first address but writes nothing through the pointers, so any change in
// the caller's variables must come from GpibDriver.
int FAKE_CALL fakeRegister(int* ibsta, int*, int*, long*) {
    fake->calls.push_back("Register");
    fake->registeredIbsta = ibsta;
    return fake->registerResult;
}
int FAKE_CALL fakeUnregister() {
    fake->calls.push_back("Unregister");
    return 0;
}
unsigned long FAKE_CALL fakeIbsta() {
    return static_cast<unsigned long>(fake->ibsta);
}
unsigned long FAKE_CALL fakeIberr() {
    return static_cast<unsigned long>(fake->iberr);
}
unsigned long FAKE_CALL fakeIbcnt() {
    return static_cast<unsigned long>(fake->ibcntl);
}

static_assert(kGpibForm == kExpectedForm);
// Comparing whole function pointer types covers the return type, each parameter and, on 32-bit
// Windows, the calling convention. A mismatch stops the build instead of corrupting a call at run
// time.
static_assert(std::is_same_v<decltype(&fakeIbdev), gpib_abi::Ibdev>);
static_assert(std::is_same_v<decltype(&fakeIbclr), gpib_abi::Ibclr>);
static_assert(std::is_same_v<decltype(&fakeIbwrt), gpib_abi::Ibwrt>);
static_assert(std::is_same_v<decltype(&fakeIbrd), gpib_abi::Ibrd>);
static_assert(std::is_same_v<decltype(&fakeIbonl), gpib_abi::Ibonl>);
static_assert(std::is_same_v<decltype(&fakeRegister), gpib_abi::Register>);
static_assert(std::is_same_v<decltype(&fakeUnregister), gpib_abi::Unregister>);
static_assert(std::is_same_v<decltype(&fakeIbsta), gpib_abi::StatusFunction>);

// A loaded library exporting the fake driver, less the names in `missing`;
// notes every name looked up.
class FakeLibrary : public SharedLibrary {
public:
    // Keeps a reference to `lookedUp` and addresses inside `state`, so both must outlive the
    // library. In the fixture both are members.
    FakeLibrary(FakeDriverState& state, std::set<std::string> missing,
                std::vector<std::string>& lookedUp)
        : missing_(std::move(missing)), lookedUp_(lookedUp) {
        // The table holds the exports of all three forms on each build. Which of them are used is
        // therefore decided by the binding under test, not by the fake.
        exports_ = {
            {"ibdev", reinterpret_cast<void*>(&fakeIbdev)},
            {"ibclr", reinterpret_cast<void*>(&fakeIbclr)},
            {"ibwrt", reinterpret_cast<void*>(&fakeIbwrt)},
            {"ibrd", reinterpret_cast<void*>(&fakeIbrd)},
            {"ibonl", reinterpret_cast<void*>(&fakeIbonl)},
            {"RegisterGpibGlobalsForThread", reinterpret_cast<void*>(&fakeRegister)},
            {"UnregisterGpibGlobalsForThread", reinterpret_cast<void*>(&fakeUnregister)},
            {"Ibsta", reinterpret_cast<void*>(&fakeIbsta)},
            {"Iberr", reinterpret_cast<void*>(&fakeIberr)},
            {"Ibcnt", reinterpret_cast<void*>(&fakeIbcnt)},
            {"user_ibsta", &state.ibsta},
            {"user_iberr", &state.iberr},
            {"user_ibcnt", &state.ibcnt},
            {"user_ibcntl", &state.ibcntl},
        };
    }
    // Notes the name before deciding on the answer, so a name that resolves to null is recorded
    // too.
    void* resolve(const char* name) override {
        lookedUp_.emplace_back(name);
        const auto found = exports_.find(name);
        return found == exports_.end() || missing_.count(name) != 0 ? nullptr : found->second;
    }

private:
    std::map<std::string, void*> exports_;
    std::set<std::string> missing_;
    std::vector<std::string>& lookedUp_;
};

// Each test gets a fresh driver state and fresh records. The records add up over all drivers made
// within one test.
class GpibBindingTest : public ::testing::Test {
protected:
    void SetUp() override { fake = &state; }
    void TearDown() override { fake = nullptr; }

    // A driver for "gpib-lib" whose library lacks `missing` (or cannot be
    // loaded at all).
    GpibDriver driver(std::set<std::string> missing = {}, bool loads = true) {
        // The loader captures the fixture by pointer and `missing` and `loads` by copy, so it may
        // run after driver() has returned but not after the test has ended. Each run adds a name
        // to `loaded`, which lets a test count the loads.
        return GpibDriver("gpib-lib", [this, missing, loads](const std::string& name) {
            loaded.push_back(name);
            return loads ? std::make_unique<FakeLibrary>(state, missing, lookedUp) : nullptr;
        });
    }

    FakeDriverState state;
    std::vector<std::string> loaded;
    std::vector<std::string> lookedUp;
};

TEST_F(GpibBindingTest, BuildsFormLibraryAndNamesLookedUp) {
    EXPECT_STREQ(kDefaultGpibLibrary, kExpectedLibrary);
    GpibDriver gpib = driver();
    EXPECT_EQ(gpib.bind(), std::nullopt);
    // A second bind() gives the same result without loading again: `loaded` still has one entry.
    EXPECT_EQ(gpib.bind(), std::nullopt);
    EXPECT_EQ(loaded, std::vector<std::string>{"gpib-lib"});
    // A name may be looked up more than once, so only its first appearance is kept, in order.
    std::vector<std::string> distinct;
    for (const std::string& name : lookedUp)
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    EXPECT_EQ(distinct, kExpectedNames);
}

TEST_F(GpibBindingTest, LibraryThatCannotBeUsedIsNamedInTheBox) {
    GpibDriver unloadable = driver({}, false);
    const std::string cannotLoad =
        "Unable to load the GPIB driver library gpib-lib. Quitting the Program!";
    EXPECT_EQ(unloadable.bind(), cannotLoad);
    // The failure is remembered: the same text comes back and the loader is not run a second time.
    EXPECT_EQ(unloadable.bind(), cannotLoad);
    EXPECT_EQ(loaded.size(), 1u);
    // Calls on an unbound driver fail with values of their own: -1 for a descriptor, kGpibErr for
    // a status.
    EXPECT_EQ(unloadable.ibdev(0, 22, 0, 11, 1, 0), -1);
    EXPECT_EQ(unloadable.ibclr(16), kGpibErr);

    // With an empty list the loop below would pass without testing anything.
    ASSERT_FALSE(gpibNames().required.empty());
    for (const char* name : gpibNames().required) {
        // Leaves out one required name at a time, so the message must name exactly that function.
        GpibDriver gpib = driver({name});
        EXPECT_EQ(gpib.bind(), "The GPIB driver library gpib-lib has no function " +
                                   std::string(name) + ". Quitting the Program!");
        EXPECT_EQ(gpib.ibwrt(16, "READ?\n", 6), kGpibErr);
    }
    // None of the failed calls above reached a fake function, not even where only one other
    // function was absent.
    EXPECT_TRUE(state.calls.empty());

    // The registration functions and gpib-32's status variables may be absent.
    std::set<std::string> optional(gpibNames().registration.begin(),
                                   gpibNames().registration.end());
    if (kGpibForm == GpibForm::Gpib32)
        optional.insert(gpibNames().status.begin(), gpibNames().status.end());
    GpibDriver withoutOptional = driver(optional);
    EXPECT_EQ(withoutOptional.bind(), std::nullopt);
}

TEST_F(GpibBindingTest, CallsPassArgumentsBufferAndCountAndReturnTheStatus) {
    GpibDriver gpib = driver();
    ASSERT_EQ(gpib.bind(), std::nullopt);
    EXPECT_EQ(gpib.ibdev(0, 22, 0, 11, 1, 0), 16);
    state.status = 0x2100;
    EXPECT_EQ(gpib.ibclr(16), 0x2100);
    EXPECT_EQ(gpib.ibwrt(16, "READ?\n", 6), 0x2100);
    EXPECT_EQ(state.written, "READ?\n");
    std::string buffer(30, ' ');
    EXPECT_EQ(gpib.ibrd(16, buffer.data(), buffer.size()), 0x2100);
    EXPECT_EQ(state.lastCount, static_cast<FakeCount>(30));
    EXPECT_EQ(buffer, "+1.0E+00\n" + std::string(21, ' '));
    // Several bits are set at once, to show that the status comes back whole and is not reduced to
    // an error flag.
    state.status = static_cast<FakeStatus>(kGpibErr | kGpibTimo | 0x0100);
    EXPECT_EQ(gpib.ibonl(16, 0), kGpibErr | kGpibTimo | 0x0100);
    // The list begins with ibdev, so bind() itself calls no driver function.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"ibdev 0 22 0 11 1 0", "ibclr 16", "ibwrt 16",
                                                     "ibrd 16", "ibonl 16 0"}));
}

TEST_F(GpibBindingTest, CountTheLibraryCannotHoldIsRefused) {
    GpibDriver gpib = driver();
    ASSERT_EQ(gpib.bind(), std::nullopt);
    char buffer[4] = {};
    constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
    // True only where the library counts in std::size_t. Where it counts in long, the other branch
    // tests the limit.
    if constexpr (std::numeric_limits<FakeCount>::max() >= kLargest) {
        // Every count fits: even the largest one reaches the driver whole.
        EXPECT_EQ(gpib.ibrd(16, buffer, kLargest), kGpibErr);
        EXPECT_EQ(state.lastCount, kLargest);
    } else {
        // Adding 1 cannot wrap, as std::size_t holds more than the largest long. With a 32-bit
        // long, 2147483647 is the last count that fits and 2147483648 is the first refused.
        const auto largest = static_cast<std::size_t>(std::numeric_limits<FakeCount>::max());
        EXPECT_EQ(gpib.ibrd(16, buffer, largest + 1), kGpibErr);
        EXPECT_EQ(gpib.ibwrt(16, buffer, largest + 1), kGpibErr);
        EXPECT_EQ(gpib.ibwrt(16, buffer, kLargest), kGpibErr);
        // The three refusals come from GpibDriver itself, before any driver function is called.
        EXPECT_TRUE(state.calls.empty());
        // The largest count that fits is passed on. The kGpibErr here is the fake's answer to a
        // count above 1000, not a refusal, as lastCount and the recorded call show.
        EXPECT_EQ(gpib.ibrd(16, buffer, largest), kGpibErr);
        EXPECT_EQ(state.lastCount, std::numeric_limits<FakeCount>::max());
    }
    EXPECT_EQ(state.calls, std::vector<std::string>{"ibrd 16"});
}

TEST_F(GpibBindingTest, RegistrationAndStatusOfThisBuildsForm) {
    // No fake call here yields -1, so a variable still at -1 was never filled.
    int ibsta = -1, iberr = -1, ibcnt = -1;
    long ibcntl = -1;
    std::string buffer(30, ' ');
    {
        GpibDriver gpib = driver();
        ASSERT_EQ(gpib.bind(), std::nullopt);
        // Differs from the 0 that GpibDriver returns when it does without the library's
        // registration, so the result tells which of the two happened.
        state.registerResult = 2;
        const int result = gpib.RegisterGpibGlobalsForThread(&ibsta, &iberr, &ibcnt, &ibcntl);
        gpib.ibrd(16, buffer.data(), buffer.size());
        if constexpr (kGpibForm == GpibForm::Ni4882) {
            // No registration in the library: the driver keeps the variables
            // and fills them from Ibsta(), Iberr() and Ibcnt() after each call.
            EXPECT_EQ(result, 0);
            // The values fakeIbrd passed to finish(): the status, error 6 and the 9 bytes of the
            // reply.
            EXPECT_EQ(ibsta, 0x2100);
            EXPECT_EQ(iberr, 6);
            EXPECT_EQ(ibcnt, 9);
            EXPECT_EQ(ibcntl, 9);
            EXPECT_EQ(gpib.UnregisterGpibGlobalsForThread(), 0);
            // ibonl ends with a count of 0. That ibcnt stays 9 shows that the variables are no
            // longer filled once unregistered.
            gpib.ibonl(16, 0);
            EXPECT_EQ(ibcnt, 9);
            EXPECT_EQ(state.calls, (std::vector<std::string>{"ibrd 16", "ibonl 16 0"}));
        } else {
            // The library's own registration, with the program's variables.
            EXPECT_EQ(result, 2);
            // The library gets the caller's own address, not that of a copy inside GpibDriver.
            EXPECT_EQ(state.registeredIbsta, &ibsta);
            // Still -1 after the read: with the library's registration in use, GpibDriver leaves
            // the filling to the library, and fakeRegister does not do it.
            EXPECT_EQ(ibsta, -1);
            EXPECT_EQ(gpib.UnregisterGpibGlobalsForThread(), 0);
            EXPECT_EQ(state.calls, (std::vector<std::string>{"Register", "ibrd 16", "Unregister"}));
        }
    }
    if constexpr (kGpibForm != GpibForm::Ni4882) {
        // A library without registration counts as registered; gpib-32's
        // status variables then fill the program's, Linux leaves them be.
        state.calls.clear();
        GpibDriver gpib =
            driver({gpibNames().registration.begin(), gpibNames().registration.end()});
        ASSERT_EQ(gpib.bind(), std::nullopt);
        // registerResult is still 2, so this 0 cannot come from the library.
        EXPECT_EQ(gpib.RegisterGpibGlobalsForThread(&ibsta, &iberr, &ibcnt, &ibcntl), 0);
        gpib.ibrd(16, buffer.data(), buffer.size());
        if constexpr (kGpibForm == GpibForm::Gpib32) {
            // Copied from the exported user_ibsta and user_ibcntl, which finish() set during the
            // read.
            EXPECT_EQ(ibsta, 0x2100);
            EXPECT_EQ(ibcntl, 9);
        } else {
            EXPECT_EQ(ibsta, -1);
            EXPECT_EQ(ibcntl, -1);
        }
        EXPECT_EQ(gpib.UnregisterGpibGlobalsForThread(), 0);
        // Neither registering nor unregistering reached the library; the read is the only call.
        EXPECT_EQ(state.calls, std::vector<std::string>{"ibrd 16"});
    }
}

} // namespace
} // namespace caltrim
