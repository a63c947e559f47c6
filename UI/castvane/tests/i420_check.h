// What both render paths must hand the host: an I420 picture of w x h whose
// chroma planes are (w+1)/2 x (h+1)/2, a last odd column or row having
// samples of its own, read as libobs reads it (see TestHost's output copy).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "test_host.h"

namespace castvane_test {

struct PictureSize {
    uint32_t width, height;
};
inline void PrintTo(const PictureSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

// Sent in this order through one binding: odd and even widths and heights,
// the smallest pictures, a large odd one, and back to even.
const PictureSize kRenderSizes[] = {{1, 1},   {2, 1},   {1, 2},   {2, 2},       {3, 3},
                                    {5, 2},   {63, 47}, {64, 47}, {63, 48},     {64, 48},
                                    {64, 46}, {7, 7},   {1, 5},   {1919, 1079}, {640, 360}};

// Every sample of every plane of f against want(plane, x, y), the kit's
// sample at (x, y) of plane 0 (Y), 1 (U) or 2 (V).
template <typename Want>
void ExpectI420(const OutputFrame& f, uint32_t w, uint32_t h, Want want) {
    const uint32_t cw = w / 2 + w % 2, ch = h / 2 + h % 2;
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    ASSERT_EQ(f.linesize[0], w);
    ASSERT_EQ(f.linesize[1], cw);
    ASSERT_EQ(f.linesize[2], cw);
    const std::vector<uint8_t>* planes[3] = {&f.y, &f.u, &f.v};
    for (int p = 0; p < 3; ++p) {
        const uint32_t pw = p ? cw : w, ph = p ? ch : h;
        ASSERT_EQ(planes[p]->size(), size_t(pw) * ph) << "plane " << p;
        size_t wrong = 0;
        uint32_t firstX = 0, firstY = 0;
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x)
                if ((*planes[p])[size_t(y) * pw + x] != uint8_t(want(p, x, y)) && !wrong++) {
                    firstX = x;
                    firstY = y;
                }
        EXPECT_EQ(wrong, 0u) << "samples of plane " << p << " wrong, the first at (" << firstX
                             << ", " << firstY << ")";
    }
}

}  // namespace castvane_test
