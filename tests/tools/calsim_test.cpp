// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated calibrator as a client sees it: started as a process, spoken
// to over its pseudo-terminal with plain termios, one open/close per command
// as the programs do.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calsim_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kAck = "*0\r\n";

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The whole number in a 9-character field starting at 1-based `column`.
long long fieldAt(const std::string& reply, std::size_t column) {
    if (column - 1 >= reply.size()) return 0;
    return std::atoll(reply.substr(column - 1, 9).c_str());
}

// A scratch directory, removed with its files.
struct Scratch {
    Scratch() {
        char dirTemplate[] = "/tmp/calsim-test-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = dirTemplate;
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string operator/(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

// A calsim process (stopped with SIGTERM at the end) that a test speaks to
// like a program does.
class Calsim : public caltrim::CalsimProcess {
public:
    explicit Calsim(const std::vector<std::string>& options, const std::string& errorPath = {})
        : CalsimProcess(CALSIM_PATH, options, errorPath) {}

    // Opens the port raw, sends `command` and CR, collects until "*0" CR LF
    // (unless `pastTerminator`) or until `quietSeconds` pass without a byte;
    // closes the port.
    std::string exchange(const std::string& command, double quietSeconds = 2.0,
                         bool pastTerminator = false) const {
        const int fd = open(device().c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return "<open failed>";
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
        const std::string line = command + "\r";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            close(fd);
            return "<write failed>";
        }
        std::string reply;
        while (pastTerminator || !endsWith(reply, kAck)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quietSeconds * 1000)) <= 0) break;
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        close(fd);
        return reply;
    }
};

TEST(Calsim, IdentityStartsWithTheFirmwareAndIsLongerThan50) {
    Calsim k615({"--firmware", "8.10"});
    const std::string t = k615.exchange("T");
    EXPECT_GT(t.size(), 50u);
    EXPECT_EQ(t.substr(0, 4), "8.10");
    EXPECT_TRUE(endsWith(t, kAck));
    EXPECT_EQ(k615.exchange("V"), "ERR: UNKNOWN COMMAND\r\n" + kAck);

    Calsim e367({"--model", "e367"});
    const std::string v = e367.exchange("V");
    EXPECT_GT(v.size(), 50u);
    EXPECT_EQ(v.substr(0, 4), "3.10");
}

// State file with a distinct gain per AC slot and zero factors in slots 4
// and 5; the dump must put them where the programs look for that firmware.
TEST(Calsim, AcDumpColumnsFollowTheFirmware) {
    const long long base = 268435456;
    struct Case {
        const char* firmware;
        const char* function;
        int zeroSlot;
        std::size_t c0;
    };
    for (const Case& c : {Case{"10.2", "ac", 5, 36}, Case{"7.3", "ac", 4, 58},
                          Case{"8.10", "acx", 5, 58}, Case{"9.0", "ac3", 4, 36}}) {
        SCOPED_TRACE(std::string(c.function) + " firmware " + c.firmware);
        Scratch scratch;
        {
            std::ofstream state(scratch / "s.txt");
            state << "# test\n[ac]\n";
            for (int k = 1; k <= 40; ++k)
                state << k << " = " << base + k * 1000 << ' '
                      << (k == 4   ? -44
                          : k == 5 ? 55
                                   : 0)
                      << '\n';
        }
        Calsim sim(
            {"--firmware", c.firmware, "--function", c.function, "--state", scratch / "s.txt"});
        const std::string y = sim.exchange("Y");
        ASSERT_TRUE(endsWith(y, kAck));
        EXPECT_EQ(fieldAt(y, 1), base + c.zeroSlot * 1000);
        EXPECT_EQ(fieldAt(y, 23), c.zeroSlot == 4 ? -44 : 55);
        for (int k = 1; k <= 40; ++k) {
            const std::size_t column = c.c0 + 22 * static_cast<std::size_t>(k - 1);
            EXPECT_EQ(fieldAt(y, column), base + k * 1000) << "slot " << k;
            if (k <= 20) {
                EXPECT_EQ(fieldAt(y, column + 11), base + (k + 20) * 1000) << "slot " << k;
            }
        }
    }
}

TEST(Calsim, FrequencyRepliesOfXAndPercent) {
    struct Case {
        const char* hz;
        const char* field;
    };
    for (const Case& c : {Case{"1000", "  1000"}, Case{"40000", "-25536"}}) {
        Calsim sim({"--frequency", c.hz});
        const std::string x = sim.exchange("X");
        const auto lf = x.find('\n');
        ASSERT_NE(lf, std::string::npos);
        EXPECT_EQ(x.substr(lf + 1, 6), c.field);
        EXPECT_TRUE(endsWith(x, kAck));
        const std::string status = sim.exchange("%");
        const auto frq = status.find("FRQ");
        ASSERT_NE(frq, std::string::npos);
        EXPECT_EQ(status.substr(frq + 4, status.find('\r', frq) - frq - 4), c.hz);
    }
}

TEST(Calsim, FactorCommandsChangeTheDumpAndTheSavedState) {
    Scratch scratch;
    Calsim sim({"--function", "dc", "--save", scratch / "saved.txt"});
    EXPECT_EQ(fieldAt(sim.exchange("Y"), 1), 268435456);
    EXPECT_EQ(sim.exchange("P268491234"), kAck);
    EXPECT_EQ(sim.exchange("N241591911"), kAck);
    EXPECT_EQ(sim.exchange("Z-13"), kAck);
    const std::string bad = sim.exchange("P12.5");
    EXPECT_NE(bad, kAck);
    EXPECT_TRUE(endsWith(bad, "\r\n" + kAck)) << bad;
    const std::string y = sim.exchange("Y");
    EXPECT_EQ(fieldAt(y, 1), 268491234);
    EXPECT_EQ(fieldAt(y, 12), 241591911);
    EXPECT_EQ(fieldAt(y, 23), -13);
    const std::string saved = readFile(scratch / "saved.txt");
    EXPECT_NE(saved.find("[dc]\npositive = 268491234\nnegative = 241591911\nzero = -13\n"),
              std::string::npos)
        << saved;

    // The saved file is a state file: a new run starts from it.
    Calsim again({"--function", "dc", "--state", scratch / "saved.txt"});
    EXPECT_EQ(fieldAt(again.exchange("Y"), 1), 268491234);
}

TEST(Calsim, AcFactorCommandsChangeTheChosenSlot) {
    Calsim sim({"--slot", "12", "--firmware", "10.2"});
    EXPECT_EQ(sim.exchange("P268000000"), kAck);
    EXPECT_EQ(sim.exchange("N1"), "ERR: NO SUCH FACTOR\r\n" + kAck);
    const std::string y = sim.exchange("Y");
    EXPECT_EQ(fieldAt(y, 36 + 22 * 11), 268000000);
    EXPECT_EQ(fieldAt(y, 36 + 22 * 10), 268435456);
}

// The E367 "U" reply read the way the download parses it.
std::vector<std::string> testerFields(const std::string& reply) {
    auto separator = [](char c) { return (c >= 'A' && c <= 'G') || c == '*'; };
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (int n = 1; n <= 140 && pos < reply.size(); ++n) {
        std::string kept;
        do {
            const char c = reply[pos];
            if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) kept += c;
            ++pos;
        } while (pos < reply.size() && !separator(reply[pos]));
        kept = kept.size() >= 4 ? kept.substr(4) : kept;
        const auto first = kept.find_first_not_of(' ');
        out.push_back(first == std::string::npos ? "" : kept.substr(first));
    }
    return out;
}

