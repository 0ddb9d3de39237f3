#include "platform/detail/IdleInhibitor.h"

namespace {

class CNoIdleInhibitor final : public IIdleInhibitor {
public:
    // Claims success so the hold's bookkeeping stays quiet instead of retrying.
    bool Acquire() override { return true; }
    void Release() override {}
    const char* Name() const override { return "none"; }
};

}  // namespace

std::unique_ptr<IIdleInhibitor> MakeNoIdleInhibitor() {
    return std::make_unique<CNoIdleInhibitor>();
}
