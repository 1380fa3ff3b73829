#include "audio/ClsAudioMixerUnit.h"

#include <gtest/gtest.h>

TEST(ClsAudioMixerUnitTest, Placeholder) {}