TEST(Calsim, TesterFactorsReadBackThroughU) {
    Calsim sim({"--model", "e367", "--slot", "42", "--firmware", "4.30"});
    EXPECT_EQ(sim.exchange("Z51200"), kAck);
    EXPECT_EQ(sim.exchange("F80/R15/Z1.23"), kAck);
    EXPECT_EQ(sim.exchange("F80/R16/Z-7"), kAck);
    EXPECT_NE(sim.exchange("Z"), kAck);
    const std::string u = sim.exchange("U");
    ASSERT_TRUE(endsWith(u, kAck));
    const auto fields = testerFields(u);
    ASSERT_EQ(fields.size(), 140u);
    EXPECT_EQ(fields[41], "51200");
    EXPECT_EQ(fields[134], "123"); // point and sign do not survive the download filter
    EXPECT_EQ(fields[135], "7");
    EXPECT_EQ(fields[0], "0");
}

TEST(Calsim, FaultsSilentErrorAndFragments) {
    Calsim sim({"--fault", "X=silent@1", "--fault", "P=error:ERR 12 BAD VALUE", "--fault",
                "Y=fragments:4:0.05", "--function", "dc"});
    EXPECT_EQ(sim.exchange("X", 0.3), "");
    const std::string x = sim.exchange("X");
    EXPECT_TRUE(endsWith(x, kAck)) << "only the first X is silent";
    EXPECT_EQ(sim.exchange("P1"), "ERR 12 BAD VALUE\r\n" + kAck);
    const std::string y = sim.exchange("Y");
    EXPECT_EQ(fieldAt(y, 1), 268435456) << "the refused P changed nothing";
    EXPECT_EQ(y.size(), 42u + 2u + kAck.size());
}

