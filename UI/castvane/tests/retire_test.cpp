// The end of a handler's life: one the kit may still call is kept, even
// when no allocation can be made, and nothing leaves the destructor path
// that retires it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BaseWrapperEventHandler.h"
#include "failing_new.h"

namespace {

// Counts its destructions; binds nothing.
class Inert final : public BaseWrapperEventHandler {
public:
    explicit Inert(int& destroyed) : destroyed(destroyed) {}
    ~Inert() override { ++destroyed; }
    bool BindObsSourceWithRtcUid(const std::string&, std::string) override { return false; }
    bool UnbindObsSourceWithRtcUid(const std::string&) override { return false; }
    void _DropBindings() override {}

private:
    int& destroyed;
};

std::unique_ptr<Inert> Closed(int& destroyed) {
    auto handler = std::make_unique<Inert>(destroyed);
    handler->_CloseToHost();
    return handler;
}

// Keeping a handler makes no allocation at all, so none can fail to keep it:
// the sweep meets none, however many handlers were kept before it.
TEST(Retire, AHandlerTheKitMayCallIsKeptWhateverFailsToAllocate) {
    int destroyed = 0;
    auto next = Closed(destroyed);
    const long failures = failing_new::Sweep(
        [&] {
            BaseWrapperEventHandler::_Retire(std::move(next), true);
            return true;
        },
        [&](const std::optional<bool>& ok, bool) {
            ASSERT_TRUE(ok.has_value()) << "an exception left the retirement";
            EXPECT_EQ(destroyed, 0) << "a handler the kit may call was freed";
            next = Closed(destroyed);
        });
    EXPECT_EQ(failures, 0) << "keeping a handler allocates";
    BaseWrapperEventHandler::_Retire(std::move(next), false);
    EXPECT_EQ(destroyed, 1) << "one the kit cannot call is freed";
}

}  // namespace
