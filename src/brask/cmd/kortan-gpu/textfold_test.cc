#include "brask/cmd/kortan-gpu/textfold.h"

#include <gtest/gtest.h>

namespace kortan {
namespace {

TEST(TextFoldTest, EqualFoldIsUnicodeSimpleCaseFolding) {
  for (const char* key : {"share_target", "SHARE_TARGET", "Share_Target", "\xC5\xBFhare_target"}) {
    EXPECT_TRUE(EqualFold(key, "share_target")) << key;
  }
  EXPECT_TRUE(EqualFold("bloc\xE2\x84\xAA_target", "block_target"));  // the Kelvin sign
  EXPECT_TRUE(EqualFold("", ""));
  for (const char* key :
       {"share-target", "share?target", "share_targe", "share_targets",
        "\xC5\xBFhare_target\xC2\xA0", "share_t\xC3\xA1rget", "\xFFhare_target"}) {
    EXPECT_FALSE(EqualFold(key, "share_target")) << key;
  }
  // Only letters have a second case.
  EXPECT_FALSE(FoldsTo('?', '_'));
  EXPECT_FALSE(FoldsTo('@', '`'));
  EXPECT_FALSE(FoldsTo(0x17F, 'k'));
  EXPECT_FALSE(FoldsTo(0x212A, 's'));
}

TEST(TextFoldTest, MaskInvalidUTF8KeepsLengthsAndValidText) {
  EXPECT_EQ(MaskInvalidUTF8("a\xC5\xBF\xE2\x84\xAAz"), "a\xC5\xBF\xE2\x84\xAAz");
  EXPECT_EQ(MaskInvalidUTF8("\xFF"
                            "a\xC5"
                            "b\xE2\x84"
                            "\xED\xA0\x80\xF4\x90\x80\x80"),
            "?a?b?????????");
  EXPECT_EQ(MaskInvalidUTF8(std::string("\0x", 2)), std::string("\0x", 2));
}

}  // namespace
}  // namespace kortan
