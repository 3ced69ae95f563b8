/*
 * Turns trace calls into stamped single lines and hands them to two independent sinks, a file for
 * each day and a socket to a trace host. Trace() checks the level and adds decorations;
 * TraceWriteLine then guards against nesting, takes the lock and has the line folded, stamped and
 * passed on. Both sinks live in one TraceState that T() creates on first use. A sink that fails
 * while writing is switched off without an error for the caller.
 */
#include "trace_net/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <memory>
#include <mutex>

#include "core/user_pref.h"
#include "core/win_helpers.h"
#include "platform/kernel.h"
#include "platform/xmsg.h"
#include "trace_net/socket.h"
#include "trace_net/trace_socket.h"

namespace {
// Texts of the trace format.
constexpr const char *kStampFormat = "%02u/%02u %02u:%02u ";
// Used as a set of characters and not as a sequence: a lone "\r" or "\n" counts as well.
constexpr std::string_view kLineBreaks = "\r\n";
constexpr const char *kMonthFolderFormat = "%04u-%02u/";
constexpr const char *kDayFileFormat = "%04u-%02u-%02u.log";
constexpr const char *kLocationFormat = "%s(%d): %s";
constexpr const char *kMemoryFormat = "[%zu bytes, %zu blocks] %s";
constexpr const char *kElapsedFormat = "+%u ms %s";
constexpr const char *kTimerStartText = " started";
constexpr const char *kTimerElapsedFormat = " took %u ms";
constexpr const char *kOpenFailureText = "Cannot open the trace file ";
constexpr std::string_view kHostLineEnd = "\r\n";

// The day file, opened for appending: a line written in one call lands
// whole at the file's end, also while other processes trace into the same
// file (a line written in pieces could take theirs in between).
class DayFile {
public:
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts. Mode 0666 is
    // cut down by the umask.
    explicit DayFile(const std::string &path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)) {}
    ~DayFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DayFile(const DayFile &) = delete;
    DayFile &operator=(const DayFile &) = delete;

    bool good() const { return fd_ >= 0; }

