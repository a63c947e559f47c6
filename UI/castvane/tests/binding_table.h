// Sequences of binds and unbinds over two source names and two remote users,
// run on each back end: after each step its answer, the source references
// held and where each user's frames go.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

namespace castvane_test {

struct BindingStep {
    bool bind;         // or unbind
    const char* name;  // "S" or "T"
    int user;          // 0 or 1, for a bind
    bool answer;
    int refsS, refsT;      // references to the sources S and T held after it
    const char* shows[2];  // the source each user's frames reach after it; "" for none
};

struct BindingCase {
    const char* name;
    std::vector<BindingStep> steps;
};
inline void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

constexpr bool kBind = true, kUnbind = false;

inline std::vector<BindingCase> BindingCases() {
    return {
        {"a_name_bound_to_a_second_user",
         {{kBind, "S", 0, true, 1, 0, {"S", ""}},
          {kBind, "S", 1, false, 1, 0, {"S", ""}},
          {kUnbind, "S", 0, true, 0, 0, {"", ""}},
          {kUnbind, "S", 0, false, 0, 0, {"", ""}}}},
        {"a_user_bound_under_a_second_name_unbound_first",
         {{kBind, "S", 0, true, 1, 0, {"S", ""}},
          {kBind, "T", 0, true, 1, 0, {"S", ""}},
          {kUnbind, "T", 0, true, 1, 0, {"S", ""}},
          {kUnbind, "S", 0, true, 0, 0, {"", ""}},
          {kUnbind, "T", 0, false, 0, 0, {"", ""}}}},
        {"a_user_bound_under_a_second_name_unbound_last",
         {{kBind, "S", 0, true, 1, 0, {"S", ""}},
          {kBind, "T", 0, true, 1, 0, {"S", ""}},
          {kUnbind, "S", 0, true, 0, 0, {"", ""}},
          // The name left to the user makes the binding its bind had not.
          {kBind, "T", 0, true, 0, 1, {"T", ""}},
          {kUnbind, "T", 0, true, 0, 0, {"", ""}},
          {kUnbind, "T", 0, false, 0, 0, {"", ""}}}},
        {"a_name_bound_twice_to_its_user",
         {{kBind, "S", 0, true, 1, 0, {"S", ""}},
          {kBind, "S", 0, true, 1, 0, {"S", ""}},
          {kUnbind, "S", 0, true, 0, 0, {"", ""}},
          {kUnbind, "S", 0, false, 0, 0, {"", ""}}}},
        {"two_users_crossed",
         {{kBind, "S", 0, true, 1, 0, {"S", ""}},
          {kBind, "T", 1, true, 1, 1, {"S", "T"}},
          {kBind, "S", 1, false, 1, 1, {"S", "T"}},
          {kBind, "T", 0, false, 1, 1, {"S", "T"}},
          {kUnbind, "S", 0, true, 0, 1, {"", "T"}},
          {kBind, "S", 1, true, 0, 1, {"", "T"}},
          {kUnbind, "S", 0, true, 0, 1, {"", "T"}},
          {kUnbind, "T", 0, true, 0, 0, {"", ""}}}},
    };
}

// Runs one case on a started, joined back end whose host knows the sources S
// and T. `kit` offers Bind(name, user), Unbind(name), Frame(user) (one frame
// of that user, delivered before it returns), and the log lines
// BoundLine(name, user), TakenLine(name, user) (a bind turned away, with the
// name's user), UnboundLine(name) and NotBoundLine(name).
template <typename Kit>
void RunBindingCase(TestHost& host, Kit& kit, const BindingCase& c) {
    int userOf[2] = {-1, -1};  // the user of each name, as the steps made it
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const BindingStep& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const int n = s.name[0] == 'S' ? 0 : 1;
        host.Clear();
        if (s.bind) {
            ASSERT_EQ(kit.Bind(s.name, s.user), s.answer);
            if (s.answer) {
                // Fetched even where the user's binding is another name's, and then
                // released at once.
                const auto gets = host.Calls("GetSource");
                ASSERT_EQ(gets.size(), 1u);
                EXPECT_EQ(gets[0].uid, s.name);
                EXPECT_TRUE(host.HasLog(300, kit.BoundLine(s.name, s.user)));
                if (userOf[n] < 0) userOf[n] = s.user;
            } else {
                EXPECT_TRUE(host.HasLog(300, kit.TakenLine(s.name, userOf[n])));
                EXPECT_TRUE(host.Calls("GetSource").empty());
            }
        } else {
            ASSERT_EQ(kit.Unbind(s.name), s.answer);
            EXPECT_TRUE(
                host.HasLog(300, s.answer ? kit.UnboundLine(s.name) : kit.NotBoundLine(s.name)));
            userOf[n] = -1;
        }
        for (const HostCall& r : host.Calls("ReleaseSource"))
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        EXPECT_EQ(host.SourceRefs("S"), s.refsS);
        EXPECT_EQ(host.SourceRefs("T"), s.refsT);
        for (int u = 0; u < 2; ++u) {
            host.Clear();
            kit.Frame(u);
            const auto frames = host.Frames();
            if (*s.shows[u]) {
                ASSERT_EQ(frames.size(), 1u) << "user " << u;
                EXPECT_EQ(frames[0].source, host.SourceHandle(s.shows[u])) << "user " << u;
            } else {
                EXPECT_TRUE(frames.empty()) << "user " << u;
            }
        }
    }
}

}  // namespace castvane_test
