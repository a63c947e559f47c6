// The hub's logging library: printf-style TraceLog calls dispatched by logger
// name to console and file handlers, each with its own level threshold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace smplog {

enum SMPLOGLEVEL : int32_t {
    SMPLOG_DEBUG = 0,
    SMPLOG_INFO = 1,
    SMPLOG_WARN = 2,
    SMPLOG_ERROR = 3,
};

class BasicHandler {
public:
    explicit BasicHandler(SMPLOGLEVEL level) : level_(level) {}
    virtual ~BasicHandler() = default;

    virtual void write_log(const char* time, const char* file, const char* func, long line,
                           SMPLOGLEVEL level, const char* msg) = 0;

    std::string _build_message(const char* time, const char* file, const char* func, long line,
                               SMPLOGLEVEL level, const char* msg);

protected:
    bool accepts(SMPLOGLEVEL level) const {
        return static_cast<int32_t>(level) >= static_cast<int32_t>(level_);
    }

private:
    SMPLOGLEVEL level_;
};

// Writes each line to standard output and flushes it, so that a console
// that is a file or a pipe shows it at once; but lines that a thread writes
// while a ConsoleBatch of its own lives are flushed together when the
// outermost one ends.
class ConsoleHandler : public BasicHandler {
public:
    explicit ConsoleHandler(SMPLOGLEVEL level) : BasicHandler(level) {}
    void write_log(const char* time, const char* file, const char* func, long line,
                   SMPLOGLEVEL level, const char* msg) override;
};

// For a thread that writes lines in bursts (a service loop, in each pass):
// one write for the burst's console lines in place of one for each.
class ConsoleBatch {
public:
    ConsoleBatch();
    ~ConsoleBatch();
    ConsoleBatch(const ConsoleBatch&) = delete;
    ConsoleBatch& operator=(const ConsoleBatch&) = delete;
};

class FileHandler : public BasicHandler {
public:
    FileHandler(const char* path, SMPLOGLEVEL level);
    ~FileHandler() override;
    FileHandler(const FileHandler&) = delete;
    FileHandler& operator=(const FileHandler&) = delete;

    void write_log(const char* time, const char* file, const char* func, long line,
                   SMPLOGLEVEL level, const char* msg) override;
    const std::string& get_file_path() const { return path_; }

private:
    FILE* file_ = nullptr;
    std::string path_;
};

class Logger {
public:
    explicit Logger(const std::string& name) : name_(name) {}

    void append_handler(BasicHandler* handler) { handlers_.push_back(handler); }
    std::string name() const { return name_; }
    void write_log(const char* time, const char* file, const char* func, long line,
                   SMPLOGLEVEL level, const char* msg);

private:
    std::vector<BasicHandler*> handlers_;
    std::string name_;
};

class LogMgr {
public:
    static LogMgr* get_log_instance();

    void append_logger(std::string name, BasicHandler* handler);
    void trace_log(std::string name, SMPLOGLEVEL level, const char* file, const char* func,
                   long line, const char* msg);

    // Test hook: whether a logger of that name exists.
    bool has_logger(const std::string& name) const { return find(name) != nullptr; }

private:
    LogMgr() = default;
    Logger* find(const std::string& name) const;

    std::vector<Logger*> loggers_;
};

std::string get_current_time();
std::string get_datetime_log_post_name(const char* post_name);
std::string get_datetime_log_name();
const char* get_level_desc(SMPLOGLEVEL level);

void AppendConsoleLog(const char* logger_name, SMPLOGLEVEL level);
void AppendConsoleLog(SMPLOGLEVEL level);
void AppendFileLog(const char* logger_name, const char* path, SMPLOGLEVEL level);
void AppendFileLog(const char* path, SMPLOGLEVEL level);

void TraceLog(const char* logger_name, SMPLOGLEVEL level, const char* file, const char* func,
              long line, const char* fmt, ...) __attribute__((format(printf, 6, 7)));

}  // namespace smplog