// The damaged replies of a "Y" (dc: 42 characters, CR LF, "*0" CR LF).
TEST(Calsim, FaultsCutJunkAndRepeat) {
    const std::string whole = Calsim({"--function", "dc"}).exchange("Y");
    ASSERT_EQ(whole.size(), 48u);
    const auto printableOnly = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    };
    struct Case {
        const char* fault;
        double quiet; // seconds without a byte that end a reply
        // The replies to "Y" in a row.
        std::vector<std::string> replies;
    };
    const std::string cut10 = whole.substr(0, 10);
    const Case cases[] = {
        {"Y=cut:10@2-2", 0.5, {whole, cut10, whole}},
        {"cut:half", 0.5, {whole.substr(0, 24), whole.substr(0, 24)}},
        {"cut:60", 0.5, {whole}}, // past the end: nothing is cut
        {"Y=cut:10:late:0.2@2-2", 1.5, {whole, whole}},
        {"cut:30:late", 3.5, {whole}}, // the rest 2.5 s late
        {"Y=repeat@1", 0.5, {whole + whole, whole}},
        {"split:60", 0.5, {whole, whole}}, // past the end: nothing split, nothing ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Calsim sim({"--function", "dc", "--fault", c.fault});
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            EXPECT_EQ(sim.exchange("Y", c.quiet, true), c.replies[i]) << "Y #" << i + 1;
    }

    Calsim junk({"--function", "dc", "--fault", "Y=junk:5000@2-2", "--fault", "Y=cut:5000@2-2"});
    EXPECT_EQ(junk.exchange("Y"), whole);
    const std::string noise = junk.exchange("Y", 0.5, true);
    ASSERT_EQ(noise.size(), 5000u) << "junk first, the cut counts it";
    EXPECT_EQ(noise.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(noise.find_first_of("0123456789"), std::string::npos);
    EXPECT_FALSE(printableOnly(noise)) << "holds bytes a calibrator never sends";
    EXPECT_EQ(junk.exchange("Y", 0.5, true), whole);
}

// split: the first bytes at once, the rest 2.5 s later; the same command
// written again meanwhile, as a program's next attempt does, is logged but
// goes unanswered, so the one port read across both writings holds the
// reply once, whole. Once the rest is out the command is answered again.
TEST(Calsim, SplitReplyIgnoresTheCommandWrittenAgainMeanwhile) {
    Scratch scratch;
    Calsim sim({"--function", "dc", "--fault", "Y=split:20@2-2", "--log", scratch / "cmd.log"});
    const std::string whole = sim.exchange("Y");
    ASSERT_EQ(whole.size(), 48u);

    const int fd = open(sim.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    // Reads until `quietSeconds` pass without a byte.
    auto readQuiet = [fd](double quietSeconds) {
        std::string got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quietSeconds * 1000)) <= 0) return got;
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    };
    ASSERT_EQ(write(fd, "Y\r", 2), 2);
    EXPECT_EQ(readQuiet(1.0), whole.substr(0, 20));
    ASSERT_EQ(write(fd, "Y\r", 2), 2);
    // The rest, and nothing after it: no reply to the second writing.
    EXPECT_EQ(readQuiet(3.5), whole.substr(20));
    close(fd);

    EXPECT_EQ(sim.exchange("Y"), whole);
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"Y", "Y", "Y", "Y"}));
}