    // False when the text could not be written whole.
    bool Write(std::string_view text) {
        // A write may take part of the text or be interrupted, so the loop goes on with the rest.
        // A result of 0 counts as failure, since repeating it could loop without end.
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd_;
};

// All zeros is no real date and stands for "no day opened yet".
struct Date {
    unsigned year = 0, month = 0, day = 0;
    bool operator==(const Date &) const = default;
};

struct TraceState {
    // True from the moment a host is asked for, so lines can queue up before the connection
    // stands.
    bool hostOn = false;
    std::string hostName;
    InternetAddr hostAddress;
    uint16_t port = kTracePort;
    TraceSocket socket;
    // Empty or ending in a separator, so that folder names can simply be appended.
    std::string directory;
    // Null means the file sink is off.
    std::unique_ptr<DayFile> stream;
    Date fileDate;
    uint32_t startTick = 0;
    TraceMemorySource memory = nullptr;
    TraceTimeSource clock = nullptr;
    // One writer at a time: a stray call from the look-up worker must not
    // interleave with the GUI thread's lines.
    std::recursive_mutex lock;
};

TraceState &T() {
    static TraceState *state = new TraceState;  // outlives every static that traces when it goes
    return *state;
}

// One flag per thread: a second thread waits for the lock and its line is written, while a nested
// call on the same thread is dropped.
thread_local bool tTracing = false;

// Marks this thread as inside the writer for one scope.
class Tracing {
public:
    Tracing() { tTracing = true; }
    // Clears the flag without restoring an earlier value, so a guard must not be created inside
    // another; callers test IsActive() first.
    ~Tracing() { tTracing = false; }
    static bool IsActive() { return tTracing; }
};

std::tm Now() {
    TraceState &t = T();
    std::time_t now = t.clock ? t.clock() : std::time(nullptr);
    std::tm tm{};
    LocalTime(now, tm);
    return tm;
}

// Turns the file sink off. The date goes too, so that a later TraceSetDirectory on the same day
// opens a file again.
void TraceCloseFile() {
    TraceState &t = T();
    t.directory.clear();
    t.stream.reset();
    t.fileDate = Date{};
}

// Runs before each write and returns at once while the date is unchanged. If the file is from
// 2026-01-31 and the clock says 1 February, it makes folder "2026-02/" and opens "2026-02-01.log"
// in it. Any failure on the way closes the file sink.
void TraceOpenDailyFile() {
    TraceState &t = T();
    try {
        std::tm tm = Now();
        Date today{static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                   static_cast<unsigned>(tm.tm_mday)};
        if (today == t.fileDate)
            return;
        t.fileDate = today;
        std::string folder = t.directory + StrPrintf(kMonthFolderFormat, today.year, today.month);
        MakeDirectoryPath(folder);
        std::string path = folder + StrPrintf(kDayFileFormat, today.year, today.month, today.day);
        // The new file is opened before the assignment closes the previous day's.
        t.stream = std::make_unique<DayFile>(path);
        // The throw goes no further than the catch below, so a file that does not open ends like a
        // folder that cannot be made.
        if (!t.stream->good())
            VTHROW(xmsg(kOpenFailureText + path));
    } catch (...) {
        TraceCloseFile();
    }
}

// One text onto the trace socket's queue, sent at once when the socket
// takes it. Any failure, and a queue past its limit, ends the host sink.
void TraceQueueText(std::string text) {
    TraceState &t = T();
    try {
        // Bounds the memory used when the host reads slowly or not at all. A text that exactly
        // reaches the limit still goes in; one byte more ends the connection.
        if (t.socket.Queue().QueuedBytes() + text.size() > kTraceHostQueueLimit) {
            TraceDisconnect();
            return;
        }
        t.socket.Queue().Write(Ptr<Buf>(new BufString(std::move(text))));
    } catch (...) {
        TraceDisconnect();
    }
}

void WriteToFile(const std::string &stamp, const std::string &text) {
    TraceState &t = T();
    if (!t.stream)
        return;
    TraceOpenDailyFile();
    // Tested a second time because the call above closes the stream when a new day's file cannot
    // be opened.
    if (!t.stream)
        return;
    std::string line;
    line.reserve(stamp.size() + text.size() + 1);
    line.append(stamp).append(text).push_back('\n');
    if (!t.stream->Write(line))
        TraceCloseFile();
}

void WriteLine(const std::string &text) {
    TraceState &t = T();
    // With both sinks off nothing is folded and the clock is not read.
    if (!t.hostOn && !t.stream)
        return;
    // Folded before the line ends are added, so one call gives one line whatever the text holds.
    std::string folded = TraceFoldLineBreaks(text);
    std::tm tm = Now();
    std::string stamp = StrPrintf(kStampFormat, static_cast<unsigned>(tm.tm_mon + 1),
                                  static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                                  static_cast<unsigned>(tm.tm_min));
    if (t.hostOn) {
        // Stamp, text and line end go out as one buffer: the same bytes,
        // one send.
        std::string line;
        line.reserve(stamp.size() + folded.size() + kHostLineEnd.size());
        line.append(stamp).append(folded).append(kHostLineEnd);
        TraceQueueText(std::move(line));
    }
    // Runs even when the host sink has just failed: the two do not depend on each other.
    WriteToFile(stamp, folded);
}

// Its constructor runs during static initialization, so elapsed times count from program start
// until TraceSaveStartTick is called again.
struct StartTickSaver {
    StartTickSaver() { TraceSaveStartTick(); }
} gStartTickSaver;
}  // namespace

