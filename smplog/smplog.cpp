/*
 * TraceLog formats a printf-style message into a per-thread buffer, and LogMgr finds the logger of
 * that exact name and passes one time stamp and the message to each of its handlers. Each handler
 * drops levels below its own threshold and writes "time [LEVEL]: message" followed by a newline.
 * LogMgr is a process-wide singleton made on first use, and the loggers and handlers it is given
 * are allocated with new and never freed here. Only append_logger creates loggers, so tracing to
 * an unknown name writes nothing. Console lines are flushed one at a time, except while a
 * ConsoleBatch is alive on the writing thread.
 */
#include "smplog.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace smplog {

namespace {

// vsnprintf keeps at most 16383 characters plus the terminator, so a 20000-character message
// arrives cut to 16383.
constexpr size_t kLogBufSize = 16384;

// Batches open on this thread, and whether lines wait for their end.
thread_local int t_console_batches = 0;
thread_local bool t_console_held = false;

// Local calendar time; localtime_r keeps concurrent stamps apart.
struct tm local_tm(time_t secs) {
    struct tm out {};
    localtime_r(&secs, &out);
    return out;
}

}  // namespace

// The file, function and line are ignored, so the call site never reaches the text: time "T", WARN
// and an empty message give "T [WARN]: ".
std::string BasicHandler::_build_message(const char* time, const char*, const char*, long,
                                         SMPLOGLEVEL level, const char* msg) {
    const char* t = time ? time : "";
    const char* desc = get_level_desc(level);
    const char* m = msg ? msg : "";
    // One allocation, with room for the newline the handlers add.
    std::string line;
    // The 6 covers " [" (2), "]: " (3) and the newline (1).
    line.reserve(strlen(t) + strlen(desc) + strlen(m) + 6);
    line += t;
    line += " [";
    line += desc;
    line += "]: ";
    line += m;
    return line;
}

void ConsoleHandler::write_log(const char* time, const char* file, const char* func, long line,
                               SMPLOGLEVEL level, const char* msg) {
    if (!accepts(level)) return;
    // This is a function-level static, so one mutex is shared by every ConsoleHandler and lines
    // from two handlers never interleave.
    static std::mutex fomtx;
    std::lock_guard<std::mutex> lock(fomtx);
    std::string text = _build_message(time, file, func, line, level, msg);
    text += '\n';
    // Flushed like the file: a console that is a file or a pipe (a service
    // manager, a collector) shows each line as it is written, and a process
    // that ends abruptly has lost none of them.
    fwrite(text.data(), 1, text.size(), stdout);
    // The batch counter is thread-local, so a batch on another thread never delays this thread's
    // flush.
    if (t_console_batches == 0) {
        fflush(stdout);
    } else {
        t_console_held = true;
    }
}

ConsoleBatch::ConsoleBatch() { ++t_console_batches; }

ConsoleBatch::~ConsoleBatch() {
    // Only the outermost batch flushes, and only if a line was held. With an outer and an inner
    // batch, the inner one's end takes the count from 2 to 1 and returns, and the outer one's end
    // takes it to 0 and flushes.
    if (--t_console_batches > 0 || !t_console_held) return;
    t_console_held = false;
    // Standard output's own lock keeps this apart from other threads' lines.
    fflush(stdout);
}

FileHandler::FileHandler(const char* path, SMPLOGLEVEL level)
    : BasicHandler(level), path_(path ? path : "") {
    // "w+" empties an existing file. A failed open leaves file_ null, and write_log then drops
    // every line.
    file_ = fopen(path_.c_str(), "w+");
}

FileHandler::~FileHandler() {
    if (file_) fclose(file_);
}

void FileHandler::write_log(const char* time, const char* file, const char* func, long line,
                            SMPLOGLEVEL level, const char* msg) {
    if (!accepts(level)) return;
    // One mutex is shared by all FileHandlers, even those writing to different files.
    static std::mutex fomtx;
    std::lock_guard<std::mutex> lock(fomtx);
    if (!file_) return;
    std::string text = _build_message(time, file, func, line, level, msg);
    text += '\n';
    fwrite(text.data(), 1, text.size(), file_);
    fflush(file_);
}

void Logger::write_log(const char* time, const char* file, const char* func, long line,
                       SMPLOGLEVEL level, const char* msg) {
    // Handlers run in append order, each applying its own threshold, and a handler appended twice
    // writes each line twice.
    for (BasicHandler* h : handlers_) h->write_log(time, file, func, line, level, msg);
}

LogMgr* LogMgr::get_log_instance() {
    static std::atomic<LogMgr*> pself{nullptr};
    static std::mutex sgtInst;
    // The acquire load pairs with the release store, so a thread that sees the pointer also sees a
    // fully built LogMgr. The mutex ensures only one is ever made.
    LogMgr* mgr = pself.load(std::memory_order_acquire);
    if (mgr) return mgr;
    std::lock_guard<std::mutex> lock(sgtInst);
    mgr = pself.load(std::memory_order_relaxed);
    if (!mgr) {
        mgr = new LogMgr();
        pself.store(mgr, std::memory_order_release);
    }
    return mgr;
}