// The layout named on the command line; the faults that take a reply's end
// away, refuse or add after it act on the layout's own end.
TEST(Calsim, LayoutOfTheRepliesAndFaultsOnIt) {
    const std::string dump = "268435456  268435456          0";
    EXPECT_EQ(Calsim({"--layout", "compact", "--function", "dc"}).exchange("Y"), dump + kAck);
    // The field style named on the command line.
    EXPECT_EQ(
        Calsim({"--layout", "compact", "--function", "dc", "--fields", "zeros"}).exchange("Y"),
        "268435456  268435456  000000000" + kAck);

    Calsim sim({"--layout=unterminated", "--function", "dc", "--fault", "Y=noterm@1", "--fault",
                "P=error:ERR 12", "--fault", "Z=trailing:XY"});
    EXPECT_EQ(sim.exchange("Y", 0.3), dump);
    EXPECT_EQ(sim.exchange("Y", 0.3), dump + "\r\n");
    EXPECT_EQ(sim.exchange("P1", 0.3), "ERR 12\r\n");
    EXPECT_EQ(sim.exchange("Z-13", 0.3), "\r\nXY");
    EXPECT_EQ(fieldAt(sim.exchange("Y", 0.3), 23), -13);

    // Garbage has no end to lose: shorter than "*0" CR LF, it stays whole.
    Calsim garbage({"--function", "dc", "--fault", "Y=garbage:2", "--fault", "Y=noterm"});
    EXPECT_EQ(garbage.exchange("Y", 0.3).size(), 2u);
}

TEST(Calsim, RefusesBadFaults) {
    for (const char* spec :
         {"cut", "cut:0", "cut:x", "cut:5:soon", "cut:5:late:x", "cut:half:late:", "junk", "junk:0",
          "repeat:2", "Y=cut:5@3-2", "Y=cut:5@0-2", "split", "split:0", "split:half", "split:5:x",
          "split:5:late"}) {
        const std::string line =
            std::string(CALSIM_PATH) + " --fault '" + spec + "' >/dev/null 2>&1 </dev/null";
        const int status = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << spec;
    }
    // No such layout or field style; crlf where every reply ends in CR LF
    // already.
    for (const char* options :
         {"--layout wide", "--fields wide", "--fields Right", "--fields",
          "--layout unterminated --fault crlf", "--fault Y=crlf@2 --layout unterminated"}) {
        const std::string line =
            std::string(CALSIM_PATH) + " " + options + " >/dev/null 2>&1 </dev/null";
        const int status = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << options;
    }
}

