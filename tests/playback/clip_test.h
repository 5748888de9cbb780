#pragma once

// A test suite that plays ffmpeg clips: they are made once per suite.

#include "playback/test_clips.h"

#include <gtest/gtest.h>

#include <memory>

namespace varmel::test {

class ClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_clips = std::make_unique<TestClips>(); }
    static void TearDownTestSuite() { s_clips.reset(); }

    static QString clip(const ClipSpec &spec)
    {
        const QString path = s_clips->path(spec);
        EXPECT_FALSE(path.isEmpty()) << "ffmpeg could not make " << spec.name.toStdString();
        return path;
    }

    static inline std::unique_ptr<TestClips> s_clips;
};

} // namespace varmel::test
