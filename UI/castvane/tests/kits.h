// The back ends this build has, for tests made of rows over both.
#pragma once

#include <vector>

namespace castvane_test {

enum class Kit { Agora, Trtc };

inline std::vector<Kit> Kits() {
#ifdef CASTVANE_HAVE_AGORA
    return {Kit::Agora, Kit::Trtc};
#else
    return {Kit::Trtc};
#endif
}

inline const char* KitName(Kit k) { return k == Kit::Agora ? "Agora" : "Trtc"; }

}  // namespace castvane_test