// What calsim prints, standard error and output together, and its exit
// status, for a command line that ends it at once (nothing is started).
std::pair<int, std::string> answerTo(const std::string& options) {
    const std::string line = std::string(CALSIM_PATH) + " " + options + " 2>&1 </dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return {-1, "<popen failed>"};
    std::string out;
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A function calsim does not simulate is refused with the names it takes,
// the nearest one or the function of a program so named, and nothing is
// started; every name the refusal lists is taken.
TEST(Calsim, RefusesAnUnknownFunctionNamingTheValidOnes) {
    const struct {
        const char* given;
        const char* hint; // "" for none
    } cases[] = {
        {"AC3", " (did you mean ac3?)"},
        {"trim-watt", " (did you mean power?)"},
        {"henri", " (did you mean henry?)"},
        {"4t", " (did you mean 4w?)"},
        {"ietrim", " (the E367's programs take --model e367 and no function)"},
        {"e367", " (the E367's programs take --model e367 and no function)"},
        {"voltage", ""},
    };
    std::string listed;
    for (const auto& c : cases) {
        const auto [status, out] = answerTo(std::string("--function ") + c.given);
        EXPECT_EQ(status, 2) << c.given;
        const std::string first = out.substr(0, out.find('\n'));
        EXPECT_EQ(first, std::string("calsim: unknown --function ") + c.given + c.hint);
        EXPECT_EQ(out.find("/dev/"), std::string::npos) << out;
        const auto at = out.find("the functions: ");
        ASSERT_NE(at, std::string::npos) << out;
        listed = out.substr(at + 15, out.find('\n', at) - at - 15);
    }
    EXPECT_EQ(listed, "ac, ac3, acx, dc, osclevel, oscref, ohmsyn, power, 2w, 4w, farad, henry, "
                      "thermo");
    std::stringstream names(listed);
    for (std::string name; std::getline(names, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        Calsim sim({"--function", name});
        EXPECT_EQ(sim.exchange("T").substr(0, 4), "10.2") << name;
    }
}

// --help names the programs made for each function and the exit codes.
TEST(Calsim, HelpTellsTheFunctionsOfTheProgramsAndTheExitCodes) {
    const auto [status, out] = answerTo("--help");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.starts_with("usage: calsim ")) << out;
    for (const char* line :
         {"\n  ac3       trim-ac3\n", "\n  power     trim-watt\n",
          "\n  2w        trim-2t, trim-2t-b, trim-2t-a, factorpeek res2|res3|res4\n",
          "\n  --model e367 takes no function: ietrim, ietrim-keyin, iepeek.\n",
          "\nExit codes:\n  0  ", "\n  1  ", "\n  2  "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST(Calsim, LogsEveryCommandAndRemovesItsLinkOnSigterm) {
    Scratch scratch;
    Calsim sim({"--log", scratch / "cmd.log", "--link", scratch / "com1"});
    EXPECT_EQ(fs::read_symlink(scratch / "com1").string(), sim.device());
    sim.exchange("T");
    sim.exchange(std::string("A\x01\x7f") + "B");
    sim.exchange("Y");
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "com1")));
    std::ifstream log(scratch / "cmd.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // The unknown command is followed by the warning that no AC program sends it.
    ASSERT_EQ(lines.size(), 4u);
    const std::regex stamp(R"(\d+\.\d{3}\t.*)");
    for (const std::size_t i : {0, 1, 3})
        EXPECT_TRUE(std::regex_match(lines[i], stamp)) << lines[i];
    EXPECT_EQ(lines[0].substr(lines[0].find('\t') + 1), "T");
    EXPECT_EQ(lines[1].substr(lines[1].find('\t') + 1), "A\\x01\\x7FB");
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(R"(# \d+\.\d{3} warning: "A\\x01\\x7FB" .*)")))
        << lines[2];
    EXPECT_EQ(lines[3].substr(lines[3].find('\t') + 1), "Y");
}

// A program run against the wrong --function (or --model) shows in commands
// that the function's programs never send: each is named on standard error
// and in the log; the commands every program sends pass quietly.
TEST(Calsim, WarnsOfCommandsOutsideItsFunction) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> commands;
        std::vector<std::string> warned; // the warnings' text after "warning: "
    };
    const std::vector<Case> cases = {
        // trim-ac3's road against a DC calibrator: the frequency queries.
        {{"--function", "dc"},
         {"T", "%", "Y", "Z1497"},
         {R"("%" is not a command of --function dc (its programs send T, Y, P, N, Z))"}},
        // trim-dc's negative gain against the AC functions.
        {{"--function", "ac"},
         {"T", "Y", "N268435456"},
         {R"("N268435456" is not a command of --function ac (its programs send T, X, %, Y, P, Z))"}},
        {{"--function", "ohmsyn"}, {"T", "Y", "Z0", "N268435456"}, {}},
        {{"--function", "farad"}, {"P10023000", "Y"}, {}},
        {{"--function", "4w"},
         {"P10000119"},
         {R"("P10000119" is not a command of --function 4w (its programs send T, Y, N))"}},
        // A K615/K819 program against the tester, and the tester's own.
        {{"--model", "e367"},
         {"V", "T", "U", "F80/R15/Z51.2", "Y"},
         {R"("Y" is not a command of --model e367 (its programs send V, T, U, Z, F))"}},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        {
            std::vector<std::string> options = c.options;
            options.insert(options.end(), {"--log", scratch / "cmd.log"});
            Calsim sim(options, scratch / "stderr.txt");
            for (const auto& command : c.commands)
                sim.exchange(command);
            EXPECT_EQ(sim.commands(), c.commands);
        }
        std::vector<std::string> logged;
        std::ifstream log(scratch / "cmd.log");
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("# ")) logged.push_back(line.substr(line.find(" warning: ") + 10));
        std::vector<std::string> printed;
        std::ifstream err(scratch / "stderr.txt");
        for (std::string line; std::getline(err, line);)
            if (line.starts_with("calsim: warning: ")) printed.push_back(line.substr(17));
        EXPECT_EQ(logged, c.warned) << c.options[1];
        EXPECT_EQ(printed, c.warned) << c.options[1];
    }
}

} // namespace
