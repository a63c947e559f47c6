#include "smplog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace smplog;

namespace {

// Keeps every line a logger hands it, for checking what reached the handlers.
class CaptureHandler : public BasicHandler {
public:
    explicit CaptureHandler(SMPLOGLEVEL level) : BasicHandler(level) {}
    void write_log(const char* time, const char* file, const char* func, long line,
                   SMPLOGLEVEL level, const char* msg) override {
        if (!accepts(level)) return;
        lines.push_back(_build_message(time, file, func, line, level, msg));
        times.push_back(time);
    }
    std::vector<std::string> lines;
    std::vector<std::string> times;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp_dir() {
    char tmpl[] = "/tmp/smplog_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

const std::regex kLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[[A-Z]+\]: .*)");

}  // namespace

TEST(SmplogLevel, Texts) {
    struct Case {
        int level;
        const char* text;
    } cases[] = {{0, "DEBUG"}, {1, "INFO"},   {2, "WARN"},     {3, "ERROR"},
                 {4, "FATAL"}, {-1, "FATAL"}, {1000, "FATAL"}, {INT32_MIN, "FATAL"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(get_level_desc(static_cast<SMPLOGLEVEL>(c.level)), c.text) << c.level;
    }
}

TEST(SmplogFormat, BuildMessageIgnoresCallSite) {
    CaptureHandler h(SMPLOG_DEBUG);
    EXPECT_EQ(h._build_message("2024-01-02 03:04:05.678", "a.cpp", "fn", 12, SMPLOG_INFO,
                               "Server Running..."),
              "2024-01-02 03:04:05.678 [INFO]: Server Running...");
    EXPECT_EQ(h._build_message("T", "", "", 0, SMPLOG_WARN, ""), "T [WARN]: ");
}

TEST(SmplogFormat, TimeAndFileName) {
    EXPECT_TRUE(std::regex_match(get_current_time(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")));
    EXPECT_TRUE(std::regex_match(get_datetime_log_name(), std::regex(R"(\d{8}_\d{6}_\.log)")));
    const std::string long_post(200, 'p');
    const std::string name = get_datetime_log_post_name(long_post.c_str());
    EXPECT_EQ(name.size(), 8 + 1 + 6 + 1 + long_post.size() + 4);
    EXPECT_EQ(name.substr(16, long_post.size()), long_post);
}

// The time text is the clock's at the call, also across the change of a
// second: it lies between the texts of the clock read just before and just
// after, formatted here on their own.
TEST(SmplogFormat, TimeTextFollowsTheClock) {
    auto text_of = [](const timeval& tv) {
        const time_t secs = tv.tv_sec;
        struct tm t {};
        localtime_r(&secs, &t);
        char buf[64];
        snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000));
        return std::string(buf);
    };
    timeval first{};
    gettimeofday(&first, nullptr);
    // Until the second has changed (a backstop of some 5 s, for a clock that
    // is set back meanwhile).
    for (int i = 0; i < 5000; ++i) {
        timeval before{}, after{};
        gettimeofday(&before, nullptr);
        const std::string now = get_current_time();
        gettimeofday(&after, nullptr);
        const std::string lo = text_of(before), hi = text_of(after);
        // Local time that runs back (the end of summer time) orders nothing.
        if (lo <= hi) {
            ASSERT_TRUE(lo <= now && now <= hi) << lo << " " << now << " " << hi;
        }
        if (after.tv_sec > first.tv_sec) break;
        usleep(1000);
    }
}

TEST(SmplogLogger, LevelThresholdsAndSameTime) {
    auto* cap = new CaptureHandler(SMPLOG_INFO);
    auto* cap2 = new CaptureHandler(static_cast<SMPLOGLEVEL>(-1));
    LogMgr::get_log_instance()->append_logger("levels", cap);
    LogMgr::get_log_instance()->append_logger("levels", cap2);
    for (int level : {0, 1, 2, 3, 4, -1}) {
        TraceLog("levels", static_cast<SMPLOGLEVEL>(level), __FILE__, __func__, __LINE__, "m%d",
                 level);
    }
    const std::vector<std::string> want = {"[INFO]: m1", "[WARN]: m2", "[ERROR]: m3",
                                           "[FATAL]: m4"};
    ASSERT_EQ(cap->lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NE(cap->lines[i].find(want[i]), std::string::npos) << cap->lines[i];
        EXPECT_TRUE(std::regex_match(cap->lines[i], kLine));
    }
    ASSERT_EQ(cap2->lines.size(), 6u);
    EXPECT_NE(cap2->lines[5].find("[FATAL]: m-1"), std::string::npos);
    // Both handlers of one call get the same time text.
    EXPECT_EQ(cap->times[0], cap2->times[1]);
}

TEST(SmplogLogger, NamesAreExactAndUnknownNamesCreateNothing) {
    auto* cap = new CaptureHandler(SMPLOG_DEBUG);
    LogMgr::get_log_instance()->append_logger("Exact", cap);
    TraceLog("exact", SMPLOG_INFO, "", "", 0, "a");
    TraceLog("Exact ", SMPLOG_INFO, "", "", 0, "b");
    TraceLog("Exact", SMPLOG_INFO, "", "", 0, "c");
    ASSERT_EQ(cap->lines.size(), 1u);
    EXPECT_NE(cap->lines[0].find("]: c"), std::string::npos);
    EXPECT_FALSE(LogMgr::get_log_instance()->has_logger("exact"));
    EXPECT_FALSE(LogMgr::get_log_instance()->has_logger("never-made"));
    TraceLog("never-made", SMPLOG_ERROR, "", "", 0, "x");
    EXPECT_FALSE(LogMgr::get_log_instance()->has_logger("never-made"));
}

TEST(SmplogLogger, NullHandlerMakesEmptyLoggerAndDuplicatesWriteTwice) {
    LogMgr::get_log_instance()->append_logger("empty", nullptr);
    EXPECT_TRUE(LogMgr::get_log_instance()->has_logger("empty"));
    TraceLog("empty", SMPLOG_ERROR, "", "", 0, "nothing %s", "here");

    auto* cap = new CaptureHandler(SMPLOG_DEBUG);
    LogMgr::get_log_instance()->append_logger("twice", cap);
    LogMgr::get_log_instance()->append_logger("twice", cap);
    TraceLog("twice", SMPLOG_INFO, "", "", 0, "plain %% text");
    ASSERT_EQ(cap->lines.size(), 2u);
    EXPECT_NE(cap->lines[0].find("]: plain % text"), std::string::npos);
}

TEST(SmplogLogger, LongMessageIsCut) {
    auto* cap = new CaptureHandler(SMPLOG_DEBUG);
    LogMgr::get_log_instance()->append_logger("long", cap);
    const std::string big(20000, 'x');
    TraceLog("long", SMPLOG_INFO, "", "", 0, "%s", big.c_str());
    ASSERT_EQ(cap->lines.size(), 1u);
    const std::string& l = cap->lines[0];
    EXPECT_EQ(l.size() - (l.find("]: ") + 3), 16383u);
}

TEST(SmplogFile, TruncatesFlushesAndFormats) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/" + get_datetime_log_name();
    {
        std::ofstream old(path);
        old << "old content that must go\n";
    }
    AppendFileLog("filelog", path.c_str(), SMPLOG_INFO);
    TraceLog("filelog", SMPLOG_DEBUG, "", "", 0, "hidden");
    TraceLog("filelog", SMPLOG_INFO, "", "", 0, "line %d\nsecond part", 1);
    TraceLog("filelog", SMPLOG_WARN, "", "", 0, "%s", "");
    // Flushed after each line, so readable at once.
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    std::istringstream lines(text);
    std::string l1, l2, l3;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    EXPECT_TRUE(std::regex_match(l1, kLine)) << l1;
    EXPECT_NE(l1.find(" [INFO]: line 1"), std::string::npos);
    EXPECT_EQ(l2, "second part");
    EXPECT_EQ(l3.substr(23), " [WARN]: ");
}

TEST(SmplogFile, UnopenableFileWritesNothingWhileConsoleWrites) {
    // Loggers and their handlers live as long as the process: run again in
    // it (a repeated run), the test takes a logger of its own, or the
    // console handlers of earlier runs would print the line too.
    static int runs = 0;
    const std::string name = "nofile" + std::to_string(runs++);
    AppendFileLog(name.c_str(), "/nonexistent-folder/x/y.log", SMPLOG_INFO);
    AppendConsoleLog(name.c_str(), SMPLOG_INFO);
    testing::internal::CaptureStdout();
    TraceLog(name.c_str(), SMPLOG_INFO, "", "", 0, "to console %d", 7);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-.*\[INFO\]: to console 7\n)"))) << out;
}

// Standard output is a file here, as under a service manager: a console line
// is in it as soon as it is written, and the lines of a batch once the
// outermost batch of the thread ends.
TEST(SmplogConsole, LinesReachAFileAsWrittenOrAtTheBatchsEnd) {
    static int runs = 0;  // a logger of its own per run, as above
    const std::string name = "console" + std::to_string(runs++);
    AppendConsoleLog(name.c_str(), SMPLOG_INFO);
    const std::string path = temp_dir() + "/stdout.txt";
    fflush(stdout);
    const int saved = dup(1);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    dup2(file, 1);
    close(file);
    auto lines_now = [&] {
        const std::string t = read_file(path);
        return std::count(t.begin(), t.end(), '\n');
    };

    TraceLog(name.c_str(), SMPLOG_INFO, "", "", 0, "alone");
    const auto alone = lines_now();
    {
        ConsoleBatch outer;
        {
            ConsoleBatch inner;
            TraceLog(name.c_str(), SMPLOG_INFO, "", "", 0, "first");
        }
        TraceLog(name.c_str(), SMPLOG_INFO, "", "", 0, "second");
    }
    const auto at_batch_end = lines_now();

    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    const std::string text = read_file(path);
    EXPECT_EQ(alone, 1) << text;
    EXPECT_EQ(at_batch_end, 3) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[INFO\]: alone\n.*\[INFO\]: first\n.*)"
                                                   R"(\[INFO\]: second\n$)")))
        << text;
}