// The comparison is exact and case-sensitive, so "exact" and "Exact " do not match "Exact".
Logger* LogMgr::find(const std::string& name) const {
    for (Logger* l : loggers_) {
        if (l->name() == name) return l;
    }
    return nullptr;
}

void LogMgr::append_logger(std::string name, BasicHandler* handler) {
    Logger* logger = find(name);
    if (!logger) {
        logger = new Logger(name);
        loggers_.push_back(logger);
    }
    // A null handler still leaves an empty logger behind, and that logger accepts calls but writes
    // nothing.
    if (handler) logger->append_handler(handler);
}

void LogMgr::trace_log(std::string name, SMPLOGLEVEL level, const char* file, const char* func,
                       long line, const char* msg) {
    Logger* logger = find(name);
    if (!logger) return;
    // The time is read once per call, so every handler of one call gets the same text.
    const std::string time = get_current_time();
    logger->write_log(time.c_str(), file, func, line, level, msg);
}

std::string get_current_time() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // The calendar text up to the seconds changes once a second: each thread
    // converts and formats it again only then.
    thread_local time_t t_secs = -1;
    thread_local char t_text[64];
    thread_local size_t t_len = 0;
    // The cache is per thread, and the initial -1 forces formatting on the thread's first call.
    if (tv.tv_sec != t_secs) {
        const struct tm t = local_tm(tv.tv_sec);
        const int n =
            snprintf(t_text, sizeof t_text, "%04d-%02d-%02d %02d:%02d:%02d.", t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        // snprintf returns the length it wanted, so that length is clamped to the buffer, and an
        // error yields an empty prefix.
        t_len = n > 0 ? std::min(static_cast<size_t>(n), sizeof t_text - 1) : 0;
        t_secs = tv.tv_sec;
    }
    // Milliseconds run from 0 to 999 and always become three digits: 678 gives '6', '7', '8', and
    // 5 gives "005".
    const int ms = static_cast<int>(tv.tv_usec / 1000);
    std::string out(t_text, t_len);
    out += static_cast<char>('0' + ms / 100);
    out += static_cast<char>('0' + ms / 10 % 10);
    out += static_cast<char>('0' + ms % 10);
    return out;
}

std::string get_datetime_log_post_name(const char* post_name) {
    const struct tm t = local_tm(time(nullptr));
    const char* post = post_name ? post_name : "";
    // Sized for the whole post name, so a long one is taken whole.
    const int n = snprintf(nullptr, 0, "%d%02d%02d_%02d%02d%02d_%s.log", t.tm_year + 1900,
                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, post);
    if (n < 0) return std::string();
    // The extra byte holds the terminator that snprintf writes, and the resize below removes it.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    snprintf(&out[0], out.size(), "%d%02d%02d_%02d%02d%02d_%s.log", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, post);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string get_datetime_log_name() { return get_datetime_log_post_name(""); }

const char* get_level_desc(SMPLOGLEVEL level) {
    switch (static_cast<int32_t>(level)) {
        case SMPLOG_DEBUG:
            return "DEBUG";
        case SMPLOG_INFO:
            return "INFO";
        case SMPLOG_WARN:
            return "WARN";
        case SMPLOG_ERROR:
            return "ERROR";
        // Every other value, including negatives, reads as FATAL.
        default:
            return "FATAL";
    }
}

void AppendConsoleLog(const char* logger_name, SMPLOGLEVEL level) {
    LogMgr::get_log_instance()->append_logger(logger_name ? logger_name : "",
                                              new ConsoleHandler(level));
}

void AppendConsoleLog(SMPLOGLEVEL level) { AppendConsoleLog("_ROOT_", level); }

void AppendFileLog(const char* logger_name, const char* path, SMPLOGLEVEL level) {
    LogMgr::get_log_instance()->append_logger(logger_name ? logger_name : "",
                                              new FileHandler(path, level));
}

void AppendFileLog(const char* path, SMPLOGLEVEL level) { AppendFileLog("_ROOT_", path, level); }

void TraceLog(const char* logger_name, SMPLOGLEVEL level, const char*, const char* func, long line,
              const char* fmt, ...) {
    // One buffer per thread, made on its first call; longer messages are cut.
    thread_local std::unique_ptr<char[]> s_log_buf;
    if (!s_log_buf) s_log_buf.reset(new char[kLogBufSize]);
    // A null format leaves an empty message, which is still delivered.
    s_log_buf[0] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(s_log_buf.get(), kLogBufSize, fmt, ap);
        va_end(ap);
    }
    // The caller's file argument is replaced by "", and the handlers ignore it anyway.
    LogMgr::get_log_instance()->trace_log(logger_name ? logger_name : "", level, "", func, line,
                                          s_log_buf.get());
}

}  // namespace smplog