std::string TraceFoldLineBreaks(std::string_view text) {
    std::size_t at = text.find_first_of(kLineBreaks);
    if (at == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // For "a\r\nb" the first round appends "a" and a blank, the second an empty piece and a blank,
    // and the rest "b" follows: "a  b".
    while (at != std::string_view::npos) {
        out.append(text.substr(from, at - from));
        out.push_back(' ');
        from = at + 1;
        at = text.find_first_of(kLineBreaks, from);
    }
    out.append(text.substr(from));
    return out;
}

void TraceWriteLine(const std::string &text) {
    // The clock or the socket layer may trace while a line is being written. Such a call is
    // dropped, since letting it in would recurse through the writer.
    if (Tracing::IsActive())
        return;
    Tracing guard;
    try {
        std::lock_guard<std::recursive_mutex> lock(T().lock);
        WriteLine(text);
    } catch (...) {
        // Tracing never fails its caller.
    }
}

void TraceEndLine() {
    if (Tracing::IsActive())
        return;
    Tracing guard;
    try {
        TraceState &t = T();
        std::lock_guard<std::recursive_mutex> lock(t.lock);
        if (!t.hostOn && !t.stream)
            return;
        if (t.hostOn)
            TraceQueueText(std::string(kHostLineEnd));
        if (t.stream) {
            // May switch to a new day's file or close the stream, hence the second test below.
            TraceOpenDailyFile();
            if (t.stream) {
                if (!t.stream->Write("\n"))
                    TraceCloseFile();
            }
        }
    } catch (...) {
    }
}

void Trace(TraceLevel level, const char *file, int line, const char *format, ...) {
    using namespace trace_flags;
    // Comes before any formatting, so arguments of silenced calls are not touched. Level 0 passes
    // every setting, as no unsigned value is below 0.
    if (UserPref::LogFlagBits(kLevel) < static_cast<unsigned>(level))
        return;
    std::string text;
    // A text that cannot be formatted is dropped whole. When a decoration fails further down, the
    // text is still written with those it already has.
    try {
        va_list args;
        va_start(args, format);
        VaListEnd end(args);
        text = StrVPrintf(format, args);
    } catch (...) {
        return;
    }
    try {
        // Each step wraps the text made so far, so the last one ends up in front, as in "+250 ms
        // [123 bytes, 4 blocks] f.cpp(7): x".
        if (UserPref::IsLogFlagSet(kLocation))
            text = StrPrintf(kLocationFormat, file ? file : "?", line, text.c_str());
        TraceMemorySource memory = T().memory;
        if (memory != nullptr && UserPref::IsLogFlagSet(kMemory)) {
            TraceMemoryCounters c = memory();
            text = StrPrintf(kMemoryFormat, c.liveBytes, c.liveBlocks, text.c_str());
        }
        if (UserPref::IsLogFlagSet(kElapsed))
            text = StrPrintf(kElapsedFormat, GetTickCount() - T().startTick, text.c_str());
    } catch (...) {
    }
    TraceWriteLine(text);
}

void TracePrintf(const char *format, ...) {
    // No level test and no decorations here: the text goes out whenever a sink is on.
    std::string text;
    try {
        va_list args;
        va_start(args, format);
        VaListEnd end(args);
        text = StrVPrintf(format, args);
    } catch (...) {
        return;
    }
    TraceWriteLine(text);
}

void TraceSetDirectory(const std::string &directory) {
    try {
        TraceState &t = T();
        std::lock_guard<std::recursive_mutex> lock(t.lock);
        t.directory = directory;
        // An empty directory gets no slash, since "/" would place the month folders below the
        // root.
        if (!t.directory.empty() && t.directory.back() != '/' && t.directory.back() != '\\')
            t.directory += '/';
        // Without an open stream the writer would never look at the date.
        if (!t.stream)
            t.fileDate = Date{};
        // Opens at once and not at the first line, so TraceFileOpen() tells right afterwards
        // whether the directory works.
        TraceOpenDailyFile();
    } catch (...) {
    }
}

void TraceToHost(const char *host) {
    if (host == nullptr || *host == '\0') {
        TraceToLocalHost();
        return;
    }
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    t.hostOn = true;
    t.hostName = host;
    try {
        // ParseInternetAddr throws for anything but a dotted address, which leads to the look-up
        // below. A failing connect takes the same way.
        TraceConnect(ParseInternetAddr(host));
        return;
    } catch (...) {
        // A host name, or an address the socket cannot use: look it up.
    }
    // The answer comes later as an event. Until then hostOn is set and lines wait in the queue.
    t.socket.LookupHostByName(host);
}

void TraceToLocalHost() {
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    t.hostOn = true;
    t.hostName = LocalHostName();
    t.socket.LookupHostByName(t.hostName);
}

void TraceConnect(InternetAddr address) {
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    t.hostOn = true;
    // Create raises on a socket that still has a handle, so an older connection is closed first.
    // Queued text is not discarded here.
    t.socket.Close();
    t.socket.Create();
    // Stored before Connect, so TraceReconnect knows the address even when this attempt raises.
    t.hostAddress = address;
    t.socket.Connect(SocketAddrIN(address, t.port));
}

void TraceReconnect() {
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    // A socket that is still open is left alone. TraceConnect takes the same lock again, which is
    // why the lock is recursive.
    if (t.socket.Handle() < 0)
        TraceConnect(t.hostAddress);
}

void TraceDisconnect() noexcept {
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    // Cleared first, so that nothing traced while the socket closes is queued for the host again.
    // The waiting text is thrown away, not sent.
    t.hostOn = false;
    t.socket.Discard();
    try {
        t.socket.Close();
    } catch (...) {
    }
}

void TraceSendQueued() noexcept {
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    try {
        t.socket.Queue().Flush();
    } catch (...) {
        TraceDisconnect();
    }
}

void TraceSaveStartTick() { T().startTick = GetTickCount(); }

TraceTimer::TraceTimer(std::string name) : name_(std::move(name)) { Start(); }

TraceTimer::TraceTimer(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A format that fails leaves its raw text as the name, so the timer still reports. va_end
    // follows on both paths.
    try {
        name_ = StrVPrintf(format, args);
    } catch (...) {
        name_ = format ? format : "";
    }
    va_end(args);
    Start();
}

void TraceTimer::Start() {
    // Written before the tick is read, so the time spent on this line is not measured.
    TraceWriteLine(name_ + kTimerStartText);
    startTick_ = GetTickCount();
}

TraceTimer::~TraceTimer() {
    // Building the text can throw, and an exception leaving a destructor would end the program.
    try {
        TraceWriteLine(name_ + StrPrintf(kTimerElapsedFormat, GetTickCount() - startTick_));
    } catch (...) {
    }
}

// Null leaves the memory decoration out; for the clock below, null means the system time.
void SetTraceMemorySource(TraceMemorySource source) { T().memory = source; }
void SetTraceTimeSource(TraceTimeSource source) { T().clock = source; }

// A reference into the shared state, so it changes with the next directory or failure. Empty can
// mean "off" or the working directory; TraceFileOpen() tells which.
const std::string &TraceDirectory() { return T().directory; }
bool TraceFileOpen() { return T().stream != nullptr; }
bool TraceHostOn() { return T().hostOn; }
const std::string &TraceHostName() { return T().hostName; }
std::size_t TraceHostQueuedBytes() { return T().socket.Queue().QueuedBytes(); }
// Takes effect at the next TraceConnect; a connection already open keeps its port.
void SetTracePort(uint16_t port) { T().port = port; }

void TraceResetForTesting() {
    TraceState &t = T();
    std::lock_guard<std::recursive_mutex> lock(t.lock);
    // Turns both sinks off. The time and memory sources, the start tick and the last host address
    // stay as they are.
    TraceCloseFile();
    TraceDisconnect();
    t.hostName.clear();
    t.port = kTracePort;
}
